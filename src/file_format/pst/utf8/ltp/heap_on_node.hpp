// Heap-on-node (HN): the variable-sized items stored in the data chunks of one node, addressed by HeapId.
//
// Each data chunk of the node is one heap block: a header, the items packed, and a page map of item offsets.
// Items are never removed: draining one leaves an empty item under the same id, so every id handed out stays
// valid and item indexes stay dense within their block. Block records (byte total, item count) only grow;
// they drive the first-fit allocation of new items and the fill levels written with the headers.
#pragma once

#include <cstdint>
#include <algorithm>
#include <iterator>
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

// The items of a heap by id, in ascending id order. Their bytes live in one store: a heap read from its
// node keeps its data chunk as the store and each item is a range of it, so reading a heap costs no
// allocation per item. An item given new bytes takes them in its own range when they fit, else at the end of
// the store (the old range is left unused).
class HeapItems {
  struct Entry {
    HeapId id;
    std::size_t begin = 0;
    std::size_t size = 0;
  };

 public:
  using value_type = std::pair<HeapId, std::span<const std::uint8_t>>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = HeapItems::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;

    const_iterator() = default;
    value_type operator*() const { return {entry_->id, items_->bytes_of(*entry_)}; }
    const_iterator& operator++() {
      ++entry_;
      return *this;
    }
    const_iterator operator++(int) {
      auto old = *this;
      ++entry_;
      return old;
    }
    bool operator==(const const_iterator& other) const { return entry_ == other.entry_; }

   private:
    friend class HeapItems;
    const_iterator(const HeapItems* items, const Entry* entry) : items_(items), entry_(entry) {}
    const HeapItems* items_ = nullptr;
    const HeapItems::Entry* entry_ = nullptr;
  };

  const_iterator begin() const { return {this, entries_.data()}; }
  const_iterator end() const { return {this, entries_.data() + entries_.size()}; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(std::size_t n) { entries_.reserve(n); }
  std::size_t capacity() const { return entries_.capacity(); }

  // The bytes of an item; null when there is no such item. Valid until the items next change.
  std::optional<std::span<const std::uint8_t>> find(HeapId id) const {
    const auto* entry = find_entry(id);
    if (entry == nullptr) return std::nullopt;
    return bytes_of(*entry);
  }
  void insert_or_assign(HeapId id, std::span<const std::uint8_t> bytes);
  // Takes an item's bytes out, leaving it empty; nullopt when there is no such item.
  std::optional<std::vector<std::uint8_t>> drain(HeapId id);

  // For a heap being read: makes `chunk` part of the store and gives the position where it starts there;
  // add_stored then names a range of it as an item (ids in ascending order, ranges inside the chunk).
  std::size_t adopt(std::vector<std::uint8_t> chunk);
  // Room in the store for this many bytes of chunks, so that adopting them moves nothing already stored.
  void reserve_store(std::size_t bytes) { store_.reserve(bytes); }
  void add_stored(HeapId id, std::size_t begin, std::size_t size) { entries_.push_back({id, begin, size}); }

  // The same ids with the same bytes, wherever they are stored.
  bool operator==(const HeapItems& other) const;

 private:
  std::span<const std::uint8_t> bytes_of(const Entry& entry) const {
    return std::span<const std::uint8_t>(store_).subspan(entry.begin, entry.size);
  }
  const Entry* find_entry(HeapId id) const {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                                     [](const Entry& entry, HeapId k) { return entry.id < k; });
    return it != entries_.end() && it->id == id ? &*it : nullptr;
  }
  Entry* find_entry(HeapId id) { return const_cast<Entry*>(std::as_const(*this).find_entry(id)); }

  std::vector<Entry> entries_;
  std::vector<std::uint8_t> store_;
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
