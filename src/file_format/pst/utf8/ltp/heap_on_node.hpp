// Heap-on-node (HN): the variable-sized items stored in the data chunks of one node, addressed by HeapId.
//
// Each data chunk of the node is one heap block: a header, the items packed, and a page map of item offsets.
// Items are never removed: draining one leaves an empty item under the same id, so every id handed out stays
// valid and item indexes stay dense within their block. Block records (byte total, item count) only grow;
// they drive the first-fit allocation of new items and the fill levels written with the headers.
#pragma once

#include <cstdint>
#include <algorithm>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "file_format/pst/utf8/ltp/heap_on_node_header_record.hpp"

namespace velmor::file_format::pst::utf8::ltp {

struct HeapOnNodeBlockInfo {
  std::uint64_t byte_total = 0;  // sum of the lengths of the items the block has received
  std::uint64_t item_count = 0;  // number of items allocated in the block
  bool operator==(const HeapOnNodeBlockInfo&) const = default;
};

// The items of a heap by id, in ascending id order, held in one vector: a heap is read block by block in id
// order, and a node-based map would cost an allocation per item on top of the item's bytes.
class HeapItems {
 public:
  using value_type = std::pair<HeapId, std::vector<std::uint8_t>>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(std::size_t n) { entries_.reserve(n); }
  std::size_t capacity() const { return entries_.capacity(); }

  const_iterator find(HeapId id) const {
    const auto it = lower_bound(id);
    return it != entries_.end() && it->first == id ? it : entries_.end();
  }
  std::vector<std::uint8_t>* find_bytes(HeapId id) {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                                     [](const value_type& entry, HeapId k) { return entry.first < k; });
    return it != entries_.end() && it->first == id ? &it->second : nullptr;
  }
  void insert_or_assign(HeapId id, std::vector<std::uint8_t> bytes) {
    if (entries_.empty() || entries_.back().first < id) {
      entries_.emplace_back(id, std::move(bytes));
      return;
    }
    if (auto* found = find_bytes(id)) {
      *found = std::move(bytes);
      return;
    }
    entries_.insert(lower_bound(id), value_type{id, std::move(bytes)});
  }

  bool operator==(const HeapItems&) const = default;

 private:
  const_iterator lower_bound(HeapId id) const {
    return std::lower_bound(entries_.begin(), entries_.end(), id,
                            [](const value_type& entry, HeapId k) { return entry.first < k; });
  }
  std::vector<value_type> entries_;
};

class HeapOnNode {
 public:
  std::vector<HeapOnNodeBlockInfo> blocks;  // by block index
  HeapItems items;
  std::optional<HeapId> hid_user_root;
  HeapOnNodeClientSignature client_signature;

  // The data chunks of a node, block 0 first. Every item must lie inside its block with offsets that do not
  // go backwards; otherwise the heap is `invalidHeapOnNode`.
  static LtpResult<HeapOnNode> read(std::vector<std::vector<std::uint8_t>> chunks);

  // First fit over the existing blocks, else a new block; `itemTooLargeForHeap` when neither can hold it.
  LtpResult<HeapId> push_item_on_heap(std::vector<std::uint8_t> bytes);
  LtpResult<std::span<const std::uint8_t>> get_item(HeapId id) const;
  // Stores the bytes under the id (an id already allocated, with bytes no longer than before).
  void set_item(HeapId id, std::vector<std::uint8_t> bytes);
  // Takes the item's bytes out, leaving an empty item under the same id.
  LtpResult<std::vector<std::uint8_t>> drain_item(HeapId id);

  // The node's new data chunks, block 0 first; none when the heap holds no item. Blocks keep their
  // positions (a block without items is written empty) so that every HeapId still names the same item.
  LtpResult<std::vector<std::vector<std::uint8_t>>> write() const;

  bool operator==(const HeapOnNode&) const = default;
};

}  // namespace velmor::file_format::pst::utf8::ltp
