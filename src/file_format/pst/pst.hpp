// The handle of one opened source PST: its path, validated header and both B-trees in memory. Copies share
// the header and the maps; the handle holds no open file, and every read opens the file again by path.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "file_format/pst/pst_error.hpp"
#include "file_format/pst/reading_head.hpp"
#include "file_format/pst/utf8/ndb/header.hpp"
#include "file_format/pst/utf8/ndb/node.hpp"
#include "file_format/pst/utf8/ndb/page.hpp"

namespace velmor::file_format::pst {

namespace utf8::messaging {
struct NormalFolder;
class NormalMessage;
struct Attachment;
}

class Pst {
 public:
  // Opens the file read-only, validates its header and loads every leaf entry of the node and block
  // B-trees (of two entries with the same key the later one in walk order stays). Errors: fileNotFound,
  // failedToReadHeader, failedToReadNodeBTree, failedToReadBlockBTree, each carrying the NdbError.
  static PstResult<Pst> open(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }
  const utf8::ndb::Header& header() const { return *header_; }
  const utf8::ndb::NodeBTree& node_btree() const { return *node_btree_; }
  const utf8::ndb::BlockBTree& block_btree() const { return *block_btree_; }

  // A new reading head over the file, for one read operation; fileNotFound when it does not open.
  PstResult<ReadingHead> open_reader() const;

  // Reads a top-level node through `reader` with this PST's block map and crypt method; nullopt when the
  // node B-tree has no such node.
  std::optional<utf8::ndb::NdbResult<utf8::ndb::Node>> read_node(ReadingHead& reader, utf8::ndb::NodeId nid) const;

  // The folder of that node id (defined with the folder record). Errors: fileNotFound, danglingFolderId,
  // failedToReadFolder.
  PstResult<utf8::messaging::NormalFolder> read_normal_folder(utf8::ndb::NodeId id) const;

  // The message of that node id, with its attachment list (defined with the message record). Errors:
  // fileNotFound, danglingMessageId, failedToReadMessage.
  PstResult<utf8::messaging::NormalMessage> read_normal_message(utf8::ndb::NodeId id) const;
  // The bodies and the preview of a message read from this PST; absent when the file no longer opens or
  // the message has no such body.
  std::optional<std::string> get_message_plain_text_body(const utf8::messaging::NormalMessage& message) const;
  std::optional<std::string> get_message_html_body(const utf8::messaging::NormalMessage& message) const;
  std::optional<std::string> get_message_normalized_body(const utf8::messaging::NormalMessage& message) const;
  // At most kMessagePreviewLimit characters of the normalized body, then "...".
  std::optional<std::string> get_message_preview(const utf8::messaging::NormalMessage& message) const;
  static constexpr std::size_t kMessagePreviewLimit = 100;
  // One attachment of a message, with its data. Errors: fileNotFound, danglingMessageId,
  // failedToReadMessage, failedToReadAttachment.
  PstResult<utf8::messaging::Attachment> read_attachment(utf8::ndb::NodeId message_id,
                                                         std::uint32_t attachment_id) const;

 private:
  Pst() = default;

  std::filesystem::path path_;
  std::shared_ptr<const utf8::ndb::Header> header_;
  std::shared_ptr<const utf8::ndb::NodeBTree> node_btree_;
  std::shared_ptr<const utf8::ndb::BlockBTree> block_btree_;
};

}  // namespace velmor::file_format::pst
