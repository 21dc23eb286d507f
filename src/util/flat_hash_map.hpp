// A hash map for many small entries that are added in bulk and looked up often: the block and node indexes
// of an opened PST, and the uuid maps of the ledger and the folder trees, with a hundred thousand entries and
// more for a big file.
//
// The entries lie in one array, in the order they were added (until an erase moves the last one into the
// gap); a second array of 32-bit slots, at most half full, maps a hash to an entry by linear probing. Against
// a node-based map that is no allocation per entry and less memory (no node header, link or bucket), and a
// lookup touches a slot and an entry instead of a bucket and a node.
//
// Unlike std::unordered_map, adding an entry may move the others: iterators, pointers and references are
// valid only until the next insert or erase. The interface is the part of std::unordered_map that the
// callers use, with the same meanings.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace velmor::util {

template <class Key, class Value, class Hash = std::hash<Key>, class Equal = std::equal_to<Key>>
class FlatHashMap {
 public:
  using key_type = Key;
  using mapped_type = Value;
  using value_type = std::pair<Key, Value>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // How many entries the map holds before it has to grow.
  std::size_t capacity() const { return std::min(entries_.capacity(), slots_.size() / 2); }

  void clear() {
    entries_ = {};
    slots_ = {};
    shift_ = 64;
  }

  // Room for `count` entries in all.
  void reserve(std::size_t count) {
    entries_.reserve(count);
    if (count > slots_.size() / 2) rehash(slots_for(count));
  }

  iterator find(const Key& key) {
    const std::size_t slot = find_slot(key);
    return slot == kNone ? entries_.end() : entries_.begin() + (slots_[slot] - 1);
  }
  const_iterator find(const Key& key) const {
    const std::size_t slot = find_slot(key);
    return slot == kNone ? entries_.end() : entries_.begin() + (slots_[slot] - 1);
  }
  bool contains(const Key& key) const { return find_slot(key) != kNone; }
  std::size_t count(const Key& key) const { return contains(key) ? 1 : 0; }

  Value& at(const Key& key) {
    const auto it = find(key);
    if (it == end()) throw std::out_of_range("FlatHashMap::at: no such key");
    return it->second;
  }
  const Value& at(const Key& key) const {
    const auto it = find(key);
    if (it == end()) throw std::out_of_range("FlatHashMap::at: no such key");
    return it->second;
  }
  Value& operator[](const Key& key) { return try_emplace(key).first->second; }

  // Adds key with a value made of `args` when the key is not there yet; either way the entry of the key.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(const Key& key, Args&&... args) {
    if (const std::size_t slot = find_slot(key); slot != kNone) return {entries_.begin() + (slots_[slot] - 1), false};
    if (entries_.size() >= kMaxEntries) throw std::length_error("FlatHashMap: too many entries");
    if (entries_.size() + 1 > slots_.size() / 2) rehash(std::max(kMinSlots, 2 * slots_.size()));
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    // The new entry's own key: `key` may have named an entry that the emplace moved.
    slots_[free_slot_of(entries_.back().first)] = static_cast<std::uint32_t>(entries_.size());
    return {entries_.end() - 1, true};
  }
  std::pair<iterator, bool> emplace(const Key& key, const Value& value) { return try_emplace(key, value); }
  std::pair<iterator, bool> emplace(const Key& key, Value&& value) { return try_emplace(key, std::move(value)); }
  template <class V>
  std::pair<iterator, bool> insert_or_assign(const Key& key, V&& value) {
    auto result = try_emplace(key, std::forward<V>(value));
    if (!result.second) result.first->second = std::forward<V>(value);
    return result;
  }

  // Removes the key's entry; the number removed (0 or 1). The last entry takes the removed one's place.
  std::size_t erase(const Key& key) {
    std::size_t hole = find_slot(key);
    if (hole == kNone) return 0;
    const std::size_t index = slots_[hole] - 1;
    // Backward-shift deletion: every entry after the hole in its run that may sit in the hole moves there,
    // so that lookups never meet a gap before their key.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t next = (hole + 1) & mask; slots_[next] != 0; next = (next + 1) & mask) {
      const std::size_t home = home_of(entries_[slots_[next] - 1].first);
      // The entry at `next` may move to the hole when its home is not cyclically inside (hole, next].
      const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
      if (!stays) {
        slots_[hole] = slots_[next];
        hole = next;
      }
    }
    slots_[hole] = 0;
    const std::size_t last = entries_.size() - 1;
    if (index != last) {
      slots_[find_slot(entries_[last].first)] = static_cast<std::uint32_t>(index + 1);
      entries_[index] = std::move(entries_[last]);
    }
    entries_.pop_back();
    // A map emptied by erases gives its memory back, and one far below its size shrinks.
    if (entries_.empty()) {
      clear();
    } else if (entries_.size() < entries_.capacity() / 4 && entries_.size() >= kMinSlots) {
      entries_.shrink_to_fit();
      rehash(slots_for(entries_.size()));
    }
    return 1;
  }

  friend bool operator==(const FlatHashMap& a, const FlatHashMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a) {
      const auto it = b.find(key);
      if (it == b.end() || !(it->second == value)) return false;
    }
    return true;
  }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t kMinSlots = 16;
  static constexpr std::size_t kMaxEntries = std::numeric_limits<std::uint32_t>::max() - 1;

  // Twice the count, to a power of two: the slots stay at most half full.
  static std::size_t slots_for(std::size_t count) { return std::bit_ceil(std::max(kMinSlots, 2 * count)); }

  // The hash spread over the slots by Fibonacci hashing: its top bits, after a multiplication that mixes every
  // bit of it into them. Node and block ids step by 4 or 32; their plain values would fill one slot in four.
  std::size_t home_of(const Key& key) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(Hash{}(key)) * 0x9E3779B97F4A7C15ULL) >> shift_);
  }

  std::size_t find_slot(const Key& key) const {
    if (entries_.empty()) return kNone;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = home_of(key);; slot = (slot + 1) & mask) {
      const std::uint32_t at = slots_[slot];
      if (at == 0) return kNone;
      if (Equal{}(entries_[at - 1].first, key)) return slot;
    }
  }

  std::size_t free_slot_of(const Key& key) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = home_of(key);
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    return slot;
  }

  void rehash(std::size_t slot_count) {
    slots_.assign(slot_count, 0);
    shift_ = 64 - std::countr_zero(slot_count);
    for (std::size_t i = 0; i < entries_.size(); ++i)
      slots_[free_slot_of(entries_[i].first)] = static_cast<std::uint32_t>(i + 1);
  }

  std::vector<value_type> entries_;
  std::vector<std::uint32_t> slots_;  // 0 when free, else the entry's index + 1
  int shift_ = 64;                    // 64 - log2 of the slot count
};

}  // namespace velmor::util
