/*
 * Builds the parts of a PST file from the bottom up. PstFileWriter cuts data into blocks and hands
 * them to a pst_mapper::PstMapper, while the two context builders lay out a heap in memory and
 * write only what does not fit in it. Their BuiltNode carries the heap's chunks and the subnodes
 * gathered on the way to write_built_node, which turns them into two block ids. Nodes are
 * registered with add_node, and finish comes last, since it drops the mapper that the other
 * methods use. Errors from the libraries below travel up as text.
 */
#include "make_pst/make_pst_writer.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>
#include <unordered_map>

#include "api/error_json.hpp"
#include "file_format/pst/utf8/ltp/btree_on_heap.hpp"
#include "file_format/pst/utf8/ltp/property_context.hpp"
#include "file_format/pst/utf8/ltp/table_context_info.hpp"
#include "file_format/pst/utf8/ltp/table_context_matrix.hpp"
#include "file_format/pst/utf8/ltp/table_context_row_id.hpp"
#include "file_format/pst/utf8/ndb/block.hpp"

namespace velmor::bench {

namespace {

// In the Unicode format a subnode leaf entry takes 24 bytes and an intermediate entry 16, hence
// the two limits for blocks of the same size. With one intermediate level a node can have 340 *
// 510 = 173,400 subnodes.
constexpr std::size_t kMaxSlBlockEntries = 340;
constexpr std::size_t kMaxSiBlockEntries = 510;
// Records per B-tree-on-heap item: 400 eight-byte records stay under the heap's 3580-byte limit. A property
// context keeps all its records in one leaf, as mail programs write it: readpst skips every message whose
// property B-tree has index levels.
constexpr std::size_t kBthFanOut = 400;

std::string ndb_text(const ndb::NdbError& e) { return api::to_json(e).dump(); }
std::string ltp_text(const ltp::LtpError& e) { return api::to_json(e).dump(); }

// The kind is used as an index into kNames, so the enum and that table must keep the same order.
// Only I/O and node database errors add detail; other payloads give the bare name.
std::string mapper_text(const pst_mapper::PstMapperError& e) {
  std::string text(pst_mapper::PstMapperError::kNames[static_cast<std::size_t>(e.kind)]);
  if (const auto* io = std::get_if<pst_mapper::PstMapperIoError>(&e.payload)) text += ": " + io->kind + ", " + io->message;
  if (const auto* ndb_error = std::get_if<ndb::NdbError>(&e.payload)) text += ": " + ndb_text(*ndb_error);
  return text;
}

// Moves the value out of a mapper result, or turns its error into text. The void case needs its
// own branch because there is no value to move.
template <class T>
MakeResult<T> mapped(pst_mapper::PstMapperResult<T>&& result) {
  if (!result) return std::unexpected(mapper_text(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace

Bytes le32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }

// Lowest byte first, whatever the byte order of the machine.
Bytes le64(std::uint64_t v) {
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return b;
}

// Expects UTF-8: the lead byte alone selects the length, and continuation bytes are masked without
// being checked. The length tests keep reads inside the string. No terminator is added.
Bytes utf16le(std::string_view s) {
  Bytes out;
  out.reserve(s.size() * 2);
  auto unit = [&out](std::uint32_t u) {
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    std::uint32_t cp = b;
    std::size_t n = 1;
    if (b >= 0xF0 && i + 3 < s.size()) {
      cp = ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
      n = 4;
    } else if (b >= 0xE0 && i + 2 < s.size()) {
      cp = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      n = 3;
    } else if (b >= 0xC0 && i + 1 < s.size()) {
      cp = ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      n = 2;
    }
    i += n;
    // Code points above 0xFFFF need a surrogate pair. For U+1F600 the rest is 0xF600, which gives
    // 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// ---- the node database -------------------------------------------------------------------------------

MakeResult<PstFileWriter> PstFileWriter::create(const std::filesystem::path& path) {
  auto file = pst_mapper::PstFileWriter::create_or_truncate(path);
  if (!file) return std::unexpected("cannot create " + path.string() + ": " + mapper_text(file.error()));
  // A new store: ids and the unique counter start low, the node indexes are set by finish().
  ndb::Header header;
  // The two low bits of a block id are flags in this format, so 4 is the first id whose counter
  // part is not zero.
  header.bid_next_b = ndb::BlockBid{4};
  header.bid_next_p = ndb::PageBid{1};
  header.dw_unique = 1;
  return PstFileWriter(pst_mapper::PstMapper(std::move(header), std::move(*file)));
}

MakeResult<std::optional<ndb::BlockBid>> PstFileWriter::write_chunks(const std::vector<Bytes>& chunks,
                                                                     pst_mapper::ChunkLayout layout) {
  return mapped(mapper_->add_data_tree_to_pst(chunks, layout));
}

// Only the last chunk may be shorter than kDataBlockPayload: one byte more than two payloads makes
// three chunks. Empty input passes on an empty list.
MakeResult<std::optional<ndb::BlockBid>> PstFileWriter::write_bytes(const Bytes& bytes) {
  std::vector<Bytes> chunks;
  for (std::size_t first = 0; first < bytes.size(); first += kDataBlockPayload) {
    const std::size_t last = std::min(bytes.size(), first + kDataBlockPayload);
    chunks.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(first),
                        bytes.begin() + static_cast<std::ptrdiff_t>(last));
  }
  return write_chunks(chunks);
}

// Returns no id for an empty list, the leaf block's id when one leaf is enough, and otherwise the
// id of an SIBLOCK above the leaves. With 341 entries there are leaves of 340 and 1 and an SIBLOCK
// of two. Entries are sorted by node id because readers search them in that order.
MakeResult<std::optional<ndb::BlockBid>> PstFileWriter::write_subnodes(std::vector<ndb::SubnodeLeafEntry> entries) {
  if (entries.empty()) return std::optional<ndb::BlockBid>{};
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.nid < b.nid; });
  std::vector<ndb::SubnodeIntermediateEntry> leaves;
  for (std::size_t first = 0; first < entries.size(); first += kMaxSlBlockEntries) {
    const std::size_t last = std::min(entries.size(), first + kMaxSlBlockEntries);
    ndb::BlockPayload::SLBlock sl{{entries.begin() + static_cast<std::ptrdiff_t>(first),
                                   entries.begin() + static_cast<std::ptrdiff_t>(last)}};
    VELMOR_TRY(bid, mapped(mapper_->add_block_to_pst(ndb::BlockPayload{std::move(sl)})));
    // After the sort the first entry has the lowest node id of its leaf, which is the key the
    // level above needs.
    leaves.push_back({entries[first].nid, bid});
  }
  if (leaves.size() == 1) return std::optional<ndb::BlockBid>{leaves.front().bid};
  if (leaves.size() > kMaxSiBlockEntries) return std::unexpected("too many subnodes for one SIBLOCK");
  VELMOR_TRY(bid, mapped(mapper_->add_block_to_pst(ndb::BlockPayload{ndb::BlockPayload::SIBlock{std::move(leaves)}})));
  return std::optional<ndb::BlockBid>{bid};
}

MakeResult<void> PstFileWriter::add_node(const ndb::NodeBTreeLeafEntry& entry) {
  return mapped(mapper_->register_top_level_node(entry));
}

MakeResult<void> PstFileWriter::finish(const std::array<std::uint32_t, 32>& rgnid) {
  // Must come before finish_pst, as the mapper is gone afterwards. If finish_pst fails, the
  // function returns early and the mapper stays.
  mapper_->set_rgnid(rgnid);
  // The file ends as the compactor ends it: the B-tree pages in a span of their own.
  VELMOR_TRY_VOID(mapped(mapper_->finish_pst()));
  mapper_.reset();  // closes the file; everything was flushed above
  return {};
}

// ---- the lists, tables and contexts -------------------------------------------------------------------

namespace {

// A B-tree-on-heap of these records: leaves of up to kBthFanOut records, index items above them; returns
// the header's id (pushed last).
template <class T>
MakeResult<ltp::HeapId> push_bth(ltp::HeapOnNode& heap, const std::vector<T>& records) {
  // One entry per item: its first key and its heap id. Nothing is sorted here, so the records must
  // arrive in key order.
  std::vector<ltp::BTreeOnHeapIndexRecord<T>> entries;
  for (std::size_t first = 0; first < records.size(); first += kBthFanOut) {
    const std::size_t last = std::min(records.size(), first + kBthFanOut);
    Bytes item;
    for (std::size_t i = first; i < last; ++i) {
      const auto b = records[i].write();
      item.insert(item.end(), b.begin(), b.end());
    }
    auto id = heap.push_item_on_heap(std::move(item));
    if (!id) return std::unexpected(ltp_text(id.error()));
    entries.push_back({records[first].key(), *id});
  }
  // Counts index levels only, so a single leaf leaves it at 0. With 1000 records the leaves hold
  // 400, 400 and 200, and one index item of three entries above them makes it 1.
  std::uint8_t levels = 0;
  while (entries.size() > 1) {
    std::vector<ltp::BTreeOnHeapIndexRecord<T>> next;
    for (std::size_t first = 0; first < entries.size(); first += kBthFanOut) {
      const std::size_t last = std::min(entries.size(), first + kBthFanOut);
      Bytes item;
      for (std::size_t i = first; i < last; ++i) {
        const auto b = entries[i].write();
        item.insert(item.end(), b.begin(), b.end());
      }
      auto id = heap.push_item_on_heap(std::move(item));
      if (!id) return std::unexpected(ltp_text(id.error()));
      next.push_back({entries[first].key, *id});
    }
    entries = std::move(next);
    ++levels;
  }
  ltp::BTreeOnHeapHeader<T> header;
  // Without records the default header is pushed, so an empty tree still has a header id to refer
  // to.
  if (!entries.empty()) header = {entries.front().hid, levels};
  auto id = heap.push_item_on_heap(header.write());
  if (!id) return std::unexpected(ltp_text(id.error()));
  return *id;
}

std::size_t cell_size(std::uint16_t type) {
  switch (type) {
    case kPtypBoolean:
      return 1;
    case kPtypInteger64:
    case kPtypTime:
      return 8;
    default:
      return 4;  // 32-bit integers, and the HNID of every variable-size value
  }
}

// In a table row these types are stored as a heap id; values of other types are copied into the
// cell itself.
bool variable_size(std::uint16_t type) { return type == kPtypString || type == kPtypBinary; }

}  // namespace

// Each record has four bytes for its value: a small value itself, the heap id of a longer one, or
// the id of a subnode holding the data. Oversized values are written to the file at once, while
// the heap is only returned as chunks for write_built_node.
MakeResult<BuiltNode> build_property_context(PstFileWriter& writer, std::vector<Property> properties,
                                             SubnodeIds& subnode_ids) {
  // The property tree is searched by id, so records must be in ascending order. Duplicates are not
  // merged; the caller should give each id once.
  std::stable_sort(properties.begin(), properties.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  BuiltNode built;
  ltp::HeapOnNode heap;
  heap.client_signature.tag = ltp::HeapOnNodeClientSignature::Tag::PropertyContext;
  std::vector<ltp::PropertyContextBTreeOnHeapRecord> records;
  for (auto& p : properties) {
    ltp::PropertyContextBTreeOnHeapRecord record;
    record.property_id = ltp::PropertyId{p.id};
    record.property_type = ltp::PropertyType::from_code(p.type);
    std::uint32_t value = 0;
    // The data is already in the file, so only a new subnode pointing at it is added and p.value
    // is ignored. This is how several nodes can refer to one stored tree.
    if (p.stored_tree) {
      const ndb::NodeId nid = subnode_ids.next();
      built.subnodes.push_back({nid, *p.stored_tree, std::nullopt});
      value = nid.value;
    } else if (p.type == kPtypInteger32 || p.type == kPtypBoolean) {
      // Lowest byte first, with missing bytes taken as zero: a one-byte boolean {1} gives 1, and
      // {0x2A, 0x01} gives 298. An empty value still writes a record with 0.
      for (std::size_t i = 0; i < 4 && i < p.value.size(); ++i) value |= std::uint32_t{p.value[i]} << (8 * i);
    } else if (p.value.empty()) {
      // Skips the record too, so an empty string or binary value is absent from the context rather
      // than present with no length.
      continue;
    } else if (p.value.size() <= kMaxHeapItem) {
      auto id = heap.push_item_on_heap(std::move(p.value));
      if (!id) return std::unexpected(ltp_text(id.error()));
      value = id->to_u32();
    } else {
      const ndb::NodeId nid = subnode_ids.next();
      VELMOR_TRY(bid, writer.write_bytes(p.value));
      built.subnodes.push_back({nid, bid, std::nullopt});
      value = nid.value;
    }
    record.value = {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
    records.push_back(record);
  }
  if (records.size() > kBthFanOut) return std::unexpected("too many properties for one BTH leaf");
  // Pushed after the values because its records already contain their heap ids.
  VELMOR_TRY(root, push_bth(heap, records));
  heap.hid_user_root = root;
  auto chunks = heap.write();
  if (!chunks) return std::unexpected(ltp_text(chunks.error()));
  built.chunks = std::move(*chunks);
  return built;
}

MakeResult<BuiltNode> build_table_context(PstFileWriter& writer, const std::vector<Column>& columns,
                                          const std::vector<Row>& rows, SubnodeIds& subnode_ids) {
  // Copies one row per call. Holding rows by reference is fine because the source is used only
  // during this call.
  return build_table_context(
      writer, columns, rows.size(), [&rows](std::size_t i) { return rows[i]; }, subnode_ids);
}

// Asks row_at for each index once, in rising order, so the caller need not hold all rows. The
// encoded rows do stay in memory until the matrix is written.
MakeResult<BuiltNode> build_table_context(PstFileWriter& writer, const std::vector<Column>& columns,
                                          std::size_t row_count, const RowSource& row_at, SubnodeIds& subnode_ids) {
  if (columns.empty() || columns.front().id != 0x67F2) return std::unexpected("the row id column must come first");
  // Cells by size: 8 and 4 bytes first (the row id at 0), then 2, then 1; the existence bits last.
  ltp::TableContextInfo info;
  std::vector<std::size_t> order(columns.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorting starts at the second element to keep the row id at offset 0. Row id, boolean, time and
  // string have sizes 4, 1, 8 and 4, so they are placed as row id, time, string, boolean at
  // offsets 0, 4, 12 and 16. The ends in rgib are then 16, 16, 17 and, with one byte of existence
  // bits, 18.
  std::stable_sort(order.begin() + 1, order.end(), [&](std::size_t a, std::size_t b) {
    return cell_size(columns[a].type) > cell_size(columns[b].type);
  });
  std::vector<ltp::TableContextColumnDescription> placed(columns.size());
  std::uint16_t offset = 0;
  for (const std::size_t i : order) {
    const auto size = static_cast<std::uint8_t>(cell_size(columns[i].type));
    // The tag has the property id in its upper half and the type in the lower. The existence bit
    // follows the caller's column order, not the order by size.
    placed[i] = {(std::uint32_t{columns[i].id} << 16) | columns[i].type, offset, size, static_cast<std::uint8_t>(i)};
    offset = static_cast<std::uint16_t>(offset + size);
    if (size >= 4) info.rgib[0] = offset;
  }
  info.rgib[1] = info.rgib[0];
  for (const std::size_t i : order) {
    if (placed[i].cb_data == 2) info.rgib[1] = static_cast<std::uint16_t>(placed[i].ib_data + 2);
  }
  info.rgib[2] = offset;
  // One bit per column, rounded up to whole bytes: nine columns take two.
  const std::size_t ceb_size = (columns.size() + 7) / 8;
  info.rgib[3] = static_cast<std::uint16_t>(offset + ceb_size);
  info.columns = placed;

  ltp::HeapOnNode heap;
  heap.client_signature.tag = ltp::HeapOnNodeClientSignature::Tag::TableContext;
  // Equal variable-size values share a heap item: items by a hash of their bytes, compared in full.
  std::unordered_multimap<std::uint64_t, ltp::HeapId> shared;
  // 64-bit FNV-1a. It only narrows the search; a collision costs one more comparison and cannot
  // merge different values.
  auto hash_of = [](const Bytes& b) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (const auto c : b) h = (h ^ c) * 0x100000001B3ull;
    return h;
  };
  ltp::TableContextMatrix matrix;
  for (std::size_t r = 0; r < row_count; ++r) {
    const Row row = row_at(r);
    // Starts at zero, so a cell that is empty or missing at the end of a short row reads as zero
    // with its existence bit clear.
    Bytes bytes(info.rgib[3], 0);
    for (std::size_t c = 0; c < columns.size() && c < row.cells.size(); ++c) {
      const Bytes& cell = row.cells[c];
      if (cell.empty()) continue;
      const auto& column = placed[c];
      Bytes stored = cell;
      if (variable_size(columns[c].type)) {
        // Table cells have no fallback to a subnode here, unlike values in a property context, so
        // a long one fails the whole table.
        if (cell.size() > kMaxHeapItem) return std::unexpected("table cell too long for the heap");
        const std::uint64_t hash = hash_of(cell);
        std::optional<ltp::HeapId> found;
        for (auto [it, end] = shared.equal_range(hash); it != end && !found; ++it) {
          const auto item = heap.get_item(it->second);
          if (item && std::equal(item->begin(), item->end(), cell.begin(), cell.end())) found = it->second;
        }
        if (!found) {
          auto id = heap.push_item_on_heap(cell);
          if (!id) return std::unexpected(ltp_text(id.error()));
          shared.emplace(hash, *id);
          found = *id;
        }
        stored = le32(found->to_u32());
      }
      // Fits the value to the column width: shorter ones are filled with zeros and longer ones
      // cut.
      stored.resize(column.cb_data, 0);
      std::copy(stored.begin(), stored.end(), bytes.begin() + column.ib_data);
      // Bits run from the highest down: column 9 sets 0x40 in the second byte.
      bytes[offset + column.i_bit / 8] |= static_cast<std::uint8_t>(0x80 >> (column.i_bit % 8));
    }
    // Written after the cells, so it replaces whatever the first cell stored and the row agrees
    // with its key in the matrix.
    const Bytes id = le32(row.row_id);
    std::copy(id.begin(), id.end(), bytes.begin());
    // A repeated row id replaces the earlier row, so the table can end up with fewer rows than
    // row_count.
    matrix.rows.insert_or_assign(row.row_id, std::move(bytes));
  }
  auto written = matrix.write(info);
  if (!written) return std::unexpected(ltp_text(written.error()));
  auto& [row_ids, matrix_chunks] = *written;
  BuiltNode built;
  if (matrix_chunks.empty()) {
    // A table without rows has no matrix at all, but still gets a row index header from push_bth.
    info.hnid_rows.reset();
  } else if (matrix_chunks.size() == 1 && matrix_chunks.front().size() <= kMaxHeapItem) {
    auto id = heap.push_item_on_heap(matrix_chunks.front());
    if (!id) return std::unexpected(ltp_text(id.error()));
    info.hnid_rows = ltp::HeapOrNodeId{*id};
  } else {
    const ndb::NodeId nid = subnode_ids.next();
    // Readers work out a row's block from the number of rows per block, so every block before the
    // last must be full.
    VELMOR_TRY(bid, writer.write_chunks(matrix_chunks, pst_mapper::ChunkLayout::FullBlocksButTheLast));
    built.subnodes.push_back({nid, bid, std::nullopt});
    info.hnid_rows = ltp::HeapOrNodeId{nid};
  }
  // The order matters from here: the table info holds the ids of the matrix and the row index, so
  // it is pushed after both and becomes the heap's root.
  VELMOR_TRY(index_root, push_bth(heap, row_ids));
  info.hid_row_index = index_root;
  auto info_id = heap.push_item_on_heap(info.write());
  if (!info_id) return std::unexpected(ltp_text(info_id.error()));
  heap.hid_user_root = *info_id;
  auto chunks = heap.write();
  if (!chunks) return std::unexpected(ltp_text(chunks.error()));
  built.chunks = std::move(*chunks);
  return built;
}

// Returns the data block id first and the subnode block id second, although the subnodes are
// written first. Ids in more_subnodes must differ from those the builder took, as both lists end
// up in one tree.
MakeResult<std::pair<std::optional<ndb::BlockBid>, std::optional<ndb::BlockBid>>> write_built_node(
    PstFileWriter& writer, BuiltNode node, std::vector<ndb::SubnodeLeafEntry> more_subnodes) {
  node.subnodes.insert(node.subnodes.end(), more_subnodes.begin(), more_subnodes.end());
  VELMOR_TRY(sub, writer.write_subnodes(std::move(node.subnodes)));
  VELMOR_TRY(data, writer.write_chunks(node.chunks));
  return std::pair{data, sub};
}

}  // namespace velmor::bench
