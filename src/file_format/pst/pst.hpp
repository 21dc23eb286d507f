// The handle of one opened source PST: a thin handle on one shared, immutable node database (the file,
// opened once and read by position, or bytes in memory; the validated header; both B-trees as maps). Copies
// share it; every read goes through it, from any thread, and nothing reopens the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file_format/pst/pst_error.hpp"
#include "file_format/pst/reading_head.hpp"
#include "file_format/pst/utf8/messaging_error.hpp"
#include "file_format/pst/utf8/ndb/header.hpp"
#include "file_format/pst/utf8/ndb/node.hpp"
#include "file_format/pst/utf8/ndb/node_database.hpp"
#include "file_format/pst/utf8/ndb/page.hpp"

namespace velmor::file_format::pst {

namespace utf8::messaging {
struct NormalFolder;
class NormalMessage;
struct Attachment;
}

// A body or preview: absent (nullopt) when the message has none, an error when it cannot be read.
using BodyResult = utf8::messaging::MessagingResult<std::optional<std::string>>;

class Pst {
 public:
  // Opens the file read-only (once: the handle keeps it open), validates its header and loads every leaf
  // entry of the node and block B-trees (of two entries with the same key the later one in walk order
  // stays). Errors: fileNotFound (also for a folder, pipe, socket or device), tooManyOpenFiles (no file
  // descriptor left), failedToReadHeader, failedToReadNodeBTree, failedToReadBlockBTree, each carrying the
  // NdbError.
  static PstResult<Pst> open(std::filesystem::path path);
  // The same over the bytes of a PST held in memory (path() is empty); every error but fileNotFound and tooManyOpenFiles.
  static PstResult<Pst> open_memory(std::vector<std::uint8_t> bytes);

  const std::filesystem::path& path() const { return state_->path; }
  const utf8::ndb::NodeDatabase& database() const { return state_->database; }
  const utf8::ndb::Header& header() const { return database().header(); }
  const utf8::ndb::NodeBTree& node_btree() const { return database().node_btree(); }
  const utf8::ndb::BlockBTree& block_btree() const { return database().block_btree(); }

  // A reading head of its own over the opened file or memory, for parsing at arbitrary positions (nothing
  // is opened: it cannot fail).
  PstResult<ReadingHead> open_reader() const { return database().reader(); }

  // Reads a top-level node through `reader` with this PST's block map and crypt method; nullopt when the
  // node B-tree has no such node.
  std::optional<utf8::ndb::NdbResult<utf8::ndb::Node>> read_node(ReadingHead& reader, utf8::ndb::NodeId nid) const;

  // The folder of that node id (defined with the folder record). Errors: danglingFolderId,
  // failedToReadFolder (its cause the messaging error).
  PstResult<utf8::messaging::NormalFolder> read_normal_folder(utf8::ndb::NodeId id) const;

  // The message of that node id, with its attachment list (defined with the message record). Errors:
  // danglingMessageId, failedToReadMessage (its cause the messaging error).
  PstResult<utf8::messaging::NormalMessage> read_normal_message(utf8::ndb::NodeId id) const;
  // The same read as NormalMessage::read_listing does it: only what lists and the word index take.
  PstResult<utf8::messaging::NormalMessage> read_message_listing(utf8::ndb::NodeId id) const;
  // The bodies and the preview of a message read from this PST.
  BodyResult get_message_plain_text_body(const utf8::messaging::NormalMessage& message) const;
  BodyResult get_message_html_body(const utf8::messaging::NormalMessage& message) const;
  BodyResult get_message_normalized_body(const utf8::messaging::NormalMessage& message) const;
  // At most kMessagePreviewLimit characters of the normalized body, then "...".
  BodyResult get_message_preview(const utf8::messaging::NormalMessage& message) const;
  static constexpr std::size_t kMessagePreviewLimit = 100;
  // One attachment of a message, with its data. Errors: danglingMessageId, failedToReadMessage,
  // failedToReadAttachment (its cause the messaging error).
  PstResult<utf8::messaging::Attachment> read_attachment(utf8::ndb::NodeId message_id,
                                                         std::uint32_t attachment_id) const;
  // The same from a message already read from this PST (failedToReadAttachment only).
  PstResult<utf8::messaging::Attachment> read_attachment(const utf8::messaging::NormalMessage& message,
                                                         std::uint32_t attachment_id) const;

 private:
  struct State {
    std::filesystem::path path;
    utf8::ndb::NodeDatabase database;
  };
  explicit Pst(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  static PstResult<Pst> open_source(std::shared_ptr<const ByteSource> source, std::filesystem::path path);

  std::shared_ptr<const State> state_;
};

}  // namespace velmor::file_format::pst
