// Message summaries: every message of a PST read once, when the PST is added, and kept in memory as what the
// inbox's message list and the views need of it: message class, subject, sender name, recipient names, delivery
// time and the body preview, plus every folder's display name. Folder visits and view rebuilds then read
// memory, not the file; only the selected message's card (bodies, attachments) is read from the file.
//
// One PST's summaries are built on the work pool while its source still shows loading, in the PST's one ingest
// pass (api/pst_ingest/), and are immutable afterwards: a reader copies the shared pointer under the root's read lock and reads without it.
//
// Memory: a summary is a small fixed record; its texts live in one character store per PST, and names
// (classes, senders, recipients, folder names, and subjects longer than kInternedSubjectBytes) are interned
// once per PST. The texts and the recipient lists are written once, into blocks that the finished summaries
// keep (util/run_blocks.hpp), and the records into an array made for the number of messages expected: the
// ingest writes each byte into fresh memory once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/root_context.hpp"
#include "file_format/pst/pst.hpp"
#include "file_format/pst/utf8/messaging/property_value_converters.hpp"
#include "file_format/pst/utf8/ndb/node_id.hpp"
#include "util/run_blocks.hpp"
#include "util/uuid.hpp"

namespace velmor::file_format::pst::utf8::messaging {
class NormalMessage;
}

namespace velmor::api::message_summaries {

using file_format::pst::utf8::messaging::NaiveDateTime;
using file_format::pst::utf8::ndb::NodeId;
using util::Uuid;

// An interned name of one PST's summaries.
using NameId = std::uint32_t;
inline constexpr NameId kNoName = UINT32_MAX;
inline constexpr std::uint32_t kNoText = UINT32_MAX;

// What one message is summarised to. Texts and names are kept by the PstMessageSummaries that holds it.
struct MessageSummary {
  std::uint64_t text_offset = 0;       // the subject's bytes, then the preview's, in the text store
  std::uint64_t recipient_offset = 0;  // the message's recipient names in the recipient store
  std::uint64_t delivery_ticks = 0;    // PidTagMessageDeliveryTime: 100 ns ticks since 1601, with has_delivery_time
  std::uint32_t subject_size = kNoText;  // the name id of the subject when subject_is_name
  std::uint32_t preview_size = kNoText;
  std::uint32_t recipient_count = 0;
  NameId message_class = kNoName;
  NameId sender_name = kNoName;
  NodeId nid;
  bool has_delivery_time = false;
  bool is_email = false;  // the class makes it an e-mail (messaging::is_email_class), decided when summarised
  bool subject_is_name = false;  // a long subject, interned with the names
};

// A subject longer than this is interned with the names, not kept per message: a file that names one long
// text as the subject of many messages holds it once (a subject is read to at most 32,768 UTF-16 units).
inline constexpr std::size_t kInternedSubjectBytes = 1024;

// One message as it was read, before it is summarised.
struct MessageFields {
  NodeId nid;
  std::optional<std::string> message_class;
  std::optional<std::string> subject;
  std::optional<std::string> sender_name;
  std::vector<std::string> recipient_names;  // display to, cc, bcc, in that order, repeats kept
  std::optional<NaiveDateTime> delivery_time;
  std::optional<std::string> preview;
};

// The fields of a message as read, with its preview (made by the caller from the normalized body).
MessageFields message_fields(const file_format::pst::utf8::messaging::NormalMessage& message, NodeId nid,
                             std::optional<std::string> preview);

// The summaries of one PST.
class PstMessageSummaries {
 public:
  // Reads every message of `message_nids` (a repeated id once) with Pst::read_normal_message and its
  // preview, and every folder of `folder_nids` for its display name, on the work pool; a message that
  // does not read is left out, a folder that does not read has no name. The waiting thread runs only tasks of
  // this build (isolated). The summaries alone, for the benchmarks; an added PST's summaries come from its
  // ingest (api/pst_ingest/), which reads each message once for its summary and its words.
  static PstMessageSummaries build(const file_format::pst::Pst& pst, std::span<const NodeId> message_nids,
                                   std::span<const NodeId> folder_nids);

  // The summary of a message, null when it was not read.
  const MessageSummary* find(NodeId nid) const;
  // Every summary, by ascending node id.
  std::span<const MessageSummary> messages() const { return messages_; }

  std::optional<std::string_view> message_class(const MessageSummary& m) const { return name_or_none(m.message_class); }
  std::optional<std::string_view> subject(const MessageSummary& m) const;
  std::optional<std::string_view> sender_name(const MessageSummary& m) const { return name_or_none(m.sender_name); }
  // The names of the display to, cc and bcc lists, in that order, a name as often as it is listed.
  std::span<const NameId> recipient_names(const MessageSummary& m) const;
  std::optional<NaiveDateTime> delivery_time(const MessageSummary& m) const;
  // At most 100 characters of the normalized body, then "..."; none without a body.
  std::optional<std::string_view> preview(const MessageSummary& m) const;

  std::string_view name(NameId id) const;
  std::size_t name_count() const { return name_offsets_.empty() ? 0 : name_offsets_.size() - 1; }

  // The display name of a folder; none when it was not read, has none, or is not one of this PST's folders.
  std::optional<std::string_view> folder_display_name(NodeId nid) const;

  // Bytes held (capacities, not sizes).
  std::size_t memory_bytes() const;

  // Collects read messages and folders into summaries; add in any order, one thread at a time.
  class Builder {
   public:
    // Room for `messages` summaries, made once: the number the caller is about to add.
    void reserve(std::size_t messages) { messages_.reserve(messages); }
    void add_message(const MessageFields& fields);
    void add_folder(NodeId nid, const std::optional<std::string>& display_name);
    PstMessageSummaries finish() &&;

   private:
    NameId intern(std::string_view name);

    std::vector<MessageSummary> messages_;
    util::RunBlocks<char> texts_;
    util::RunBlocks<NameId> recipients_;
    // Found by a view of the name: a name met again (most are) costs no string of its own.
    struct NameHash {
      using is_transparent = void;
      std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    std::unordered_map<std::string, NameId, NameHash, std::equal_to<>> ids_;
    std::vector<std::pair<NodeId, NameId>> folders_;
  };

 private:
  std::optional<std::string_view> name_or_none(NameId id) const;

  std::vector<MessageSummary> messages_;  // by ascending node id
  util::RunBlocks<char> texts_;
  util::RunBlocks<NameId> recipients_;
  std::string names_;                        // every interned name, one after another
  std::vector<std::uint64_t> name_offsets_;  // name i is names_[offset[i], offset[i + 1])
  std::vector<std::pair<NodeId, NameId>> folders_;  // by ascending node id
};

// Newest first in the byte order of the RFC 3339 UTC texts of the delivery times (rfc3339_utc), which is time
// order except that a year past 9999 ("+10000-...") sorts below every four-digit year; summaries without a
// delivery time come after every dated one. A strict weak order, for a stable sort.
bool delivered_later_as_text(const MessageSummary& a, const MessageSummary& b);

// The sub-state: the summaries of every loaded PST. They are made by the ingest (api/pst_ingest/) in the
// same pass as the PST's tree and search index, and stored with them.
struct MessageSummaries {
  std::unordered_map<Uuid, std::shared_ptr<const PstMessageSummaries>> psts;

  // PstFileHasBeenRemoved: drops the PST's summaries (freed with the root lock released). Other events:
  // nothing. No refresh.
  static void on_server_event(const RootContext& context, const ServerEvent& event);

  // The summaries of a PST, null when there are none; the caller holds the root lock.
  std::shared_ptr<const PstMessageSummaries> find(const Uuid& pst_uuid) const;
};

// What the summaries reach of the root state (api/place.hpp): their own map, which the ingest fills.
struct MessageSummariesPlace {
  using Inputs = std::tuple<>;
  MessageSummaries& message_summaries;
  static MessageSummariesPlace of(RootServerState& state);
};

}  // namespace velmor::api::message_summaries
