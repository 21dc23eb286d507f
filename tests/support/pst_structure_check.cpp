/*
 * Checks the bytes of a Unicode PST with 512-byte pages against their own bookkeeping and collects
 * each contradiction as a named finding instead of stopping at the first. The header gives the
 * tree roots and expected totals; the allocation maps are then read, and both B-trees are walked
 * to list pages, blocks and nodes. Every page or block found in the spans claims its 64-byte slots
 * in one shared table, so overlaps, unmarked slots and marked slots that nothing claims all come
 * out of the same data. Reference counts, the density list and the id counters are compared last,
 * because they need the lists built earlier.
 */
#include "pst_structure_check.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace velmor::test {

namespace {

// The sizes depend on each other: 3968 slots of 64 bytes make 0x3E000 bytes, and 3968 bits fill
// exactly the 496 bytes in front of a map page's trailer. Changing one alone would put every slot
// calculation out of step.
constexpr std::uint64_t kFirstSpan = 0x4400;
constexpr std::uint64_t kSpanSize = 0x3E000;
constexpr std::uint64_t kSlotsPerSpan = 3968;
constexpr std::uint64_t kPage = 512;
constexpr std::uint64_t kDensityList = 0x4200;
constexpr std::size_t kMaxDepth = 16;

// Table-driven CRC with the reflected polynomial, but starting from zero and without the usual
// final inversion, so a stock CRC-32 routine gives other values. Empty input yields 0.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0;
  for (const auto b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc;
}

// Folds the low 32 bits of offset xor id into 16 bits; higher bits drop out in the cast. Offset
// 0x4400 with id 0x10004 gives 0x14404, then 0x4405.
std::uint16_t signature(std::uint64_t ib, std::uint64_t bid) {
  const std::uint64_t x = ib ^ bid;
  return static_cast<std::uint16_t>((x >> 16) ^ x);
}

std::string hex(std::uint64_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

// Holds the state of one check: the file is viewed, not copied, and findings go into the caller's
// report, so both must outlive the object. The vectors and sets only grow, so an instance is good
// for one run.
class Checker {
 public:
  Checker(std::span<const std::uint8_t> file, PstStructureReport& report) : f_(file), r_(report) {}

  // The order matters: spans() sizes the slot table that place() writes to, the walks fill the
  // lists that blocks() and references() read, and marks() can judge a slot unclaimed only once
  // everything has been placed. Only an unusable header ends the run early.
  void run() {
    if (!header()) return;
    spans();
    walk_btree(0x80, bbt_, "block B-tree");
    walk_btree(0x81, nbt_, "node B-tree");
    blocks();
    references();
    marks();
    density_list();
    ids();
  }

 private:
  // Reads n bytes at an offset as a little-endian number, so bytes 34 12 give 0x1234. It does no
  // bounds check; callers establish the range first, mostly through inside().
  std::uint64_t u(std::uint64_t at, int n) const {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | f_[at + i];
    return v;
  }
  // Subtracts only after at is known to be within the file, so a huge offset or size read from a
  // damaged file cannot wrap around and pass.
  bool inside(std::uint64_t at, std::uint64_t size) const { return at <= f_.size() && size <= f_.size() - at; }

  // Returns false only when the magic or version rules out the layout assumed by the fixed offsets
  // below. Other mismatches are reported and the fields are used all the same, so the later checks
  // still run.
  bool header() {
    if (f_.size() < 564 || u(0, 4) != 0x4E444221) {
      r_.add("header", "no \"!BDN\" magic");
      return false;
    }
    if (u(10, 2) < 23 || u(10, 2) == 36) {
      r_.add("header", "not a Unicode PST with 512-byte pages: wVer " + std::to_string(u(10, 2)));
      return false;
    }
    // Both sums start at offset 8, after the magic and the stored partial CRC. The partial one
    // ends at byte 478, the full one at 523, so a change to bidNextB at 516 affects only the full
    // CRC, while a change to ibFileEof at 184 affects both.
    if (crc32(f_.subspan(8, 471)) != u(4, 4)) r_.add("header", "dwCRCPartial");
    if (crc32(f_.subspan(8, 516)) != u(524, 4)) r_.add("header", "dwCRCFull");
    bid_next_p_ = u(32, 8);
    bid_next_b_ = u(516, 8);
    eof_ = u(184, 8);
    amap_last_ = u(192, 8);
    amap_free_ = u(200, 8);
    nbt_ = {u(216, 8), u(224, 8)};
    bbt_ = {u(232, 8), u(240, 8)};
    amap_valid_ = f_[248];
    if (eof_ != f_.size()) r_.add("file-length", "ibFileEof " + hex(eof_) + ", file " + hex(f_.size()));
    if (amap_valid_ == 0) r_.add("header", "fAMapValid is 0: the allocation maps are not to be trusted");
    return true;
  }

  void spans() {
    // Takes the smaller of the recorded and the real length, so that the map bytes read by
    // marked() exist even when the header claims a longer file.
    const std::uint64_t end = std::min<std::uint64_t>(eof_, f_.size());
    if (end < kFirstSpan + kSpanSize) {
      r_.add("file-length", "no whole allocation span");
      return;
    }
    if ((end - kFirstSpan) % kSpanSize != 0) r_.add("file-length", "the file does not end at the end of a span");
    // Rounds down: a partial span at the end is reported above but gets no slots, and anything
    // lying in it is later reported as outside-span.
    span_count_ = (end - kFirstSpan) / kSpanSize;
    r_.spans = span_count_;
    if (amap_last_ != kFirstSpan + (span_count_ - 1) * kSpanSize) r_.add("header", "ibAMapLast " + hex(amap_last_));
    placed_.assign(span_count_ * kSlotsPerSpan, 0);
    std::uint64_t free_bytes = 0;
    for (std::uint64_t n = 0; n < span_count_; ++n) {
      const std::uint64_t amap = kFirstSpan + n * kSpanSize;
      map_page(amap, 0x84, "AMap");
      // The extra map pages follow the AMap back to back, and exchange hands over the current
      // position while moving on to the next. Span 0 has its AMap at 0x4400 and PMap at 0x4600;
      // span 128 has AMap, PMap and FMap in a row.
      std::uint64_t next = amap + kPage;
      if (n % 8 == 0) map_page(std::exchange(next, next + kPage), 0x83, "PMap");
      if (n >= 128 && (n - 128) % 496 == 0) map_page(std::exchange(next, next + kPage), 0x82, "FMap");
      if (n >= 8192 && (n - 8192) % 31744 == 0) map_page(std::exchange(next, next + kPage), 0x85, "FPMap");
      std::uint64_t used = 0;
      // The count comes from the AMap's own bits, not from what is placed later, because
      // cbAMapFree and the density list are compared with the maps themselves.
      for (std::uint64_t s = 0; s < kSlotsPerSpan; ++s) used += marked(n * kSlotsPerSpan + s) ? 1 : 0;
      free_bytes += (kSlotsPerSpan - used) * 64;
      span_free_.push_back(kSlotsPerSpan - used);
    }
    if (free_bytes != amap_free_) r_.add("header", "cbAMapFree " + hex(amap_free_) + ", the AMaps hold " + hex(free_bytes));
  }

  // Bits run from the most significant down: slot 10 of a span is mask 0x20 in the second byte of
  // its AMap. The slot must belong to a counted span.
  bool marked(std::uint64_t slot) const {
    const std::uint64_t span = slot / kSlotsPerSpan, s = slot % kSlotsPerSpan;
    return (f_[kFirstSpan + span * kSpanSize + s / 8] & (0x80 >> (s % 8))) != 0;
  }

  // Checks a page trailer; `bid` is the id expected (the page's offset for map pages).
  bool page_trailer(std::uint64_t ib, std::uint8_t ptype, std::uint64_t bid, bool map, const char* rule,
                    const std::string& what) {
    if (!inside(ib, kPage)) {
      r_.add(rule, what + " at " + hex(ib) + " lies past the end of the file");
      return false;
    }
    bool ok = true;
    if (f_[ib + 496] != ptype || f_[ib + 497] != ptype) {
      r_.add(rule, what + " at " + hex(ib) + ": page type " + hex(f_[ib + 496]) + "/" + hex(f_[ib + 497]));
      ok = false;
    }
    // Map pages carry a zero signature and their own offset as id; other pages carry a signature
    // made from offset and id.
    const std::uint16_t sig = map ? 0 : signature(ib, bid);
    if (u(ib + 498, 2) != sig) r_.add(rule, what + " at " + hex(ib) + ": signature"), ok = false;
    if (u(ib + 500, 4) != crc32(f_.subspan(ib, 496))) r_.add(rule, what + " at " + hex(ib) + ": CRC"), ok = false;
    if (u(ib + 504, 8) != bid) r_.add(rule, what + " at " + hex(ib) + ": page id " + hex(u(ib + 504, 8))), ok = false;
    return ok;
  }

  void map_page(std::uint64_t ib, std::uint8_t ptype, const char* what) {
    page_trailer(ib, ptype, ib, true, "map-page", what);
    place(ib, kPage, std::string(what) + " page");
  }

  // Records the slots of a block or page; false when it is not wholly inside one span.
  bool place(std::uint64_t ib, std::uint64_t size, const std::string& what) {
    if (ib < kFirstSpan || (ib - kFirstSpan) % 64 != 0 || !inside(ib, size)) {
      r_.add("outside-span", what + " at " + hex(ib));
      return false;
    }
    // Sizes round up to whole slots, so a 512-byte page takes 8. The test against placed_.size()
    // comes before any slot is touched and also covers the case where no span was counted.
    const std::uint64_t first = (ib - kFirstSpan) / 64, count = (size + 63) / 64;
    if (first / kSlotsPerSpan != (first + count - 1) / kSlotsPerSpan || first + count > placed_.size()) {
      r_.add("outside-span", what + " at " + hex(ib) + " crosses the end of its span");
      return false;
    }
    for (std::uint64_t s = first; s < first + count; ++s) {
      // Stops at the first slot already taken, so one collision gives one finding, not one per
      // slot. Slots claimed before that point stay claimed.
      if (placed_[s]) {
        r_.add("overlap", what + " at " + hex(ib) + " overlaps what lies at slot " + hex(kFirstSpan + s * 64));
        return false;
      }
      placed_[s] = 1;
      if (!marked(s)) {
        r_.add("not-marked", what + " at " + hex(ib) + ": slot " + hex(kFirstSpan + s * 64) + " is free in the AMap");
      }
    }
    return true;
  }

  struct Ref {
    std::uint64_t bid = 0;
    std::uint64_t ib = 0;
  };

  // Walks one B-tree from its root; every leaf entry's offset is appended to leaves_ (block tree) or
  // nodes_ (node tree).
  void walk_btree(std::uint8_t ptype, Ref root, const std::string& name) {
    // Lives outside the recursion, so leaf keys must rise strictly across the whole tree and not
    // just within a page; a duplicate key in two neighbouring leaves is caught here.
    std::optional<std::uint64_t> last_key;
    std::function<void(Ref, int, std::size_t, std::optional<std::uint64_t>, std::optional<std::uint64_t>)> visit =
        [&](Ref ref, int expected_level, std::size_t depth, std::optional<std::uint64_t> low,
            std::optional<std::uint64_t> high) {
          const std::string what = name + " page " + hex(ref.bid);
          // Together these stop loops in a damaged tree. The set of visited offsets is shared by
          // both trees, so a page reachable from the block tree and the node tree is reported as
          // well.
          if (depth > kMaxDepth || !visited_pages_.insert(ref.ib).second) {
            r_.add("btree-level", what + " at " + hex(ref.ib) + " is met twice or too deep");
            return;
          }
          if (ref.ib % kPage != kFirstSpan % kPage) r_.add("btree-page", what + " is not on a 512-byte boundary");
          // A page with a bad trailer is not descended into, since its entries and child offsets
          // would only produce follow-on findings. This also keeps the reads below within the
          // file.
          if (!page_trailer(ref.ib, ptype, ref.bid, false, "btree-page", what)) return;
          ++r_.pages;
          page_ids_.push_back(ref.bid);
          place(ref.ib, kPage, what);
          const std::uint64_t c_ent = f_[ref.ib + 488], c_ent_max = f_[ref.ib + 489], cb_ent = f_[ref.ib + 490];
          const int level = f_[ref.ib + 491];
          // The root is visited with -1, which accepts whatever level it states. After a mismatch
          // the walk goes on with the page's own level.
          if (expected_level >= 0 && level != expected_level) {
            r_.add("btree-level", what + ": cLevel " + std::to_string(level) + ", its parent wants " +
                                      std::to_string(expected_level));
          }
          // Node leaves need 32 bytes per entry, all other pages 24, giving at most 15 or 20
          // entries in 488 bytes. Testing the minimum size first also keeps a zero cbEnt from
          // reaching the division.
          const std::uint64_t entry_size = (ptype == 0x81 && level == 0) ? 32 : 24;
          if (cb_ent < entry_size || c_ent_max != 488 / cb_ent || c_ent > c_ent_max) {
            r_.add("btree-page", what + ": cEnt " + std::to_string(c_ent) + ", cEntMax " + std::to_string(c_ent_max) +
                                     ", cbEnt " + std::to_string(cb_ent));
            return;
          }
          // Node keys use the low 32 bits of the field. Block keys drop bit 0, as is done wherever
          // a block id is compared or looked up, so that ids differing only in that bit match.
          const std::uint64_t key_mask = ptype == 0x81 ? 0xFFFFFFFFu : ~std::uint64_t{1};
          for (std::uint64_t i = 0; i < c_ent; ++i) {
            const std::uint64_t at = ref.ib + i * cb_ent;
            const std::uint64_t key = u(at, 8) & key_mask;
            if ((low && key < *low) || (high && key >= *high)) {
              r_.add("btree-order", what + ": key " + hex(key) + " outside the range its parent gives");
            }
            if (level == 0) {
              if (last_key && key <= *last_key) r_.add("btree-order", what + ": key " + hex(key) + " after " + hex(*last_key));
              last_key = key;
              if (ptype == 0x80) {
                leaves_.push_back({key, u(at + 8, 8), static_cast<std::uint16_t>(u(at + 16, 2)),
                                   static_cast<std::uint16_t>(u(at + 18, 2))});
              } else {
                nodes_.push_back({key, u(at + 8, 8) & ~std::uint64_t{1}, u(at + 16, 8) & ~std::uint64_t{1}});
              }
            } else {
              std::optional<std::uint64_t> next_key;
              if (i + 1 < c_ent) next_key = u(at + cb_ent, 8) & key_mask;
              if (next_key && *next_key <= key) r_.add("btree-order", what + ": key " + hex(*next_key) + " after " + hex(key));
              if (i == 0 && low && key != *low) {
                r_.add("btree-order", what + ": first key " + hex(key) + " differs from its parent's " + hex(*low));
              }
              // Each child gets the half-open range from its key to the next one, and the last
              // child inherits this page's upper limit. Keys 0x10 and 0x40 in a page bounded by
              // 0x80 give the ranges 0x10 to 0x40 and 0x40 to 0x80.
              visit({u(at + 8, 8), u(at + 16, 8)}, level - 1, depth + 1, key, next_key ? next_key : high);
            }
          }
        };
    visit(root, -1, 0, std::nullopt, std::nullopt);
  }

  void blocks() {
    r_.blocks = leaves_.size();
    for (const auto& b : leaves_) {
      // Data plus a 16-byte trailer, rounded up to 64: cb 48 takes 64 bytes, cb 49 takes 128. The
      // trailer sits at the very end, so any padding lies between it and the data.
      const std::uint64_t padded = (b.cb + 16 + 63) / 64 * 64;
      const std::string what = "block " + hex(b.bid);
      if (!inside(b.ib, padded)) {
        r_.add("outside-span", what + " at " + hex(b.ib) + " lies past the end of the file");
        continue;
      }
      place(b.ib, padded, what);
      const std::uint64_t t = b.ib + padded - 16;
      if (u(t, 2) != b.cb) r_.add("block-trailer", what + ": cb " + std::to_string(u(t, 2)) + ", entry " + std::to_string(b.cb));
      if (u(t + 2, 2) != signature(b.ib, b.bid)) r_.add("block-trailer", what + ": signature");
      if (u(t + 4, 4) != crc32(f_.subspan(b.ib, b.cb))) r_.add("block-trailer", what + ": CRC");
      if ((u(t + 8, 8) & ~std::uint64_t{1}) != b.bid) r_.add("block-trailer", what + ": trailer id " + hex(u(t + 8, 8)));
      // Stores a pointer into leaves_, which must not grow from here on; both tree walks are
      // finished by now.
      blocks_by_id_[b.bid] = &b;
    }
  }

  // Counts how often each block is named by nodes and by internal blocks, then compares that with
  // the stored counts. Repeated mentions count separately, so a block listed twice by the same
  // parent gains two.
  void references() {
    std::unordered_map<std::uint64_t, std::uint64_t> found;
    auto refer = [&](std::uint64_t bid, const std::string& from) {
      // Zero means that no block is named, as for a node without a subnode tree.
      if (bid == 0) return;
      if (!blocks_by_id_.contains(bid)) {
        r_.add("dangling-reference", from + " names block " + hex(bid) + ", which the block B-tree lacks");
        return;
      }
      ++found[bid];
    };
    for (const auto& n : nodes_) {
      refer(n.data, "node " + hex(n.nid));
      refer(n.sub, "node " + hex(n.nid));
    }
    for (const auto& b : leaves_) {
      // Bit 1 of the id marks internal blocks, the only ones whose contents name other blocks.
      if ((b.bid & 2) == 0 || !inside(b.ib, b.cb) || b.cb < 8) continue;
      const std::uint8_t btype = f_[b.ib], c_level = f_[b.ib + 1];
      const std::uint64_t c_ent = u(b.ib + 2, 2);
      // Type 1 lists plain 8-byte block ids. Type 2 at level 0 has 24-byte entries naming a data
      // block and a subnode block, and above that 16-byte entries naming one child block.
      const std::uint64_t size = btype == 1 ? 8 : (c_level == 0 ? 24 : 16);
      if ((btype != 1 && btype != 2) || 8 + c_ent * size > b.cb) {
        r_.add("block-trailer", "internal block " + hex(b.bid) + ": btype " + std::to_string(btype) + ", cEnt " +
                                    std::to_string(c_ent) + " in cb " + std::to_string(b.cb));
        continue;
      }
      const std::string from = "block " + hex(b.bid);
      for (std::uint64_t i = 0; i < c_ent; ++i) {
        const std::uint64_t at = b.ib + 8 + i * size;
        if (btype == 1) {
          refer(u(at, 8) & ~std::uint64_t{1}, from);
        } else if (c_level == 0) {
          refer(u(at + 8, 8) & ~std::uint64_t{1}, from);
          refer(u(at + 16, 8) & ~std::uint64_t{1}, from);
        } else {
          refer(u(at + 8, 8) & ~std::uint64_t{1}, from);
        }
      }
    }
    for (const auto& b : leaves_) {
      // The block's own B-tree entry counts as one reference, so a block named by a single node
      // must have cRef 2, and one named by nothing has 1.
      const std::uint64_t expected = 1 + found[b.bid];
      if (b.c_ref != expected) {
        r_.add("ref-count", "block " + hex(b.bid) + ": cRef " + std::to_string(b.c_ref) + ", references found " +
                                std::to_string(expected - 1));
      }
    }
  }

  // The reverse of the test in place(): that one finds used slots the AMap calls free, this one
  // finds slots the AMap calls used although nothing found in the file occupies them.
  void marks() {
    for (std::uint64_t s = 0; s < placed_.size(); ++s) {
      if (marked(s) && !placed_[s]) r_.add("marked-not-placed", "slot " + hex(kFirstSpan + s * 64) + describe(kFirstSpan + s * 64));
    }
  }

  // What an unplaced but marked slot holds, when it starts a page: its type.
  std::string describe(std::uint64_t at) const {
    if (at % kPage == 0 && inside(at, kPage) && f_[at + 496] == f_[at + 497] && f_[at + 496] >= 0x80 && f_[at + 496] <= 0x86) {
      return " (a page of type " + hex(f_[at + 496]) + ", id " + hex(u(at + 504, 8)) + ")";
    }
    return "";
  }

  // This page lies below the first span, so it has no slots and is never passed to place().
  void density_list() {
    const std::uint64_t ib = kDensityList;
    if (!inside(ib, kPage) || f_[ib + 496] != 0x86) {
      r_.add("density-list", "no density list page at 0x4200");
      return;
    }
    // The expected id is taken from the page itself because no parent entry supplies one; the
    // signature still ties it to the offset.
    const std::uint64_t bid = u(ib + 504, 8);
    page_trailer(ib, 0x86, bid, false, "density-list", "density list");
    density_list_id_ = bid;
    const std::uint64_t c_ent = f_[ib + 1];
    if (c_ent > 119) r_.add("density-list", std::to_string(c_ent) + " entries");
    const std::uint64_t listed = std::min<std::uint64_t>(c_ent, 119);
    std::set<std::uint64_t> seen;
    std::uint64_t previous_free = ~std::uint64_t{0}, least_listed = ~std::uint64_t{0};
    for (std::uint64_t i = 0; i < listed; ++i) {
      // The low 20 bits are the span number and the top 12 its free slots: 0x00A00003 means span 3
      // with 10 free. A span's 3968 slots fit in 12 bits.
      const std::uint64_t e = u(ib + 8 + 4 * i, 4);
      const std::uint64_t page = e & 0xFFFFF, free = e >> 20;
      if (page >= span_count_ || !seen.insert(page).second) {
        r_.add("density-list", "entry " + std::to_string(i) + " names span " + std::to_string(page));
        continue;
      }
      if (free != span_free_[page]) {
        r_.add("density-list", "span " + std::to_string(page) + ": " + std::to_string(free) + " free slots listed, " +
                                   std::to_string(span_free_[page]) + " free in its AMap");
      }
      if (free > previous_free) r_.add("density-list", "entry " + std::to_string(i) + " has more free slots than the one before");
      previous_free = free;
      least_listed = std::min(least_listed, free);
    }
    // A span left out (beyond the 119 the page holds, or full) has no more free slots than any listed one.
    for (std::uint64_t n = 0; n < span_count_; ++n) {
      // With no valid entry listed, least_listed keeps its maximum value and no span is reported
      // here.
      if (!seen.contains(n) && span_free_[n] > least_listed) {
        r_.add("density-list", "span " + std::to_string(n) + " is left out but has more free slots than a listed one");
      }
    }
  }

  void ids() {
    for (const auto& b : leaves_) {
      if (b.bid >= bid_next_b_) r_.add("bid-next", "block " + hex(b.bid) + " is not below bidNextB " + hex(bid_next_b_));
    }
    for (const auto p : page_ids_) {
      if (p >= bid_next_p_) r_.add("bid-next", "page " + hex(p) + " is not below bidNextP " + hex(bid_next_p_));
    }
    // The density list lies in no tree, and real files give it the id bidNextP still holds.
    if (density_list_id_ && *density_list_id_ > bid_next_p_) {
      r_.add("bid-next", "density list " + hex(*density_list_id_) + " is above bidNextP " + hex(bid_next_p_));
    }
  }

  struct Leaf {
    std::uint64_t bid, ib;
    std::uint16_t cb, c_ref;
  };
  struct NodeEntry {
    std::uint64_t nid, data, sub;
  };

  std::span<const std::uint8_t> f_;
  PstStructureReport& r_;
  std::uint64_t bid_next_p_ = 0, bid_next_b_ = 0, eof_ = 0, amap_last_ = 0, amap_free_ = 0;
  std::uint8_t amap_valid_ = 0;
  Ref nbt_, bbt_;
  std::uint64_t span_count_ = 0;
  std::vector<std::uint64_t> span_free_;
  // One byte per slot over all counted spans, set once a page or block has claimed it.
  std::vector<std::uint8_t> placed_;
  std::unordered_set<std::uint64_t> visited_pages_;
  std::vector<std::uint64_t> page_ids_;
  std::optional<std::uint64_t> density_list_id_;
  std::vector<Leaf> leaves_;
  std::vector<NodeEntry> nodes_;
  std::unordered_map<std::uint64_t, const Leaf*> blocks_by_id_;
};

}  // namespace

// Keeps the first five details per rule but counts every finding, so a badly damaged file gives a
// short report with true totals.
void PstStructureReport::add(const std::string& rule, std::string detail) {
  auto& list = examples[rule];
  if (list.size() < 5) list.push_back(std::move(detail));
  ++counts[rule];
}

// Looking up the examples by rule relies on add() filling both maps together; a count entered
// without an example would make at() throw.
std::string PstStructureReport::summary() const {
  std::ostringstream s;
  s << spans << " spans, " << pages << " B-tree pages, " << blocks << " blocks";
  for (const auto& [rule, count] : counts) {
    s << "\n" << rule << ": " << count;
    for (const auto& e : examples.at(rule)) s << "\n  " << e;
  }
  return s.str();
}

PstStructureReport check_pst_structure(std::span<const std::uint8_t> file) {
  PstStructureReport report;
  Checker(file, report).run();
  return report;
}

// A file that cannot be opened yields no bytes and so appears as a header finding, not as an
// exception or an empty report.
PstStructureReport check_pst_structure(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return check_pst_structure(std::span<const std::uint8_t>(bytes));
}

}  // namespace velmor::test
