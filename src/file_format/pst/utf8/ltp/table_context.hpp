// Table context (TC): a table of rows and columns stored in one node (hierarchy, contents and attachment
// tables). Its heap holds the TCINFO, the row index (a B-tree-on-heap of row id to row position) and, in a
// heap item or a subnode, the row matrix, which is read again each time it is needed.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

#include "file_format/pst/utf8/ltp/btree_on_heap.hpp"
#include "file_format/pst/utf8/ltp/table_context_info.hpp"
#include "file_format/pst/utf8/ltp/table_context_matrix.hpp"
#include "file_format/pst/utf8/ltp/table_context_row_id.hpp"

namespace velmor::file_format::pst::utf8::ltp {

// Rewrites of subnodes that the caller applies to the subnode of that id, each once.
using SubnodeRewrites = std::map<ndb::NodeId, std::function<ndb::Node(ndb::Node)>>;

// Changes one kept row in place (its bytes, row id first), keeping its length.
using RowEdit = std::function<void(std::vector<std::uint8_t>& row)>;

class TableContext {
 public:
  HeapOnNode heap_on_node;  // hid_user_root names the TCINFO item
  TableContextInfo table_context_info;
  BTreeOnHeap<TableContextRowId> btree_on_heap;
  SubnodeMap subnodes;
  ndb::NodeId nid;

  static LtpResult<TableContext> read(ndb::Node node);

  // The row ids of the row index, ascending.
  std::vector<std::uint32_t> row_ids() const { return btree_on_heap.keys(); }

  // The row matrix, from its heap item or its subnode's data tree.
  LtpResult<TableContextMatrix> get_matrix(const DataTreeReader& data) const;

  // One cell: the cell bytes for types stored in the row (integers, booleans, floating-point values, times),
  // else what the cell's HNID names.
  LtpResult<std::vector<std::uint8_t>> get_property(const DataTreeReader& data, std::uint32_t row_id,
                                                    PropertyId id) const;
  LtpResult<std::vector<std::uint8_t>> get_property(const ndb::NodeDatabase& db, std::uint32_t row_id,
                                                    PropertyId id) const {
    return get_property(data_trees(db), row_id, id);
  }
  LtpResult<TableContextMatrix> get_matrix(const ndb::NodeDatabase& db) const { return get_matrix(data_trees(db)); }

  // A new row index holding `rows`, its items filled as `fill` says; the TCINFO item is rewritten in place.
  LtpResult<void> rebuild_btree(std::vector<TableContextRowId> rows, BTreeOnHeapFill fill = {});

  // Drops the rows whose row id is one of `node_ids` (each row is looked up in the set once), lets `edit`
  // change each kept row, and rewrites the matrix, the row index (filled as `fill` says) and the TCINFO. A
  // matrix held in a subnode is rewritten through `rewrites` (under the subnode's id), which the caller
  // applies.
  LtpResult<void> filter_out_node_id(const DataTreeReader& data, const std::unordered_set<ndb::NodeId>& node_ids,
                                     SubnodeRewrites& rewrites, const RowEdit& edit = {}, BTreeOnHeapFill fill = {});

  // A 32-bit integer cell of a row (column type PtypInteger32): none when the table has no such column, the
  // row is too short for it, or the cell existence block says the cell is empty.
  std::optional<std::uint32_t> integer32_cell(std::span<const std::uint8_t> row, PropertyId id) const;
  // Sets such a cell where integer32_cell would read one; false otherwise (nothing changes then).
  bool set_integer32_cell(std::vector<std::uint8_t>& row, PropertyId id, std::uint32_t value) const;

  // The node with the heap's new data chunks and the same subnodes (pending rewrites are not applied).
  LtpResult<ndb::Node> write() &&;

  // Cells of these property types hold their value themselves.
  static bool is_stored_in_row(std::uint16_t property_type);
};

}  // namespace velmor::file_format::pst::utf8::ltp
