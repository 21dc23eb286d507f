// Property context (PC): the property list of a folder, message or attachment node, a B-tree-on-heap of
// 8-byte records keyed by property id, with larger values on the heap or in subnodes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "file_format/pst/utf8/ltp/btree_on_heap.hpp"
#include "file_format/pst/utf8/ltp/node_value.hpp"
#include "file_format/pst/utf8/ltp/property_id.hpp"

namespace velmor::file_format::pst::utf8::ltp {

// wPropType; a code outside the ten known ones is carried unchanged.
struct PropertyType {
  enum class Tag : std::uint8_t {
    PtypBinary,
    PtypBoolean,
    PtypGuid,
    PtypInteger32,
    PtypInteger64,
    PtypObject,
    PtypString,
    PtypString8,
    PtypTime,
    PtypMultipleInteger32,
    Other,
  };
  Tag tag = Tag::PtypBinary;
  std::uint16_t other = 0;

  static PropertyType from_code(std::uint16_t code);
  std::uint16_t code() const;
  // Boolean and 32-bit integer values sit in the record itself; every other type is reached by HNID.
  bool is_stored_in_record() const { return tag == Tag::PtypBoolean || tag == Tag::PtypInteger32; }
  bool operator==(const PropertyType&) const = default;
};

// One property: wPropId, wPropType, dwValueHnid.
struct PropertyContextBTreeOnHeapRecord {
  using Key = PropertyId;
  static constexpr std::uint8_t kKeyWidth = 2;
  static constexpr std::uint8_t kDataWidth = 6;

  PropertyId property_id;
  PropertyType property_type;
  std::array<std::uint8_t, 4> value{};  // the value itself, or an HNID

  static LtpResult<PropertyContextBTreeOnHeapRecord> read(ReadingHead& reader);
  static LtpResult<PropertyId> read_key(ReadingHead& reader) { return PropertyId::read(reader); }
  static void write_key(const PropertyId& key, WritingHead& writer) { writer.next_little_endian_2bytes(key.value); }
  void write_key(WritingHead& writer) const { write_key(property_id, writer); }
  void write_to(WritingHead& writer) const;
  std::vector<std::uint8_t> write() const;
  PropertyId key() const { return property_id; }
  std::uint32_t value_u32() const;
  bool operator==(const PropertyContextBTreeOnHeapRecord&) const = default;
};

// A property's bytes as get_property gives them, without a copy of those that lie in the context itself: the
// record's own 4 bytes, or a heap item (borrowed: valid while the context lives unchanged). A value held in a
// subnode is read and owned.
class PropertyValue {
 public:
  std::span<const std::uint8_t> bytes() const {
    switch (kind_) {
      case Kind::InRecord: return in_record_;
      case Kind::OnHeap: return on_heap_;
      case Kind::Owned: break;
    }
    return owned_;
  }
  std::vector<std::uint8_t> take() && {
    if (kind_ == Kind::Owned) return std::move(owned_);
    const auto b = bytes();
    return std::vector<std::uint8_t>(b.begin(), b.end());
  }

 private:
  friend class PropertyContext;
  enum class Kind : std::uint8_t { InRecord, OnHeap, Owned };
  Kind kind_ = Kind::Owned;
  std::array<std::uint8_t, 4> in_record_{};
  std::span<const std::uint8_t> on_heap_;
  std::vector<std::uint8_t> owned_;
};

class PropertyContext {
 public:
  HeapOnNode heap_on_node;  // hid_user_root names the B-tree's header item
  BTreeOnHeap<PropertyContextBTreeOnHeapRecord> btree_on_heap;
  SubnodeMap subnodes;
  ndb::NodeId nid;

  static LtpResult<PropertyContext> read(ndb::Node node);

  // The value's bytes: the 4 record bytes for booleans and 32-bit integers, else what the HNID names (empty
  // for 0). `data` reads subnode data trees; it is called only for values held in subnodes.
  LtpResult<std::vector<std::uint8_t>> get_property(const DataTreeReader& data, PropertyId id) const;
  LtpResult<std::vector<std::uint8_t>> get_property(const ndb::NodeDatabase& db, PropertyId id) const {
    return get_property(data_trees(db), id);
  }
  // The same bytes, borrowed from the context where they lie in it; the same errors.
  LtpResult<PropertyValue> get_property_value(const DataTreeReader& data, PropertyId id) const;
  LtpResult<PropertyValue> get_property_value(const ndb::NodeDatabase& db, PropertyId id) const {
    return get_property_value(data_trees(db), id);
  }

  // Drains the B-tree and builds it again, sorted, in the same heap, its items filled as `fill` says.
  LtpResult<void> rebuild_btree(BTreeOnHeapFill fill = {});

  // Sets the value of a 32-bit integer property in its record. False when the context holds no such
  // property of type PtypInteger32 (nothing changes then).
  LtpResult<bool> set_integer32(PropertyId id, std::uint32_t value);

  // The node with the heap's new data chunks and the same subnodes (their data is not rewritten).
  LtpResult<ndb::Node> write() &&;
};

}  // namespace velmor::file_format::pst::utf8::ltp
