/*
 * Reads, changes and rewrites a node's property list. read takes the node's chunks into a heap and
 * opens the B-tree whose header the heap's user root names; lookups then fetch a record through
 * btree_on_heap and take its value from the record, the heap or a subnode. heap_on_node holds the
 * bytes, while btree_on_heap tells where each record lies in it, so the two must change together.
 * write consumes the context and emits the heap's chunks.
 */
#include "file_format/pst/utf8/ltp/property_context.hpp"

#include "file_format/pst/utf8/ltp/heap_or_node_id.hpp"

namespace velmor::file_format::pst::utf8::ltp {

using Record = PropertyContextBTreeOnHeapRecord;

// from_code and code are inverses: a known code leaves other at 0, and an unlisted one such as
// 0x0002 becomes {Other, 0x0002}, which code() gives back, so rewriting a record keeps its type.
PropertyType PropertyType::from_code(std::uint16_t code) {
  switch (code) {
    case 0x0102: return {Tag::PtypBinary, 0};
    case 0x000B: return {Tag::PtypBoolean, 0};
    case 0x0048: return {Tag::PtypGuid, 0};
    case 0x0003: return {Tag::PtypInteger32, 0};
    case 0x0014: return {Tag::PtypInteger64, 0};
    case 0x000D: return {Tag::PtypObject, 0};
    case 0x001F: return {Tag::PtypString, 0};
    case 0x001E: return {Tag::PtypString8, 0};
    case 0x0040: return {Tag::PtypTime, 0};
    case 0x1003: return {Tag::PtypMultipleInteger32, 0};
    default: return {Tag::Other, code};
  }
}

std::uint16_t PropertyType::code() const {
  switch (tag) {
    case Tag::PtypBinary: return 0x0102;
    case Tag::PtypBoolean: return 0x000B;
    case Tag::PtypGuid: return 0x0048;
    case Tag::PtypInteger32: return 0x0003;
    case Tag::PtypInteger64: return 0x0014;
    case Tag::PtypObject: return 0x000D;
    case Tag::PtypString: return 0x001F;
    case Tag::PtypString8: return 0x001E;
    case Tag::PtypTime: return 0x0040;
    case Tag::PtypMultipleInteger32: return 0x1003;
    case Tag::Other: break;
  }
  return other;
}

LtpResult<Record> Record::read(ReadingHead& reader) {
  VELMOR_TRY(id, PropertyId::read(reader));
  VELMOR_TRY(type, ltp_io(reader.next_little_endian_2bytes()));
  Record record{id, PropertyType::from_code(type), {}};
  VELMOR_TRY_VOID(ltp_io(reader.next_bytes_into(record.value)));
  return record;
}

void Record::write_to(WritingHead& writer) const {
  write_key(writer);
  writer.next_little_endian_2bytes(property_type.code());
  writer.next_bytes(value);
}

std::vector<std::uint8_t> Record::write() const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(8);
  WritingHead writer(bytes);
  write_to(writer);
  return bytes;
}

// Little-endian: the bytes 20 01 00 00 give 0x00000120.
std::uint32_t Record::value_u32() const {
  return static_cast<std::uint32_t>(value[0]) | (static_cast<std::uint32_t>(value[1]) << 8) |
         (static_cast<std::uint32_t>(value[2]) << 16) | (static_cast<std::uint32_t>(value[3]) << 24);
}

LtpResult<PropertyContext> PropertyContext::read(ndb::Node node) {
  VELMOR_TRY(heap, HeapOnNode::read(std::move(node.data)));
  if (!heap.hid_user_root) return std::unexpected(LtpError::Kind::HidUserRootIsNone);
  VELMOR_TRY(btree, BTreeOnHeap<Record>::read(heap, *heap.hid_user_root));
  return PropertyContext{std::move(heap), std::move(btree), std::move(node.subnodes), node.nid};
}

LtpResult<std::vector<std::uint8_t>> PropertyContext::get_property(const DataTreeReader& data, PropertyId id) const {
  VELMOR_TRY(value, get_property_value(data, id));
  return std::move(value).take();
}

LtpResult<PropertyValue> PropertyContext::get_property_value(const DataTreeReader& data, PropertyId id) const {
  VELMOR_TRY(record, btree_on_heap.get_record(heap_on_node, id));
  PropertyValue value;
  if (record.property_type.is_stored_in_record()) {
    value.kind_ = PropertyValue::Kind::InRecord;
    value.in_record_ = record.value;
    return value;
  }
  VELMOR_TRY(hnid, HeapOrNodeId::from_u32(record.value_u32()));
  // Only a heap id is served here, as a span into the heap without a copy.
  if (hnid && hnid->heap_id()) {
    VELMOR_TRY(item, heap_on_node.get_item(*hnid->heap_id()));
    value.kind_ = PropertyValue::Kind::OnHeap;
    value.on_heap_ = item;
    return value;
  }
  // Reached for an HNID of 0, which gives empty bytes, and for a node id, whose data is read from
  // the subnode; value keeps its default kind, Owned.
  VELMOR_TRY(owned, resolve_heap_or_node_id(record.value_u32(), heap_on_node, subnodes, data));
  value.owned_ = std::move(owned);
  return value;
}

LtpResult<void> PropertyContext::rebuild_btree(BTreeOnHeapFill fill) {
  if (!heap_on_node.hid_user_root) return std::unexpected(LtpError::Kind::HidUserRootIsNone);
  VELMOR_TRY(records, BTreeOnHeap<Record>::remove_from_heap(heap_on_node, *heap_on_node.hid_user_root));
  BTreeOnHeap<Record> btree;
  VELMOR_TRY(header_id, BTreeOnHeap<Record>::add_to_heap(heap_on_node, std::move(records), fill, &btree));
  btree_on_heap = std::move(btree);
  // The tree under the old root was removed above, so the root must move to the new header, or the
  // next read or rebuild would start from the wrong item.
  heap_on_node.hid_user_root = header_id;
  return {};
}

LtpResult<bool> PropertyContext::set_integer32(PropertyId id, std::uint32_t value) {
  const auto& places = btree_on_heap.places();
  const auto place = places.find(id);
  if (place == places.end()) return false;
  VELMOR_TRY(record, btree_on_heap.get_record(heap_on_node, id));
  if (record.property_type.tag != PropertyType::Tag::PtypInteger32) return false;
  VELMOR_TRY(item, heap_on_node.get_item(place->second.item));
  // set_item replaces the whole item, which may hold further records, so the item is copied and
  // only four bytes of the copy change.
  std::vector<std::uint8_t> bytes(item.begin(), item.end());
  // get_record read the whole record from this slot, so its value bytes lie inside the item.
  const std::size_t at = std::size_t{place->second.slot} * record_size<Record>() + Record::kKeyWidth + 2;
  // Slot 2 with 8-byte records puts the value at 2 * 8 + 2 + 2 = 20, past the key and the type;
  // 0x00000102 is stored there as 02 01 00 00.
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  // Item length and slot stay the same, so btree_on_heap still finds the record.
  heap_on_node.set_item(place->second.item, std::move(bytes));
  return true;
}

LtpResult<ndb::Node> PropertyContext::write() && {
  VELMOR_TRY(chunks, heap_on_node.write());
  return ndb::Node{std::move(chunks), std::move(subnodes), nid};
}

}  // namespace velmor::file_format::pst::utf8::ltp
