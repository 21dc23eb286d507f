// B-tree-on-heap (BTH): a sorted index of fixed-size records whose items live on a heap-on-node.
//
// A BTH is read into a map from key to the place of its record (leaf item and slot); records are parsed again
// from the heap when asked for. The walk visits each heap item at most once, so a hostile index that lists an
// item several times (or points back up the tree) costs no more than a well-formed one.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "file_format/pst/utf8/ltp/btree_on_heap_header.hpp"
#include "file_format/pst/utf8/ltp/heap_on_node.hpp"

namespace velmor::file_format::pst::utf8::ltp {

// A leaf record kind: a key of kKeyWidth bytes, then kDataWidth bytes of data; key + data = 8 bytes.
template <class T>
concept BTreeOnHeapDataRecord = requires(ReadingHead& reader, const T& record, WritingHead& writer,
                                         const typename T::Key& key) {
  { T::kKeyWidth } -> std::convertible_to<std::uint8_t>;
  { T::kDataWidth } -> std::convertible_to<std::uint8_t>;
  { T::read(reader) } -> std::same_as<LtpResult<T>>;
  { T::read_key(reader) } -> std::same_as<LtpResult<typename T::Key>>;
  { T::write_key(key, writer) };
  { record.write() } -> std::same_as<std::vector<std::uint8_t>>;
  { record.key() } -> std::same_as<typename T::Key>;
};

template <class T>
constexpr std::size_t record_size() {
  return static_cast<std::size_t>(T::kKeyWidth) + T::kDataWidth;
}

// One entry of an index item: the smallest key below it and the HID of the item one level down.
template <class T>
struct BTreeOnHeapIndexRecord {
  typename T::Key key{};
  std::optional<HeapId> hid;

  std::vector<std::uint8_t> write() const {
    std::vector<std::uint8_t> bytes;
    WritingHead writer(bytes);
    T::write_key(key, writer);
    HeapId::write_option(hid, writer);
    return bytes;
  }
};

struct BTreeOnHeapRecordPlace {
  HeapId item;        // the leaf item
  std::uint32_t slot = 0;  // 0-based record position in the item
  bool operator==(const BTreeOnHeapRecordPlace&) const = default;
};

// The places of a BTH's records by key: one entry per key, in ascending key order, held in one vector (a
// context has a few dozen records; a node-based map costs an allocation per record).
template <class Key>
class BTreeOnHeapPlaces {
 public:
  using value_type = std::pair<Key, BTreeOnHeapRecordPlace>;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator find(const Key& key) const {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [](const value_type& entry, const Key& k) { return entry.first < k; });
    return it != entries_.end() && !(key < it->first) ? it : entries_.end();
  }
  bool operator==(const BTreeOnHeapPlaces&) const = default;

  // From places in the order they were met: sorted by key, and of several with one key the last one met.
  static BTreeOnHeapPlaces from_met(std::vector<value_type> met) {
    // Met in ascending order (as a well-formed tree gives them), they need no sort.
    const bool ascending = std::adjacent_find(met.begin(), met.end(), [](const value_type& a, const value_type& b) {
                             return !(a.first < b.first);
                           }) == met.end();
    if (!ascending) {
      std::stable_sort(met.begin(), met.end(), [](const value_type& a, const value_type& b) { return a.first < b.first; });
    }
    BTreeOnHeapPlaces places;
    places.entries_ = std::move(met);
    auto& entries = places.entries_;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i + 1 < entries.size() && !(entries[i].first < entries[i + 1].first)) continue;  // a later one wins
      entries[kept++] = entries[i];
    }
    entries.resize(kept);
    return places;
  }

 private:
  std::vector<value_type> entries_;
};

// The largest heap item a heap-on-node may hold.
inline constexpr std::size_t kMaxHeapItemSize = 3580;

// How a new BTH cuts its records into items: at most `leaf_records` records per leaf and `index_entries`
// entries per index item.
struct BTreeOnHeapFill {
  std::size_t leaf_records = 10;
  std::size_t index_entries = 10;

  // Items as full as the heap allows, as mail programs write them: 447 records of 8 bytes per leaf, so a
  // property context of up to 447 properties has no index level. Some readers (readpst) skip a property
  // context whose B-tree has index levels.
  template <class T>
  static constexpr BTreeOnHeapFill full_items() {
    return {kMaxHeapItemSize / record_size<T>(), kMaxHeapItemSize / (std::size_t{T::kKeyWidth} + 4)};
  }
};

template <BTreeOnHeapDataRecord T>
class BTreeOnHeap {
 public:
  using Key = typename T::Key;

  static LtpResult<BTreeOnHeap> read(const HeapOnNode& heap, HeapId header_id) {
    VELMOR_TRY(header_bytes, heap.get_item(header_id));
    auto header_reader = ReadingHead::over_borrowed(header_bytes);
    VELMOR_TRY(header, BTreeOnHeapHeader<T>::read(header_reader));
    BTreeOnHeap tree;
    if (!header.hid_root) return tree;
    VisitedItems visited;
    std::vector<std::pair<Key, BTreeOnHeapRecordPlace>> met;
    auto take = [&heap](HeapId id) -> LtpResult<std::span<const std::uint8_t>> { return heap.get_item(id); };
    auto on_leaf = [&met](HeapId id, std::span<const std::uint8_t> bytes) -> LtpResult<void> {
      auto reader = ReadingHead::over_borrowed(bytes);
      const std::size_t count = bytes.size() / record_size<T>();
      met.reserve(met.size() + count);
      for (std::size_t slot = 0; slot < count; ++slot) {
        VELMOR_TRY(record, T::read(reader));
        met.emplace_back(record.key(), BTreeOnHeapRecordPlace{id, static_cast<std::uint32_t>(slot)});
      }
      return {};
    };
    VELMOR_TRY_VOID(walk(*header.hid_root, header.b_idx_levels, visited, take, on_leaf));
    tree.places_ = BTreeOnHeapPlaces<Key>::from_met(std::move(met));
    return tree;
  }

  LtpResult<T> get_record(const HeapOnNode& heap, const Key& key) const {
    const auto it = places_.find(key);
    if (it == places_.end()) return std::unexpected(LtpError::Kind::ItemNotFoundOnBTreeOnHeap);
    VELMOR_TRY(bytes, heap.get_item(it->second.item));
    auto reader = ReadingHead::over_borrowed(bytes);
    VELMOR_TRY_VOID(ltp_io(reader.seek_from_start(std::uint64_t{it->second.slot} * record_size<T>())));
    return T::read(reader);
  }

  // The keys, in ascending order.
  std::vector<Key> keys() const {
    std::vector<Key> out;
    out.reserve(places_.size());
    for (const auto& [key, place] : places_) out.push_back(key);
    return out;
  }
  const BTreeOnHeapPlaces<Key>& places() const { return places_; }

  // Builds a new BTH from the records (sorted by key, stable): leaves and index items filled as `fill` says
  // (by default 10 records and 10 entries), the header pushed last. Returns the header's HeapId. With
  // `index`, that is set to the new BTH as `read` would give it from the header, without reading it back.
  static LtpResult<HeapId> add_to_heap(HeapOnNode& heap, std::vector<T> records, BTreeOnHeapFill fill = {},
                                       BTreeOnHeap* index = nullptr) {
    std::stable_sort(records.begin(), records.end(), [](const T& a, const T& b) { return a.key() < b.key(); });
    const std::size_t leaf_records = std::max<std::size_t>(1, fill.leaf_records);
    // An index item of one entry would never shrink its level.
    const std::size_t index_entries = std::max<std::size_t>(2, fill.index_entries);
    std::vector<std::pair<Key, BTreeOnHeapRecordPlace>> met;
    if (index != nullptr) met.reserve(records.size());
    std::vector<BTreeOnHeapIndexRecord<T>> entries;
    entries.reserve((records.size() + leaf_records - 1) / leaf_records);
    for (std::size_t first = 0; first < records.size(); first += leaf_records) {
      const std::size_t last = std::min(records.size(), first + leaf_records);
      std::vector<std::uint8_t> item;
      item.reserve((last - first) * record_size<T>());
      WritingHead writer(item);
      for (std::size_t i = first; i < last; ++i) write_record(records[i], writer);
      VELMOR_TRY(id, heap.push_item_on_heap(std::move(item)));
      if (index != nullptr) {
        for (std::size_t i = first; i < last; ++i) {
          met.emplace_back(records[i].key(), BTreeOnHeapRecordPlace{id, static_cast<std::uint32_t>(i - first)});
        }
      }
      entries.push_back({records[first].key(), id});
    }
    std::uint8_t levels = 0;
    while (entries.size() > 1) {
      std::vector<BTreeOnHeapIndexRecord<T>> next;
      for (std::size_t first = 0; first < entries.size(); first += index_entries) {
        const std::size_t last = std::min(entries.size(), first + index_entries);
        std::vector<std::uint8_t> item;
        item.reserve((last - first) * (std::size_t{T::kKeyWidth} + 4));
        WritingHead writer(item);
        for (std::size_t i = first; i < last; ++i) {
          T::write_key(entries[i].key, writer);
          HeapId::write_option(entries[i].hid, writer);
        }
        VELMOR_TRY(id, heap.push_item_on_heap(std::move(item)));
        next.push_back({entries[first].key, id});
      }
      entries = std::move(next);
      ++levels;
    }
    BTreeOnHeapHeader<T> header;
    if (!entries.empty()) header = {entries.front().hid, levels};
    VELMOR_TRY(header_id, heap.push_item_on_heap(header.write()));
    if (index != nullptr) {
      index->places_ = BTreeOnHeapPlaces<Key>::from_met(std::move(met));
    }
    return header_id;
  }

  // Drains the header and every item of the BTH and returns its records in walk order.
  static LtpResult<std::vector<T>> remove_from_heap(HeapOnNode& heap, HeapId header_id) {
    VELMOR_TRY(header_bytes, heap.drain_item(header_id));
    auto header_reader = ReadingHead::over_borrowed(header_bytes);
    VELMOR_TRY(header, BTreeOnHeapHeader<T>::read(header_reader));
    std::vector<T> records;
    if (!header.hid_root) return records;
    VisitedItems visited;
    std::vector<std::uint8_t> drained;
    auto take = [&heap, &drained](HeapId id) -> LtpResult<std::span<const std::uint8_t>> {
      VELMOR_TRY(bytes, heap.drain_item(id));
      drained = std::move(bytes);
      return std::span<const std::uint8_t>(drained);
    };
    auto on_leaf = [&records](HeapId, std::span<const std::uint8_t> bytes) -> LtpResult<void> {
      auto reader = ReadingHead::over_borrowed(bytes);
      const std::size_t count = bytes.size() / record_size<T>();
      for (std::size_t slot = 0; slot < count; ++slot) {
        VELMOR_TRY(record, T::read(reader));
        records.push_back(std::move(record));
      }
      return {};
    };
    VELMOR_TRY_VOID(walk(*header.hid_root, header.b_idx_levels, visited, take, on_leaf));
    return records;
  }

  bool operator==(const BTreeOnHeap&) const = default;

 private:
  static void write_record(const T& record, WritingHead& writer) {
    if constexpr (requires { record.write_to(writer); }) {
      record.write_to(writer);
    } else {
      writer.next_bytes(record.write());
    }
  }

  // The items a walk has visited: a few kept in place (most trees are one leaf, or an index over a few), a
  // set once there are more.
  class VisitedItems {
   public:
    // False when `id` was visited already.
    bool insert(HeapId id) {
      if (few_count_ < few_.size()) {
        for (std::size_t i = 0; i < few_count_; ++i) {
          if (few_[i] == id) return false;
        }
        few_[few_count_++] = id;
        return true;
      }
      if (std::find(few_.begin(), few_.end(), id) != few_.end()) return false;
      return many_.insert(id).second;
    }

   private:
    std::array<HeapId, 8> few_{};
    std::size_t few_count_ = 0;
    std::unordered_set<HeapId> many_;
  };

  // Depth-first from `id`, `level` index levels above the leaves. An item already visited is skipped.
  template <class Take, class OnLeaf>
  static LtpResult<void> walk(HeapId id, std::uint8_t level, VisitedItems& visited, Take& take, OnLeaf& on_leaf) {
    if (!visited.insert(id)) return {};
    VELMOR_TRY(bytes, take(id));
    if (level == 0) return on_leaf(id, bytes);
    // The children are read out first: `take` may reuse its buffer for the next item.
    const std::size_t entry_size = T::kKeyWidth + 4u;
    const std::size_t count = bytes.size() / entry_size;
    std::vector<HeapId> children;
    children.reserve(count);
    auto reader = ReadingHead::over_borrowed(bytes);
    for (std::size_t i = 0; i < count; ++i) {
      VELMOR_TRY_VOID(T::read_key(reader));
      VELMOR_TRY(hid, HeapId::read_option(reader));
      if (hid) children.push_back(*hid);
    }
    for (const auto child : children) {
      VELMOR_TRY_VOID(walk(child, static_cast<std::uint8_t>(level - 1), visited, take, on_leaf));
    }
    return {};
  }

  BTreeOnHeapPlaces<Key> places_;
};

}  // namespace velmor::file_format::pst::utf8::ltp
