#include "api/participants/participants_statistics.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/task_arena.h>

#include "api/message_summaries/message_summaries.hpp"
#include "api/view_rebuild.hpp"

namespace velmor::api::participants {

namespace {

using message_summaries::NameId;
using message_summaries::PstMessageSummaries;

// Messages per task, and so between two looks at whether the rebuild is superseded.
constexpr std::size_t kMessagesPerTask = 4096;

// What one thread of the pool counted of one PST, by the names' ids within that PST. The counters are 64-bit
// here; adding them to the 32-bit counters of the result wraps them as counting one by one would.
struct PstCounts {
  std::vector<std::uint64_t> sent;                        // by sender name id
  std::unordered_map<std::uint64_t, std::uint64_t> pairs;  // (sender id << 32 | recipient id) -> messages
  std::vector<NameId> names;                              // scratch: one message's distinct recipient ids

  void merge(PstCounts&& other) {
    if (sent.size() < other.sent.size()) sent.resize(other.sent.size());
    for (std::size_t i = 0; i < other.sent.size(); ++i) sent[i] += other.sent[i];
    if (pairs.empty()) {
      pairs = std::move(other.pairs);
      return;
    }
    for (const auto& [key, count] : other.pairs) pairs[key] += count;
  }
};

// Counts one message: its sender once, each distinct recipient name once.
void count_message(const PstMessageSummaries& summaries, const message_summaries::MessageSummary& m, PstCounts& out) {
  if (!is_email_class(summaries.message_class(m))) return;
  if (m.sender_name == message_summaries::kNoName) return;
  const NameId sender = m.sender_name;
  if (out.sent.size() <= sender) out.sent.resize(summaries.name_count());
  ++out.sent[sender];
  const auto recipients = summaries.recipient_names(m);
  if (recipients.empty()) return;
  out.names.assign(recipients.begin(), recipients.end());
  std::sort(out.names.begin(), out.names.end());
  out.names.erase(std::unique(out.names.begin(), out.names.end()), out.names.end());
  const std::uint64_t high = std::uint64_t{sender} << 32;
  for (const NameId r : out.names) ++out.pairs[high | r];
}

// Counts one PST's messages on the pool; none when the rebuild was superseded meanwhile.
std::optional<PstCounts> count_pst(const ViewRebuildInput::Pst& pst, const std::function<bool()>& superseded) {
  const PstMessageSummaries& summaries = *pst.summaries;
  tbb::enumerable_thread_specific<PstCounts> per_thread;
  std::atomic<bool> stopped = false;
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pst.message_nids.size(), kMessagesPerTask),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        if (stopped.load(std::memory_order_relaxed)) return;
                        if (superseded()) {
                          stopped = true;
                          return;
                        }
                        PstCounts& counts = per_thread.local();
                        for (std::size_t i = range.begin(); i != range.end(); ++i) {
                          if (const auto* m = summaries.find(pst.message_nids[i])) count_message(summaries, *m, counts);
                        }
                      });
  });
  if (stopped) return std::nullopt;
  PstCounts total;
  for (auto& counts : per_thread) total.merge(std::move(counts));
  return total;
}

// Adds one PST's counts to the result, by name.
void add_pst_counts(const PstMessageSummaries& summaries, const PstCounts& counts, SendersAndRecipients& out) {
  const auto wrap = [](std::uint64_t n) { return static_cast<std::uint32_t>(n); };
  // The two maps are independent: each is filled by a task of its own.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_invoke(
        [&] {
          std::vector<Sender*> by_id(counts.sent.size(), nullptr);
          for (std::size_t id = 0; id < counts.sent.size(); ++id) {
            if (counts.sent[id] == 0) continue;
            Sender& s = out.senders[std::string(summaries.name(static_cast<NameId>(id)))];
            s.count += wrap(counts.sent[id]);
            by_id[id] = &s;
          }
          for (const auto& [key, count] : counts.pairs) {
            Sender* s = by_id[key >> 32];  // a pair's sender has sent that message, so it has its entry
            s->recipients[std::string(summaries.name(static_cast<NameId>(key)))] += wrap(count);
          }
        },
        [&] {
          std::unordered_map<NameId, Recipient*> by_id;
          for (const auto& [key, count] : counts.pairs) {
            const auto r = static_cast<NameId>(key);
            auto [it, inserted] = by_id.try_emplace(r, nullptr);
            if (inserted) it->second = &out.recipients[std::string(summaries.name(r))];
            Recipient& recipient = *it->second;
            recipient.count += wrap(count);
            recipient.senders[std::string(summaries.name(static_cast<NameId>(key >> 32)))] += wrap(count);
          }
        });
  });
}

ParticipantsServerStatePenfriend& row_of(std::unordered_map<std::string, ParticipantsServerStatePenfriend>& rows,
                                         const std::string& name) {
  auto [it, inserted] = rows.try_emplace(name);
  if (inserted) it->second.name = name;
  return it->second;
}

std::vector<ParticipantsServerStatePenfriend> rows_in_order(
    std::unordered_map<std::string, ParticipantsServerStatePenfriend>&& rows, std::size_t keep) {
  std::vector<ParticipantsServerStatePenfriend> list;
  list.reserve(rows.size());
  for (auto& [name, row] : rows) list.push_back(std::move(row));
  if (keep < list.size()) {
    std::partial_sort(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(keep), list.end(), penfriend_order);
    list.resize(keep);
  } else {
    std::sort(list.begin(), list.end(), penfriend_order);
  }
  for (std::size_t i = 0; i < list.size(); ++i) list[i].index = i + 1;
  return list;
}

}  // namespace

bool penfriend_order(const ParticipantsServerStatePenfriend& a, const ParticipantsServerStatePenfriend& b) {
  const std::uint32_t sum_a = a.received_message_count + a.sent_message_count;
  const std::uint32_t sum_b = b.received_message_count + b.sent_message_count;
  if (sum_a != sum_b) return sum_a > sum_b;
  return a.name < b.name;  // std::string compares its bytes as unsigned char, a prefix first
}

std::optional<SendersAndRecipients> build_senders_and_recipients(const ViewRebuildInput& input,
                                                                 const std::function<bool()>& superseded) {
  SendersAndRecipients out;
  for (const auto& pst : input.psts) {
    auto counts = count_pst(pst, superseded);
    if (!counts) return std::nullopt;
    add_pst_counts(*pst.summaries, *counts, out);
  }
  return out;
}

AllParticipants build_all_participants(const SendersMap& senders, const RecipientsMap& recipients) {
  std::unordered_map<std::string, ParticipantsServerStatePenfriend> rows;
  rows.reserve(senders.size() + recipients.size());
  AllParticipants out;
  for (const auto& [name, sender] : senders) {
    row_of(rows, name).sent_message_count = sender.count;
    out.max_message_count = std::max(out.max_message_count, sender.count);
  }
  for (const auto& [name, recipient] : recipients) {
    row_of(rows, name).received_message_count = recipient.count;
    out.max_message_count = std::max(out.max_message_count, recipient.count);
  }
  out.list = rows_in_order(std::move(rows), SIZE_MAX);
  return out;
}

SelectedParticipant build_selected_participant(const SendersMap& senders, const RecipientsMap& recipients,
                                               std::string_view name) {
  SelectedParticipant out;
  out.participant.name = std::string(name);
  std::unordered_map<std::string, ParticipantsServerStatePenfriend> rows;
  if (const auto it = recipients.find(out.participant.name); it != recipients.end()) {
    out.participant.received_message_count = it->second.count;
    for (const auto& [sender, count] : it->second.senders) row_of(rows, sender).sent_message_count = count;
  }
  if (const auto it = senders.find(out.participant.name); it != senders.end()) {
    out.participant.sent_message_count = it->second.count;
    for (const auto& [recipient, count] : it->second.recipients) row_of(rows, recipient).received_message_count = count;
  }
  out.penfriends = rows_in_order(std::move(rows), kMaxPenfriends);
  return out;
}

}  // namespace velmor::api::participants
