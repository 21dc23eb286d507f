// The reads of one message. A PST can name one data tree from many places (every message's subject, every
// row of an attachment table), and a sound reader must not pay for the tree each time it is named: every node,
// value and table cell that reading a message, its bodies or its attachment list takes passes through one
// MessageReads, which reads the texts of the lists only as far as they are used and charges every decoded byte
// against the message's budget.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "file_format/pst/utf8/ltp/property_context.hpp"
#include "file_format/pst/utf8/ltp/table_context.hpp"
#include "file_format/pst/utf8/messaging_error.hpp"
#include "file_format/pst/utf8/ndb/node_database.hpp"

namespace velmor::file_format::pst::utf8::messaging {

// The texts shown in the lists, the index and the card (subject, sender name, the display lists of To, Cc and
// Bcc, attachment names) are read no further than this many bytes of UTF-16: 32,768 code units, more than
// any mail program writes into one of them (a Windows path is at most 32,767 units; a display list of 200
// recipients is about 6,000). A longer value is cut there, never inside a surrogate pair.
inline constexpr std::uint64_t kTextReadLimit = 64 * 1024;
// The decoded bytes that one message may read: 1,024 texts cut at kTextReadLimit, that is 64 MiB, for its
// node, its property context, its values, its attachment table and its attachments' names, and its bodies.
// Attachment data opened on its own is not counted (it is read once, when asked for).
inline constexpr std::uint64_t kMessageReadBudget = 1024 * kTextReadLimit;

struct MessageReadLimits {
  std::uint64_t text_bytes = kTextReadLimit;  // even
  std::uint64_t message_bytes = kMessageReadBudget;
};

class MessageReads {
 public:
  // `used` is the message's count of decoded bytes read so far: it carries the budget from one read of the
  // message to the next (the message, then its bodies, then its attachment names).
  MessageReads(const ndb::NodeDatabase& db, MessageReadLimits limits, std::uint64_t& used)
      : db_(db), limits_(limits), used_(used) {}
  MessageReads(const MessageReads&) = delete;
  MessageReads& operator=(const MessageReads&) = delete;

  const ndb::NodeDatabase& db() const { return db_; }
  // True once a read would have passed the budget; every read after it fails.
  bool exceeded() const { return exceeded_; }

  // A node's property context, its data charged (subnode entries at 24 bytes each): ReadBudgetExceeded
  // past the budget, else as read_node_property_context.
  MessagingResult<ltp::PropertyContext> property_context(const ndb::NodeBTreeLeafEntry& entry);
  MessagingResult<ltp::PropertyContext> property_context(const ndb::SubnodeLeafEntry& entry);
  // A table context read from a subnode, its data charged as above.
  MessagingResult<ltp::TableContext> table_context(const ndb::SubnodeLeafEntry& entry);

  // A value read whole: nullopt when the context has no such property; ReadBudgetExceeded past the budget;
  // any other failure as Ltp.
  MessagingResult<std::optional<ltp::PropertyValue>> value(const ltp::PropertyContext& pc, ltp::PropertyId id);
  // A value read whole, a failure of any kind making it absent.
  std::optional<ltp::PropertyValue> value_or_none(const ltp::PropertyContext& pc, ltp::PropertyId id);
  // A text of the lists: at most text_bytes of its UTF-16, decoded; absent when missing, unreadable or not
  // UTF-16.
  std::optional<std::string> text(const ltp::PropertyContext& pc, ltp::PropertyId id);

  // The row matrix of a table, charged.
  MessagingResult<ltp::TableContextMatrix> matrix(const ltp::TableContext& table);
  // One cell of a row, read whole (for cells held in the row or small values).
  std::optional<std::vector<std::uint8_t>> cell(const ltp::TableContext& table, const ltp::TableContextMatrix& matrix,
                                                std::uint32_t row_id, ltp::PropertyId id);
  // A text cell, read as text does.
  std::optional<std::string> text_cell(const ltp::TableContext& table, const ltp::TableContextMatrix& matrix,
                                       std::uint32_t row_id, ltp::PropertyId id);

 private:
  // Data trees read at most `limit` bytes (a text's cut) and never past the budget; a tree longer than the
  // budget allows sets exceeded_ and fails.
  ltp::DataTreeReader data(std::uint64_t limit);
  MessagingResult<ndb::Node> node(std::uint64_t nid, std::optional<ndb::BlockBid> bid_data,
                                  std::optional<ndb::BlockBid> bid_sub);
  // A node read as `Context` (a property or table context), its data charged as node does.
  template <class Context>
  MessagingResult<Context> context(std::uint64_t nid, std::optional<ndb::BlockBid> bid_data,
                                   std::optional<ndb::BlockBid> bid_sub);
  // A cell's bytes: as held in the row, or its value read no further than `limit` (`cut` when it went on).
  std::optional<std::vector<std::uint8_t>> cell_bytes(const ltp::TableContext& table,
                                                      const ltp::TableContextMatrix& matrix, std::uint32_t row_id,
                                                      ltp::PropertyId id, std::uint64_t limit, bool& cut);
  std::uint64_t remaining() const { return used_ >= limits_.message_bytes ? 0 : limits_.message_bytes - used_; }
  MessagingError budget_error() const { return MessagingError::Kind::ReadBudgetExceeded; }

  const ndb::NodeDatabase& db_;
  MessageReadLimits limits_;
  std::uint64_t& used_;
  bool exceeded_ = false;
  bool cut_ = false;  // the last data tree read stopped at its limit
};

// UTF-16 bytes cut to at most `limit` bytes (`cut` when the value went on past them) and decoded: a cut
// value loses an odd trailing byte and a high surrogate whose pair was cut off.
std::optional<std::string> utf16_prefix(std::span<const std::uint8_t> bytes, bool cut, std::uint64_t limit);

}  // namespace velmor::file_format::pst::utf8::messaging
