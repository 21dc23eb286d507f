// Message and attachment nodes laid out in memory: property contexts built from (id, type, value) triples,
// written as data blocks, with an SLBLOCK for the subnodes of a message.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <optional>
#include <vector>

#include "file_format/pst/utf8/ltp/heap_on_node.hpp"
#include "file_format/pst/utf8/ltp/property_context.hpp"
#include "file_format/pst/utf8/ltp/table_context_info.hpp"
#include "file_format/pst/utf8/ltp/table_context_row_id.hpp"
#include "file_format/pst/utf8/ndb/node_database.hpp"
#include "ndb_fixture.hpp"

namespace velmor::test::message_fixture {

using namespace velmor::file_format::pst;
using namespace velmor::file_format::pst::utf8;
using Bytes = std::vector<std::uint8_t>;

// One property of a property context. Integers and booleans are stored in the record (their value must be
// 4 bytes); every other type goes on the heap, an empty value as HNID 0.
struct Property {
  std::uint16_t id;
  std::uint16_t type;
  Bytes value;
  std::optional<std::uint32_t> hnid = std::nullopt;  // stored as this HNID instead of the value
};

inline Bytes utf16(const std::u16string& text) {
  Bytes out;
  for (char16_t unit : text) {
    out.push_back(static_cast<std::uint8_t>(unit));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return out;
}

inline Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

inline Bytes le64(std::uint64_t v) {
  Bytes out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

inline Property text(std::uint16_t id, const std::u16string& value) { return {id, 0x001F, utf16(value)}; }
inline Property i32(std::uint16_t id, std::int32_t value) { return {id, 0x0003, le32(static_cast<std::uint32_t>(value))}; }
inline Property binary(std::uint16_t id, Bytes value) { return {id, 0x0102, std::move(value)}; }

// The data of a property context holding `properties`, in one heap block.
inline Bytes property_context_data(const std::vector<Property>& properties) {
  using ltp::PropertyContextBTreeOnHeapRecord;
  ltp::HeapOnNode heap;
  heap.client_signature = ltp::HeapOnNodeClientSignature::from_byte(0xBC);
  std::vector<PropertyContextBTreeOnHeapRecord> records;
  for (const auto& p : properties) {
    PropertyContextBTreeOnHeapRecord record{ltp::PropertyId{p.id}, ltp::PropertyType::from_code(p.type), {}};
    std::uint32_t value = 0;
    if (p.hnid) {
      value = *p.hnid;
    } else if (record.property_type.is_stored_in_record()) {
      EXPECT_EQ(p.value.size(), 4u);
      for (std::size_t i = 0; i < 4 && i < p.value.size(); ++i) value |= std::uint32_t{p.value[i]} << (8 * i);
    } else if (!p.value.empty()) {
      value = heap.push_item_on_heap(p.value)->to_u32();
    }
    record.value = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                    static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    records.push_back(record);
  }
  heap.hid_user_root = *ltp::BTreeOnHeap<PropertyContextBTreeOnHeapRecord>::add_to_heap(heap, records);
  auto chunks = heap.write();
  EXPECT_TRUE(chunks.has_value());
  EXPECT_EQ(chunks->size(), 1u);
  return chunks->front();
}

// One row of an attachment table: the attachment's subnode id, its PidTagAttachSize and its
// PidTagAttachFilename (absent: stored with HNID 0).
struct AttachmentRow {
  std::uint32_t id;
  std::int32_t size;
  std::optional<std::u16string> file_name;
};

// The data of an attachment table (a table context) holding `rows`, its matrix on the heap. Columns:
// PidTagLtpRowId, PidTagAttachSize and, when `with_file_names`, PidTagAttachFilename by HNID.
inline Bytes attachment_table_data(const std::vector<AttachmentRow>& rows, bool with_file_names = true) {
  ltp::HeapOnNode heap;
  heap.client_signature = ltp::HeapOnNodeClientSignature::from_byte(0x7C);
  ltp::TableContextInfo info;
  info.columns = {{0x67F2'0003, 0, 4, 0}, {0x0E20'0003, 4, 4, 1}};
  if (with_file_names) info.columns.push_back({0x3704'001F, 8, 4, 2});
  const std::uint16_t cells = with_file_names ? 12 : 8;
  info.rgib = {cells, cells, cells, static_cast<std::uint16_t>(cells + 1)};
  Bytes matrix;
  std::vector<ltp::TableContextRowId> index;
  for (std::uint32_t i = 0; i < rows.size(); ++i) {
    const auto add = [&](Bytes bytes) { matrix.insert(matrix.end(), bytes.begin(), bytes.end()); };
    add(le32(rows[i].id));
    add(le32(static_cast<std::uint32_t>(rows[i].size)));
    if (with_file_names) add(le32(rows[i].file_name ? heap.push_item_on_heap(utf16(*rows[i].file_name))->to_u32() : 0));
    matrix.push_back(0xE0);
    index.push_back({rows[i].id, i});
  }
  if (!rows.empty()) info.hnid_rows = ltp::HeapOrNodeId{*heap.push_item_on_heap(matrix)};
  info.hid_row_index = *ltp::BTreeOnHeap<ltp::TableContextRowId>::add_to_heap(heap, index);
  heap.hid_user_root = *heap.push_item_on_heap(info.write());
  auto chunks = heap.write();
  EXPECT_TRUE(chunks.has_value());
  EXPECT_EQ(chunks->size(), 1u);
  return chunks->front();
}

// A file image of message nodes and their subnodes.
struct MessageImage {
  ndb_fixture::BlockImage blocks;
  std::uint64_t next_data_bid = 0x100;      // data blocks: bit 0x2 clear
  std::uint64_t next_internal_bid = 0x102;  // internal blocks: bit 0x2 set

  ndb::BlockBid data_block(Bytes bytes) {
    const auto bid = blocks.data(std::move(bytes), next_data_bid);
    next_data_bid += 8;
    return bid;
  }

  // A subnode of a message: an attachment (node type 0x05) with its own property context.
  ndb::SubnodeLeafEntry subnode(std::uint32_t nid, const std::vector<Property>& properties) {
    return {ndb::NodeId{nid}, data_block(property_context_data(properties)), std::nullopt};
  }

  // A message's attachment table (node type 0x11).
  ndb::SubnodeLeafEntry attachment_table(std::uint32_t nid, const std::vector<AttachmentRow>& rows,
                                         bool with_file_names = true) {
    return {ndb::NodeId{nid}, data_block(attachment_table_data(rows, with_file_names)), std::nullopt};
  }

  // A message node with the given properties and subnodes, as its node B-tree entry.
  ndb::NodeBTreeLeafEntry message(const std::vector<Property>& properties,
                                  std::vector<ndb::SubnodeLeafEntry> subnodes = {}) {
    ndb::NodeBTreeLeafEntry entry;
    entry.nid = ndb::NodeId{0x200024};
    entry.bid_data = data_block(property_context_data(properties));
    if (!subnodes.empty()) {
      entry.bid_sub = blocks.add(ndb::BlockPayload{ndb::BlockPayload::SLBlock{std::move(subnodes)}}, next_internal_bid);
      next_internal_bid += 8;
    }
    return entry;
  }

  ReadingHead reader() const { return blocks.reader(); }
  // The image as a node database (no crypt method), over a copy of its bytes.
  ndb::NodeDatabase database() const {
    return ndb::NodeDatabase(ByteSource::over_memory(blocks.bytes), ndb::Header{}, {}, blocks.map);
  }
};

inline constexpr ndb::HeaderBCryptMethod kNoCrypt{};

}  // namespace velmor::test::message_fixture
