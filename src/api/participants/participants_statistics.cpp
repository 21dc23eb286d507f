#include "api/participants/participants_statistics.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/parallel_sort.h>
#include <oneapi/tbb/task_arena.h>

#include "api/message_summaries/message_summaries.hpp"
#include "api/view_rebuild.hpp"

namespace velmor::api::participants {

namespace {

using message_summaries::NameId;
using message_summaries::PstMessageSummaries;

// Messages per task, and so between two looks at whether the rebuild is superseded.
constexpr std::size_t kMessagesPerTask = 4096;
// Senders or recipients per task when the counts become maps by name.
constexpr std::size_t kNamesPerTask = 64;

// (high id << 32 | low id): a pair of name ids of one PST.
std::uint64_t pair_key(NameId high, NameId low) { return std::uint64_t{high} << 32 | low; }
NameId high_id(std::uint64_t key) { return static_cast<NameId>(key >> 32); }
NameId low_id(std::uint64_t key) { return static_cast<NameId>(key); }

// What one thread of the pool counted of one PST, by the names' ids within that PST. No hashing while counting:
// each counted message appends one key per distinct recipient; the keys are sorted and counted at the end.
struct ThreadCounts {
  std::vector<std::uint64_t> sent;  // by sender name id
  std::vector<std::uint64_t> keys;  // (sender id, recipient id), once per message and distinct recipient
  std::vector<NameId> names;        // scratch: one message's distinct recipient ids
};

// One PST's counts: the messages of each sender id, and each pair of ids with its messages, sorted by sender
// then recipient (`by_sender`) and by recipient then sender (`by_recipient`, keys turned around). Counters are
// 64-bit here; adding them to the 32-bit counters of the result wraps them as counting one by one would.
struct PstCounts {
  std::vector<std::uint64_t> sent;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> by_sender;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> by_recipient;
};

// Counts one message: its sender once, each distinct recipient name once.
void count_message(const PstMessageSummaries& summaries, const message_summaries::MessageSummary& m, ThreadCounts& out) {
  if (!m.is_email) return;
  if (m.sender_name == message_summaries::kNoName) return;
  const NameId sender = m.sender_name;
  if (out.sent.size() <= sender) out.sent.resize(summaries.name_count());
  ++out.sent[sender];
  const auto recipients = summaries.recipient_names(m);
  if (recipients.empty()) return;
  out.names.assign(recipients.begin(), recipients.end());
  std::sort(out.names.begin(), out.names.end());
  out.names.erase(std::unique(out.names.begin(), out.names.end()), out.names.end());
  for (const NameId r : out.names) out.keys.push_back(pair_key(sender, r));
}

// Sorted keys to (key, how many times it stands).
std::vector<std::pair<std::uint64_t, std::uint64_t>> runs_of(std::vector<std::uint64_t>& keys) {
  tbb::parallel_sort(keys.begin(), keys.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t j = i + 1;
    while (j < keys.size() && keys[j] == keys[i]) ++j;
    out.emplace_back(keys[i], j - i);
    i = j;
  }
  return out;
}

// Counts one PST's messages on the pool; none when the rebuild was superseded meanwhile.
std::optional<PstCounts> count_pst(const ViewRebuildInput::Pst& pst, const std::function<bool()>& superseded) {
  const PstMessageSummaries& summaries = *pst.summaries;
  tbb::enumerable_thread_specific<ThreadCounts> per_thread;
  std::atomic<bool> stopped = false;
  PstCounts out;
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pst.message_nids.size(), kMessagesPerTask),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        if (stopped.load(std::memory_order_relaxed)) return;
                        if (superseded()) {
                          stopped = true;
                          return;
                        }
                        ThreadCounts& counts = per_thread.local();
                        for (std::size_t i = range.begin(); i != range.end(); ++i) {
                          if (const auto* m = summaries.find(pst.message_nids[i])) count_message(summaries, *m, counts);
                        }
                      });
    if (stopped) return;
    std::size_t total = 0;
    for (const auto& counts : per_thread) {
      if (out.sent.size() < counts.sent.size()) out.sent.resize(counts.sent.size());
      for (std::size_t i = 0; i < counts.sent.size(); ++i) out.sent[i] += counts.sent[i];
      total += counts.keys.size();
    }
    std::vector<std::uint64_t> keys;
    keys.reserve(total);
    for (auto& counts : per_thread) {
      keys.insert(keys.end(), counts.keys.begin(), counts.keys.end());
      counts.keys = {};
    }
    std::vector<std::uint64_t> turned(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) turned[i] = pair_key(low_id(keys[i]), high_id(keys[i]));
    tbb::parallel_invoke([&] { out.by_sender = runs_of(keys); }, [&] { out.by_recipient = runs_of(turned); });
  });
  if (stopped) return std::nullopt;
  return out;
}

// The first index of each run of equal high ids in `runs`, and runs.size() last.
std::vector<std::size_t> groups_of(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& runs) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i == 0 || high_id(runs[i].first) != high_id(runs[i - 1].first)) starts.push_back(i);
  }
  starts.push_back(runs.size());
  return starts;
}

// Adds one PST's counts to the result, by name. The entries of each map are made one after another; their
// inner maps, one per name, are then filled in parallel.
void add_pst_counts(const PstMessageSummaries& summaries, const PstCounts& counts, SendersAndRecipients& out) {
  const auto wrap = [](std::uint64_t n) { return static_cast<std::uint32_t>(n); };
  const auto name = [&](NameId id) { return std::string(summaries.name(id)); };
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_invoke(
        [&] {
          std::vector<Sender*> sender_of(counts.sent.size(), nullptr);
          for (std::size_t id = 0; id < counts.sent.size(); ++id) {
            if (counts.sent[id] == 0) continue;
            Sender& s = out.senders[name(static_cast<NameId>(id))];
            s.count += wrap(counts.sent[id]);
            sender_of[id] = &s;
          }
          const auto& runs = counts.by_sender;
          const auto groups = groups_of(runs);
          tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups.size() - 1, kNamesPerTask),
                            [&](const tbb::blocked_range<std::size_t>& range) {
                              for (std::size_t g = range.begin(); g != range.end(); ++g) {
                                // A pair's sender has sent that message, so it has its entry.
                                Sender& s = *sender_of[high_id(runs[groups[g]].first)];
                                s.recipients.reserve(s.recipients.size() + groups[g + 1] - groups[g]);
                                for (std::size_t i = groups[g]; i < groups[g + 1]; ++i) {
                                  s.recipients[name(low_id(runs[i].first))] += wrap(runs[i].second);
                                }
                              }
                            });
        },
        [&] {
          const auto& runs = counts.by_recipient;
          const auto groups = groups_of(runs);
          std::vector<Recipient*> recipient_of(groups.size() - 1);
          for (std::size_t g = 0; g + 1 < groups.size(); ++g) {
            recipient_of[g] = &out.recipients[name(high_id(runs[groups[g]].first))];
          }
          tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups.size() - 1, kNamesPerTask),
                            [&](const tbb::blocked_range<std::size_t>& range) {
                              for (std::size_t g = range.begin(); g != range.end(); ++g) {
                                Recipient& r = *recipient_of[g];
                                r.senders.reserve(r.senders.size() + groups[g + 1] - groups[g]);
                                for (std::size_t i = groups[g]; i < groups[g + 1]; ++i) {
                                  r.count += wrap(runs[i].second);
                                  r.senders[name(low_id(runs[i].first))] += wrap(runs[i].second);
                                }
                              }
                            });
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

void SendersAndRecipients::clear_in_parallel() {
  std::vector<std::unordered_map<std::string, std::uint32_t>*> inner;
  inner.reserve(senders.size() + recipients.size());
  for (auto& [name, sender] : senders) inner.push_back(&sender.recipients);
  for (auto& [name, recipient] : recipients) inner.push_back(&recipient.senders);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, inner.size(), kNamesPerTask),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t i = range.begin(); i != range.end(); ++i) std::unordered_map<std::string, std::uint32_t>().swap(*inner[i]);
                      });
  });
  senders.clear();
  recipients.clear();
}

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
