// Copies of a sample (enron-lokay.pst unless told) whose messages name one large shared data tree from many
// places, as a hostile file would: a few blocks rewritten in place, every block CRC valid, nothing moved.
//
// The shared tree: the second largest attachment's XBLOCK is rewritten to list the largest attachment's XBLOCK
// `copies` times (an XBLOCK of XBLOCKs: `copies` x 866,304 bytes), and the largest attachment's data blocks are
// rewritten to hold UTF-16 text (shared_text_unit). In every message, the subnode of the recipient table (a
// subnode the reader never reads) is pointed at that tree, and the listed properties of the message's property
// context are turned into strings held in that subnode. Optionally one message's attachment table is replaced by
// a table of `table_rows` rows whose file-name cells all name that subnode.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "file_format/pst/pst.hpp"
#include "file_format/pst/utf8/ndb/algorithm.hpp"
#include "file_format/pst/utf8/ndb/block.hpp"
#include "samples.hpp"

namespace velmor::test::shared_tree {

namespace ndb = velmor::file_format::pst::utf8::ndb;

struct Recipe {
  std::vector<std::uint16_t> properties;  // property ids turned into strings held in the shared subnode
  std::size_t copies = 9;                 // the shared tree lists the largest attachment's tree this often
  std::size_t table_rows = 0;             // > 0: one message's attachment table replaced by this many rows
  std::string sample = "enron-lokay.pst";  // the sample copied
};

struct Crafted {
  std::vector<std::uint8_t> bytes;
  std::uint32_t shared_nid = 0;  // the subnode id the values name
  std::uint64_t shared_tree_bytes = 0;
  // Message node id -> the property ids of the recipe that were found in it and now name the subnode.
  std::map<std::uint32_t, std::vector<std::uint16_t>> redirected;
  std::uint32_t table_message = 0;  // the message whose attachment table was replaced (0 when none)
};

// The text of the shared tree: unit k. A surrogate pair stands at units 32,767 and 32,768.
inline char16_t shared_text_unit(std::size_t k) {
  static constexpr char kWords[] = "lorem ipsum dolor sit amet ";
  if (k == 32767) return 0xD83D;
  if (k == 32768) return 0xDE00;
  return static_cast<char16_t>(kWords[k % (sizeof kWords - 1)]);
}

// The first `units` units of the text as UTF-8 (units below the surrogate pair are ASCII).
inline std::string shared_text_prefix(std::size_t units) {
  std::string out;
  for (std::size_t k = 0; k < units; ++k) {
    if (k == 32767) throw std::logic_error("the prefix would split the surrogate pair");
    out += static_cast<char>(shared_text_unit(k));
  }
  return out;
}

namespace detail {

inline std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return u16(b, at) | (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}
inline std::uint64_t u64(const std::vector<std::uint8_t>& b, std::size_t at) {
  return u32(b, at) | (static_cast<std::uint64_t>(u32(b, at + 4)) << 32);
}
inline void put(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

class Editor {
 public:
  Editor(std::vector<std::uint8_t> bytes, const ndb::BlockBTree& blocks) : bytes(std::move(bytes)), blocks_(blocks) {}

  const ndb::BlockBTreeLeafEntry& entry(std::uint64_t bid) const { return blocks_.at(ndb::BlockBid{bid & ~1ULL}); }
  std::vector<std::uint8_t> payload(std::uint64_t bid) const {
    const auto& e = entry(bid);
    return {bytes.begin() + static_cast<std::ptrdiff_t>(e.bref.ib.value),
            bytes.begin() + static_cast<std::ptrdiff_t>(e.bref.ib.value + e.cb)};
  }
  // Writes a payload of the block's size back and gives the trailer the payload's CRC.
  void store(std::uint64_t bid, const std::vector<std::uint8_t>& payload) {
    const auto& e = entry(bid);
    if (payload.size() != e.cb) throw std::logic_error("a block keeps its size");
    std::copy(payload.begin(), payload.end(), bytes.begin() + static_cast<std::ptrdiff_t>(e.bref.ib.value));
    const std::size_t trailer = e.bref.ib.value + e.cb + ndb::block_padding(e.cb);
    put(bytes, trailer + 4, ndb::compute_cyclic_redundancy_check(payload), 4);
  }

  std::vector<std::uint8_t> bytes;

 private:
  const ndb::BlockBTree& blocks_;
};

// Where a subnode leaf entry of `nid_type` lies in the subnode tree rooted at `bid`: (SLBLOCK bid, offset).
inline std::optional<std::pair<std::uint64_t, std::size_t>> find_subnode(const Editor& editor, std::uint64_t bid,
                                                                         std::uint8_t nid_type) {
  const auto p = editor.payload(bid);
  if (p.size() < 8 || p[0] != 0x02) return std::nullopt;
  const std::size_t count = u16(p, 2);
  for (std::size_t i = 0; i < count; ++i) {
    if (p[1] == 0) {
      const std::size_t at = 8 + 24 * i;
      if ((u64(p, at) & 0x1F) == nid_type) return std::pair{bid, at};
    } else if (auto found = find_subnode(editor, u64(p, 8 + 16 * i + 8), nid_type)) {
      return found;
    }
  }
  return std::nullopt;
}

// A heap-on-node block of a table context of `rows` rows (row ids (i + 1) << 5 | 5, size 100), whose
// file-name cells name `nid`; `size` bytes long, the page map at its end.
inline std::vector<std::uint8_t> table_heap(std::size_t rows, std::uint32_t nid, std::size_t size) {
  struct Column {
    std::uint32_t tag;
    std::uint16_t ib;
    std::uint8_t bit;
  };
  const std::vector<Column> columns = {
      {0x0E200003, 8, 2}, {0x3704001F, 12, 3}, {0x67F20003, 0, 0}, {0x67F30003, 4, 1}};
  constexpr std::size_t kRowSize = 17;
  std::vector<std::vector<std::uint8_t>> items(4);
  auto& info = items[0];
  info.resize(22 + 8 * columns.size());
  info[0] = 0x7C;
  info[1] = static_cast<std::uint8_t>(columns.size());
  put(info, 2, 16, 2), put(info, 4, 16, 2), put(info, 6, 16, 2), put(info, 8, kRowSize, 2);
  put(info, 10, 2 << 5, 4);  // hidRowIndex: item 2
  put(info, 14, 4 << 5, 4);  // hnidRows: item 4
  for (std::size_t c = 0; c < columns.size(); ++c) {
    put(info, 22 + 8 * c, columns[c].tag, 4);
    put(info, 26 + 8 * c, columns[c].ib, 2);
    info[28 + 8 * c] = 4;
    info[29 + 8 * c] = columns[c].bit;
  }
  items[1] = {0xB5, 4, 4, 0, 0, 0, 0, 0};
  put(items[1], 4, 3 << 5, 4);  // the leaf: item 3
  items[2].resize(8 * rows);
  items[3].resize(kRowSize * rows);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::uint32_t row_id = static_cast<std::uint32_t>(((i + 1) << 5) | 5);
    put(items[2], 8 * i, row_id, 4);
    put(items[2], 8 * i + 4, i, 4);
    auto* row = &items[3][kRowSize * i];
    std::vector<std::uint8_t> cells(kRowSize);
    put(cells, 0, row_id, 4);
    put(cells, 8, 100, 4);
    put(cells, 12, nid, 4);
    cells[16] = 0xF0;
    std::copy(cells.begin(), cells.end(), row);
  }
  std::vector<std::uint8_t> heap(size);
  const std::size_t ib_hnpm = size - (4 + 2 * (items.size() + 1));
  put(heap, 0, ib_hnpm, 2);
  heap[2] = 0xEC;
  heap[3] = 0x7C;
  put(heap, 4, 1 << 5, 4);  // hidUserRoot: item 1
  std::size_t at = 12;
  std::vector<std::size_t> offsets{at};
  for (const auto& item : items) {
    std::copy(item.begin(), item.end(), heap.begin() + static_cast<std::ptrdiff_t>(at));
    at += item.size();
    offsets.push_back(at);
  }
  if (at > ib_hnpm) throw std::logic_error("the table does not fit one heap block");
  put(heap, ib_hnpm, items.size(), 2);
  for (std::size_t i = 0; i < offsets.size(); ++i) put(heap, ib_hnpm + 4 + 2 * i, offsets[i], 2);
  return heap;
}

}  // namespace detail

inline Crafted craft(const Recipe& recipe) {
  using namespace detail;
  auto original = read_file_bytes(sample_path(recipe.sample));
  std::vector<std::uint8_t> bytes(original.begin(), original.end());
  auto pst = velmor::file_format::pst::Pst::open_memory(bytes);
  if (!pst) throw std::runtime_error(recipe.sample + " does not open");
  const bool permute = pst->header().b_crypt_method.tag == ndb::HeaderBCryptMethod::Tag::Permute;
  Editor editor(std::move(bytes), pst->block_btree());
  Crafted out;

  // The two largest XBLOCKs: B keeps its blocks (rewritten as text), A lists B `copies` times.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> xblocks;  // (lcbTotal, bid)
  for (const auto& [bid, entry] : pst->block_btree()) {
    if (!bid.is_internal()) continue;
    const auto p = editor.payload(bid.value);
    if (p.size() >= 8 && p[0] == 0x01 && p[1] == 0x01) xblocks.emplace_back(u32(p, 4), bid.value);
  }
  std::sort(xblocks.rbegin(), xblocks.rend());
  const std::uint64_t b = xblocks.at(0).second, a = xblocks.at(1).second;
  const auto b_payload = editor.payload(b);
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < u16(b_payload, 2); ++i) {
    const std::uint64_t child = u64(b_payload, 8 + 8 * i);
    auto data = editor.payload(child);
    for (std::size_t j = 0; j < data.size(); ++j, ++offset) {
      const char16_t unit = shared_text_unit(offset / 2);
      data[j] = static_cast<std::uint8_t>(offset % 2 == 0 ? unit & 0xFF : unit >> 8);
    }
    if (permute) ndb::permute_encode(data);
    editor.store(child, data);
  }
  auto a_payload = editor.payload(a);
  std::vector<std::uint64_t> spare;  // A's data blocks, no longer part of any tree
  for (std::size_t i = 0; i < u16(a_payload, 2); ++i) spare.push_back(u64(a_payload, 8 + 8 * i));
  if (a_payload.size() < 8 + 8 * recipe.copies) throw std::logic_error("the XBLOCK is too small");
  std::fill(a_payload.begin() + 2, a_payload.end(), 0);
  put(a_payload, 2, recipe.copies, 2);
  out.shared_tree_bytes = recipe.copies * u32(b_payload, 4);
  put(a_payload, 4, out.shared_tree_bytes, 4);
  for (std::size_t i = 0; i < recipe.copies; ++i) put(a_payload, 8 + 8 * i, b, 8);
  editor.store(a, a_payload);

  for (const auto& [nid, entry] : pst->node_btree()) {
    if (nid.node_type().tag != ndb::NodeTypeTag::NormalMessage || !entry.bid_sub || !entry.bid_data) continue;
    const auto recipients = find_subnode(editor, entry.bid_sub->value, 0x12);
    if (!recipients) continue;
    auto sl = editor.payload(recipients->first);
    const auto shared_nid = static_cast<std::uint32_t>(u64(sl, recipients->second));
    put(sl, recipients->second + 8, a, 8);
    if (out.table_message == 0 && recipe.table_rows > 0) {
      const auto table = find_subnode(editor, entry.bid_sub->value, 0x11);
      if (table && table->first == recipients->first) {
        const std::uint64_t heap_block = spare.at(0);
        auto heap = table_heap(recipe.table_rows, shared_nid, editor.entry(heap_block).cb);
        if (permute) ndb::permute_encode(heap);
        editor.store(heap_block, heap);
        put(sl, table->second + 8, heap_block, 8);
        put(sl, table->second + 16, recipients->first, 8);
        out.table_message = nid.value;
      }
    }
    editor.store(recipients->first, sl);
    out.shared_nid = shared_nid;

    // The property records of a one-block property context whose B-tree is a single leaf.
    if (entry.bid_data->is_internal()) continue;
    auto pc = editor.payload(entry.bid_data->value);
    if (permute) ndb::permute_decode(pc);
    const std::size_t ib_hnpm = u16(pc, 0);
    auto item = [&](std::uint32_t hid) -> std::pair<std::size_t, std::size_t> {
      const std::size_t index = (hid >> 5) & 0x7FF;
      if ((hid >> 16) != 0 || index == 0 || index > u16(pc, ib_hnpm)) return {0, 0};
      return {u16(pc, ib_hnpm + 4 + 2 * (index - 1)), u16(pc, ib_hnpm + 4 + 2 * index)};
    };
    const auto [header, header_end] = item(u32(pc, 4));
    if (header_end < header + 8 || pc[header] != 0xB5 || pc[header + 3] != 0) continue;
    const auto [leaf, leaf_end] = item(u32(pc, header + 4));
    std::vector<std::uint16_t> done;
    for (std::size_t at = leaf; at + 8 <= leaf_end; at += 8) {
      const std::uint16_t id = u16(pc, at);
      if (std::find(recipe.properties.begin(), recipe.properties.end(), id) == recipe.properties.end()) continue;
      put(pc, at + 2, 0x001F, 2);
      put(pc, at + 4, shared_nid, 4);
      done.push_back(id);
    }
    if (done.empty()) continue;
    if (permute) ndb::permute_encode(pc);
    editor.store(entry.bid_data->value, pc);
    out.redirected[nid.value] = std::move(done);
  }
  out.bytes = std::move(editor.bytes);
  return out;
}

}  // namespace velmor::test::shared_tree
