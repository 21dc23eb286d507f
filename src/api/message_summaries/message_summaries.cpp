/*
 * Reads the messages and folders of a PST once and keeps a compact, searchable record of each.
 * Tasks read messages in parallel into MessageFields, a Builder packs these into shared text,
 * recipient and name stores, and finish() sorts the records and lays the names out in one string.
 * The accessors then resolve a record's offsets and name ids against the same PstMessageSummaries
 * it came from, so a record means nothing without its owner. The sub-state holds one such object
 * per PST through a shared pointer and drops it when the PST is removed.
 */
#include "api/message_summaries/message_summaries.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "api/pst_read_log.hpp"
#include "api/place.hpp"
#include "api/server_event.hpp"
#include "file_format/pst/utf8/messaging/folder.hpp"
#include "file_format/pst/utf8/messaging/message.hpp"

namespace velmor::api::message_summaries {

namespace {

// A FILETIME counts steps of 100 ns from the start of 1601, while NaiveDateTime counts seconds
// from 1970; these two constants convert between them.
constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
// 10000-01-01T00:00:00 UTC in ticks: from here on the RFC 3339 text of a time begins with "+".
constexpr std::uint64_t kYear10000Ticks = (253'402'300'800ULL + kSecondsFrom1601To1970) * kTicksPerSecond;

// The stored FILETIME a delivery time was converted from (the conversion keeps every tick).
std::uint64_t ticks_of(const NaiveDateTime& time) {
  // The offset is added before the cast because times before 1970 have negative Unix seconds. Unix
  // second 0 with 500 ns gives 116444736000000000 + 5 ticks.
  return static_cast<std::uint64_t>(time.unix_seconds + kSecondsFrom1601To1970) * kTicksPerSecond +
         time.nanosecond / 100;
}

// Messages read per task: enough to keep the pool busy, few enough that a task's texts stay small.
constexpr std::size_t kMessagesPerTask = 256;

}  // namespace

MessageFields message_fields(const file_format::pst::utf8::messaging::NormalMessage& message, NodeId nid,
                             std::optional<std::string> preview) {
  MessageFields out;
  out.nid = nid;
  out.message_class = message.message_class;
  out.subject = message.subject;
  out.sender_name = message.sender_name;
  const auto names = message.recipient_names();
  out.recipient_names.reserve(names.size());
  for (const auto name : names) out.recipient_names.emplace_back(name);
  out.delivery_time = message.message_delivery_time;
  out.preview = std::move(preview);
  return out;
}

// --- one PST's summaries ---

NameId PstMessageSummaries::Builder::intern(std::string_view name) {
  // Ids are handed out from 0 without gaps, in the order names are first seen; finish() relies on
  // this when it uses them as indexes.
  if (const auto it = ids_.find(name); it != ids_.end()) return it->second;
  return ids_.emplace(std::string(name), static_cast<NameId>(ids_.size())).first->second;
}

// Takes no lock itself, so concurrent callers must take turns, as build() does with its mutex.
void PstMessageSummaries::Builder::add_message(const MessageFields& fields) {
  MessageSummary m;
  m.nid = fields.nid;
  // A text of 4 GiB or more is not kept (no mail program writes one; it would not fit a property anyway).
  const auto size_of = [](const std::optional<std::string>& text) {
    // kNoText marks a missing text and also one too long for the 32-bit size; an empty text keeps
    // size 0.
    return text && text->size() < kNoText ? static_cast<std::uint32_t>(text->size()) : kNoText;
  };
  m.subject_size = size_of(fields.subject);
  // A long subject is stored once among the names, however many messages repeat it. From here on
  // subject_size holds its name id and no longer a length, which subject_is_name tells readers.
  if (m.subject_size != kNoText && m.subject_size > kInternedSubjectBytes) {
    m.subject_is_name = true;
    m.subject_size = intern(*fields.subject);
  }
  m.preview_size = size_of(fields.preview);
  // An interned subject takes no room in texts_, so the preview then starts right at text_offset.
  const std::size_t subject_bytes = m.subject_size == kNoText || m.subject_is_name ? 0 : m.subject_size;
  const std::size_t preview_bytes = m.preview_size == kNoText ? 0 : m.preview_size;
  // Subject and preview share one run, subject first: sizes 5 and 20 take 25 bytes, with the
  // preview at offset 5. The checks for 0 below also keep a missing text from being dereferenced.
  char* text = texts_.extend(subject_bytes + preview_bytes, m.text_offset);
  if (subject_bytes != 0) std::memcpy(text, fields.subject->data(), subject_bytes);
  if (preview_bytes != 0) std::memcpy(text + subject_bytes, fields.preview->data(), preview_bytes);

  m.recipient_count = static_cast<std::uint32_t>(fields.recipient_names.size());
  // The pointer stays good through the loop because intern() adds to ids_ and never to
  // recipients_.
  NameId* recipients = recipients_.extend(fields.recipient_names.size(), m.recipient_offset);
  for (const auto& name : fields.recipient_names) *recipients++ = intern(name);
  if (fields.message_class) m.message_class = intern(*fields.message_class);
  m.is_email = file_format::pst::utf8::messaging::is_email_class(fields.message_class);
  if (fields.sender_name) m.sender_name = intern(*fields.sender_name);
  // The flag is needed because 0 is itself a possible tick count.
  if (fields.delivery_time) {
    m.has_delivery_time = true;
    m.delivery_ticks = ticks_of(*fields.delivery_time);
  }
  messages_.push_back(m);
}

void PstMessageSummaries::Builder::add_folder(NodeId nid, const std::optional<std::string>& display_name) {
  folders_.emplace_back(nid, display_name ? intern(*display_name) : kNoName);
}

// Callable only on an rvalue, since it moves the stores out and leaves the builder used up.
PstMessageSummaries PstMessageSummaries::Builder::finish() && {
  PstMessageSummaries out;
  // Added in the order of their node ids, or nearly, by the ingest.
  const auto by_nid = [](const MessageSummary& a, const MessageSummary& b) { return a.nid.value < b.nid.value; };
  // find() searches by halves, so the order by node id is required; the check spares a sort when
  // the records already arrive in order.
  if (!std::is_sorted(messages_.begin(), messages_.end(), by_nid)) std::sort(messages_.begin(), messages_.end(), by_nid);
  out.messages_ = std::move(messages_);
  // Copied to its size only when much of it is unused (messages that did not read, or no reserve): the copy
  // is another write of every record into fresh memory.
  if (out.messages_.capacity() - out.messages_.size() > out.messages_.size() / 8) out.messages_.shrink_to_fit();
  out.texts_ = std::move(texts_);
  out.texts_.trim();
  out.recipients_ = std::move(recipients_);
  out.recipients_.trim();

  // Names one after another, in the order of their ids.
  std::vector<const std::string*> by_id(ids_.size());
  std::size_t bytes = 0;
  for (const auto& [name, id] : ids_) {
    // Points at the map's own keys, so ids_ must not be cleared until the names have been copied
    // below.
    by_id[id] = &name;
    bytes += name.size();
  }
  out.names_.reserve(bytes);
  out.name_offsets_.reserve(by_id.size() + 1);
  for (const auto* name : by_id) {
    out.name_offsets_.push_back(out.names_.size());
    out.names_ += *name;
  }
  // The extra end offset gives the last name a length like the others: "ab" and "c" are stored as
  // "abc" with offsets 0, 2, 3.
  out.name_offsets_.push_back(out.names_.size());
  ids_.clear();

  // folder_display_name() needs this order for its binary search.
  std::sort(folders_.begin(), folders_.end(), [](const auto& a, const auto& b) { return a.first.value < b.first.value; });
  out.folders_ = std::move(folders_);
  out.folders_.shrink_to_fit();
  return out;
}

PstMessageSummaries PstMessageSummaries::build(const file_format::pst::Pst& pst, std::span<const NodeId> message_nids,
                                               std::span<const NodeId> folder_nids) {
  // Sorted and freed of duplicates, so each message is read once and has a single record.
  std::vector<NodeId> nids(message_nids.begin(), message_nids.end());
  std::sort(nids.begin(), nids.end(), [](NodeId a, NodeId b) { return a.value < b.value; });
  nids.erase(std::unique(nids.begin(), nids.end(), [](NodeId a, NodeId b) { return a.value == b.value; }), nids.end());

  Builder builder;
  builder.reserve(nids.size());
  std::mutex builder_mutex;
  std::vector<std::optional<std::string>> folder_names(folder_nids.size());
  // Without isolation, a thread waiting for these loops could pick up an unrelated outer task,
  // which might need a lock that the caller holds.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nids.size(), kMessagesPerTask),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        // Reading goes on without the lock; the mutex is taken once per range,
                        // just to add what was read.
                        std::vector<MessageFields> read;
                        read.reserve(range.size());
                        for (std::size_t i = range.begin(); i != range.end(); ++i) {
                          auto message = pst.read_normal_message(nids[i]);
                          if (message) {
                            read.push_back(message_fields(
                                *message, nids[i], body_or_log(pst, nids[i], "preview", pst.get_message_preview(*message))));
                          } else {
                            log_unreadable_message(pst, nids[i], message.error());
                          }
                        }
                        // Ranges finish in varying order, so the records can arrive unsorted and
                        // name ids can differ between runs. finish() restores the order of the
                        // records.
                        std::lock_guard lock(builder_mutex);
                        for (const auto& fields : read) builder.add_message(fields);
                      });
    // Each step writes only its own slot, so no lock is needed. A folder that does not read leaves
    // its slot empty and is still added, without a name.
    tbb::parallel_for(std::size_t{0}, folder_nids.size(), [&](std::size_t i) {
      auto folder = pst.read_normal_folder(folder_nids[i]);
      if (folder) {
        folder_names[i] = std::move(folder->display_name);
      } else {
        log_unreadable_folder(pst, folder_nids[i], folder.error());
      }
    });
  });
  for (std::size_t i = 0; i < folder_nids.size(); ++i) builder.add_folder(folder_nids[i], folder_names[i]);
  return std::move(builder).finish();
}

// Null for a node id that was not asked for or whose message did not read. The pointer leads into
// messages_ and lives no longer than this object.
const MessageSummary* PstMessageSummaries::find(NodeId nid) const {
  const auto it = std::lower_bound(messages_.begin(), messages_.end(), nid.value,
                                   [](const MessageSummary& m, std::uint32_t value) { return m.nid.value < value; });
  return it != messages_.end() && it->nid.value == nid.value ? &*it : nullptr;
}

std::optional<std::string_view> PstMessageSummaries::name_or_none(NameId id) const {
  if (id == kNoName) return std::nullopt;
  return name(id);
}

std::string_view PstMessageSummaries::name(NameId id) const {
  // An id outside the table gives an empty view, whereas name_or_none() reports kNoName as no name
  // at all.
  if (id >= name_count()) return {};
  return std::string_view(names_).substr(name_offsets_[id], name_offsets_[id + 1] - name_offsets_[id]);
}

std::optional<std::string_view> PstMessageSummaries::subject(const MessageSummary& m) const {
  if (m.subject_size == kNoText) return std::nullopt;
  // For an interned subject this field is a name id, so the flag must be tested before the field
  // is used as a length.
  if (m.subject_is_name) return name(m.subject_size);
  const auto run = texts_.run(m.text_offset, m.subject_size);
  return std::string_view(run.data(), run.size());
}

std::optional<std::string_view> PstMessageSummaries::preview(const MessageSummary& m) const {
  if (m.preview_size == kNoText) return std::nullopt;
  // Must match the layout written by add_message(): only a subject stored in the run comes before
  // the preview.
  const std::size_t subject_bytes = m.subject_size == kNoText || m.subject_is_name ? 0 : m.subject_size;
  const auto run = texts_.run(m.text_offset, subject_bytes + m.preview_size).subspan(subject_bytes);
  return std::string_view(run.data(), run.size());
}

std::span<const NameId> PstMessageSummaries::recipient_names(const MessageSummary& m) const {
  return recipients_.run(m.recipient_offset, m.recipient_count);
}

std::optional<NaiveDateTime> PstMessageSummaries::delivery_time(const MessageSummary& m) const {
  if (!m.has_delivery_time) return std::nullopt;
  // Rebuilds the eight little-endian bytes of the FILETIME, lowest byte first, so that the PST
  // reader's own conversion yields the time.
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(m.delivery_ticks >> (8 * k));
  return file_format::pst::utf8::messaging::data_to_naive_date_time(bytes);
}


std::optional<std::string_view> PstMessageSummaries::folder_display_name(NodeId nid) const {
  const auto it = std::lower_bound(folders_.begin(), folders_.end(), nid.value,
                                   [](const auto& entry, std::uint32_t value) { return entry.first.value < value; });
  // An unknown folder and one without a name both give nullopt.
  if (it == folders_.end() || it->first.value != nid.value) return std::nullopt;
  return name_or_none(it->second);
}

// Counts capacities and not sizes, so reserved but unused room is included.
std::size_t PstMessageSummaries::memory_bytes() const {
  return sizeof(*this) + messages_.capacity() * sizeof(MessageSummary) + texts_.capacity_bytes() +
         recipients_.capacity_bytes() + names_.capacity() +
         name_offsets_.capacity() * sizeof(std::uint64_t) + folders_.capacity() * sizeof(folders_[0]);
}

// Orders from latest to earliest, with messages without a time last. Two of those compare false
// both ways, as a sort needs.
bool delivered_later_as_text(const MessageSummary& a, const MessageSummary& b) {
  if (!a.has_delivery_time) return false;
  if (!b.has_delivery_time) return true;
  // Texts of years past 9999 begin with "+", below every digit; otherwise the texts' byte order is time order.
  const bool a_digits = a.delivery_ticks < kYear10000Ticks;
  const bool b_digits = b.delivery_ticks < kYear10000Ticks;
  // Descending text order puts digits before "+", so a time in 2020 counts as later than one in
  // the year 10000.
  if (a_digits != b_digits) return a_digits;
  return a.delivery_ticks > b.delivery_ticks;
}

// --- the sub-state ---

std::shared_ptr<const PstMessageSummaries> MessageSummaries::find(const Uuid& pst_uuid) const {
  // The returned copy shares ownership, so a reader can go on using the summaries after the PST's
  // entry is erased.
  const auto it = psts.find(pst_uuid);
  return it == psts.end() ? nullptr : it->second;
}

void MessageSummaries::on_server_event(const RootContext& context, const ServerEvent& event) {
  const auto* removed = std::get_if<ServerEvent::PstFileHasBeenRemoved>(&event.value);
  if (removed == nullptr) return;
  std::shared_ptr<const PstMessageSummaries> dropped;  // freed after the lock is released
  // Declared after `dropped` and so destroyed before it; the other way round, the summaries would
  // be freed with the lock still held.
  auto place = write_place<MessageSummariesPlace>(context.root);
  auto& own = place->message_summaries;
  if (const auto it = own.psts.find(removed->pst_uuid); it != own.psts.end()) {
    dropped = std::move(it->second);
    own.psts.erase(it);
  }
}

}  // namespace velmor::api::message_summaries
