/*
 * Reads the nodes, property values and table cells of one message and adds the decoded bytes to a
 * count that its caller owns, so that successive readers share one budget. Nodes are charged in
 * node, which context parses into a property or table context; values, texts, row matrices and
 * table cells get their data trees through the reader made by data. That reader can only return an
 * ordinary node error, so it leaves the real outcome in two flags: exceeded_, which stays set and
 * stops later reads, and cut_, which describes the last tree and must be cleared before a read and
 * taken right after it.
 */
#include "file_format/pst/utf8/messaging/message_reads.hpp"

#include <algorithm>

#include "file_format/pst/reading_head.hpp"
#include "file_format/pst/utf8/messaging/node_property_context.hpp"
#include "file_format/pst/utf8/messaging/property_value_converters.hpp"

namespace velmor::file_format::pst::utf8::messaging {

namespace {

constexpr std::uint64_t kSubnodeEntryBytes = 24;

}  // namespace

std::optional<std::string> utf16_prefix(std::span<const std::uint8_t> bytes, bool cut, std::uint64_t limit) {
  if (bytes.size() > limit) {
    bytes = bytes.first(static_cast<std::size_t>(limit));
    cut = true;
  }
  // Only a cut value is trimmed: the decoder refuses a high surrogate without its pair, so one
  // split by the cut would lose the whole text. For example, 7 bytes shrink to 6, and if the last
  // two are 3D D8 (0xD83D) to 4. An uncut value goes to the decoder as it is, and a stray
  // surrogate in it makes the text absent.
  if (cut) {
    std::size_t size = bytes.size() & ~std::size_t{1};
    if (size >= 2) {
      const unsigned last = bytes[size - 2] | (bytes[size - 1] << 8);
      if (last >= 0xD800 && last <= 0xDBFF) size -= 2;
    }
    bytes = bytes.first(size);
  }
  return data_to_utf16_string(bytes);
}

// The returned reader holds `this`, so it must not outlive this object. It works out the remaining
// budget when it is called, not when it is made, so several trees read through one reader are each
// charged.
ltp::DataTreeReader MessageReads::data(std::uint64_t limit) {
  return [this, limit](ndb::BlockBid bid) -> std::expected<ltp::DataChunks, ndb::NdbError> {
    cut_ = false;
    if (exceeded_) return std::unexpected(ndb::NdbError::Kind::UnknownBlock);
    const std::uint64_t allowed = std::min(limit, remaining());
    auto prefix = db_.read_data_tree_prefix(bid, allowed);
    if (!prefix) return std::unexpected(std::move(prefix.error()));
    used_ += prefix->bytes;
    if (!prefix->complete) {
      // Tells the two reasons for stopping apart. With a limit of 65,536 and 1,000 bytes left, an
      // incomplete tree ran out of budget and fails; with 65,536 or more left, it merely reached
      // the text limit and its prefix is returned as a success.
      if (allowed < limit) {
        // The error's kind is not looked at: the reads give ReadBudgetExceeded once exceeded_ is set.
        exceeded_ = true;
        return std::unexpected(ndb::NdbError::Kind::UnknownBlock);
      }
      cut_ = true;
    }
    return std::move(prefix->chunks);
  };
}

MessagingResult<ndb::Node> MessageReads::node(std::uint64_t nid, std::optional<ndb::BlockBid> bid_data,
                                              std::optional<ndb::BlockBid> bid_sub) {
  if (exceeded_) return std::unexpected(budget_error());
  bool complete = true;
  auto node = db_.read_node_prefix(ndb::NodeId{static_cast<std::uint32_t>(nid)}, bid_data, bid_sub, remaining(),
                                   complete);
  if (!node) return std::unexpected(MessagingError(std::move(node.error())));
  for (const auto& chunk : node->data) used_ += chunk.size();
  used_ += kSubnodeEntryBytes * node->subnodes.size();
  // Data that came back complete can still pass the budget once the subnode entries are added:
  // with 900 of 1,000 bytes used, 90 bytes of data and one entry make 1,014. Landing exactly on
  // the budget is allowed.
  if (!complete || used_ > limits_.message_bytes) {
    exceeded_ = true;
    return std::unexpected(budget_error());
  }
  return std::move(*node);
}

template <class Context>
MessagingResult<Context> MessageReads::context(std::uint64_t nid, std::optional<ndb::BlockBid> bid_data,
                                               std::optional<ndb::BlockBid> bid_sub) {
  auto node = this->node(nid, bid_data, bid_sub);
  if (!node) return std::unexpected(std::move(node.error()));
  auto context = Context::read(std::move(*node));
  if (!context) return std::unexpected(MessagingError(std::move(context.error())));
  return std::move(*context);
}

MessagingResult<ltp::PropertyContext> MessageReads::property_context(const ndb::NodeBTreeLeafEntry& entry) {
  // This path does not go through read_node_property_context, so it must call the hook itself. The
  // subnode overload below has no such call, because the hook counts top-level nodes only.
  if (const auto hook = property_context_read_hook.load(std::memory_order_relaxed)) hook(entry.nid);
  return context<ltp::PropertyContext>(entry.nid.value, entry.bid_data, entry.bid_sub);
}

MessagingResult<ltp::PropertyContext> MessageReads::property_context(const ndb::SubnodeLeafEntry& entry) {
  return context<ltp::PropertyContext>(entry.nid.value, entry.bid_data, entry.bid_sub);
}

MessagingResult<ltp::TableContext> MessageReads::table_context(const ndb::SubnodeLeafEntry& entry) {
  return context<ltp::TableContext>(entry.nid.value, entry.bid_data, entry.bid_sub);
}

MessagingResult<std::optional<ltp::PropertyValue>> MessageReads::value(const ltp::PropertyContext& pc,
                                                                       ltp::PropertyId id) {
  if (exceeded_) return std::unexpected(budget_error());
  // With no limit of its own, a tree left incomplete here is a budget failure rather than a cut.
  auto value = pc.get_property_value(data(UINT64_MAX), id);
  if (value) return std::optional<ltp::PropertyValue>(std::move(*value));
  // Must come before the error's kind is looked at: past the budget the reader reports a
  // placeholder error, which would otherwise be passed on as an Ltp failure.
  if (exceeded_) return std::unexpected(budget_error());
  if (value.error().kind == ltp::LtpError::Kind::ItemNotFoundOnBTreeOnHeap) return std::nullopt;
  return std::unexpected(MessagingError(std::move(value.error())));
}

std::optional<ltp::PropertyValue> MessageReads::value_or_none(const ltp::PropertyContext& pc, ltp::PropertyId id) {
  // Running out of budget also ends up as an absent value here; a caller that must tell the
  // difference asks exceeded() afterwards.
  auto v = value(pc, id);
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::optional<std::string> MessageReads::text(const ltp::PropertyContext& pc, ltp::PropertyId id) {
  if (exceeded_) return std::nullopt;
  // Cleared here as well as in the reader, because a value found without calling the reader would
  // otherwise inherit the flag of an earlier tree.
  cut_ = false;
  auto value = pc.get_property_value(data(limits_.text_bytes), id);
  if (!value) return std::nullopt;
  const bool cut = cut_;
  cut_ = false;
  return utf16_prefix(value->bytes(), cut, limits_.text_bytes);
}

MessagingResult<ltp::TableContextMatrix> MessageReads::matrix(const ltp::TableContext& table) {
  if (exceeded_) return std::unexpected(budget_error());
  auto matrix = table.get_matrix(data(UINT64_MAX));
  if (matrix) return std::move(*matrix);
  if (exceeded_) return std::unexpected(budget_error());
  return std::unexpected(MessagingError(std::move(matrix.error())));
}

namespace {

// The cell's own bytes when its type is held in the row, else its HNID.
std::optional<std::vector<std::uint8_t>> raw_cell(const ltp::TableContext& table, const ltp::TableContextMatrix& matrix,
                                                  std::uint32_t row_id, ltp::PropertyId id, bool& in_row) {
  auto column = table.table_context_info.get_column_description(id);
  if (!column) return std::nullopt;
  auto cell = matrix.get_property(row_id, *column);
  if (!cell) return std::nullopt;
  in_row = ltp::TableContext::is_stored_in_row(column->property_type());
  return std::move(*cell);
}

std::optional<std::uint32_t> hnid_of(const std::vector<std::uint8_t>& cell) {
  auto reader = ReadingHead::over_borrowed(cell);
  auto hnid = reader.next_little_endian_4bytes();
  if (!hnid) return std::nullopt;
  return *hnid;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> MessageReads::cell_bytes(const ltp::TableContext& table,
                                                                  const ltp::TableContextMatrix& matrix,
                                                                  std::uint32_t row_id, ltp::PropertyId id,
                                                                  std::uint64_t limit, bool& cut) {
  // Set first so that each early return, and a cell held in the row, reports an uncut value.
  cut = false;
  if (exceeded_) return std::nullopt;
  bool in_row = false;
  auto cell = raw_cell(table, matrix, row_id, id, in_row);
  // Bytes held in the row are the value itself and are returned without applying the limit;
  // otherwise the cell holds only an id, which is resolved below.
  if (!cell || in_row) return cell;
  const auto hnid = hnid_of(*cell);
  if (!hnid) return std::nullopt;
  cut_ = false;
  auto value = ltp::resolve_heap_or_node_id(*hnid, table.heap_on_node, table.subnodes, data(limit));
  cut = cut_;
  cut_ = false;
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<std::vector<std::uint8_t>> MessageReads::cell(const ltp::TableContext& table,
                                                            const ltp::TableContextMatrix& matrix,
                                                            std::uint32_t row_id, ltp::PropertyId id) {
  bool cut = false;
  return cell_bytes(table, matrix, row_id, id, UINT64_MAX, cut);
}

std::optional<std::string> MessageReads::text_cell(const ltp::TableContext& table,
                                                   const ltp::TableContextMatrix& matrix, std::uint32_t row_id,
                                                   ltp::PropertyId id) {
  bool cut = false;
  auto cell = cell_bytes(table, matrix, row_id, id, limits_.text_bytes, cut);
  if (!cell) return std::nullopt;
  return utf16_prefix(*cell, cut, limits_.text_bytes);
}

}  // namespace velmor::file_format::pst::utf8::messaging
