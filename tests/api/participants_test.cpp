// The participants view: the counting of who wrote to whom from the message summaries (what counts, the pairs,
// the ranking and its ties, the maximum), the same counts from the pool's per-task maps as from a plain count,
// the penfriends of one participant, the page's window into the list, the actions, and rebuilds that overlap.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/message_summaries/message_summaries.hpp"
#include "api/participants/participants.hpp"
#include "api/participants/participants_statistics.hpp"
#include "api/root.hpp"
#include "api/server_event.hpp"
#include "api/view_rebuild.hpp"
#include "api/web_page_action.hpp"
#include "view_test_root.hpp"
#include "inbox_test_support.hpp"

namespace velmor::api::participants {
namespace {

using message_summaries::MessageFields;
using message_summaries::PstMessageSummaries;
using file_format::pst::utf8::ndb::NodeId;
using Json = nlohmann::ordered_json;

struct Mail {
  std::optional<std::string> sender;
  std::vector<std::string> to;
  std::vector<std::string> cc = {};
  std::vector<std::string> bcc = {};
  std::optional<std::string> message_class = "IPM.Note";
};

NodeId nid_of(std::size_t i) { return test::message_nid(i); }

std::shared_ptr<const PstMessageSummaries> summaries_of(const std::vector<Mail>& mails) {
  PstMessageSummaries::Builder builder;
  for (std::size_t i = 0; i < mails.size(); ++i) {
    MessageFields fields;
    fields.nid = nid_of(i);
    fields.message_class = mails[i].message_class;
    fields.sender_name = mails[i].sender;
    for (const auto* list : {&mails[i].to, &mails[i].cc, &mails[i].bcc}) {
      fields.recipient_names.insert(fields.recipient_names.end(), list->begin(), list->end());
    }
    builder.add_message(fields);
  }
  return std::make_shared<const PstMessageSummaries>(std::move(builder).finish());
}

// One PST per list of mails.
ViewRebuildInput input_of(const std::vector<std::vector<Mail>>& psts) {
  ViewRebuildInput input;
  for (const auto& mails : psts) input.psts.push_back(test::view_input_pst(summaries_of(mails), mails.size()));
  return input;
}

const auto kNever = [] { return false; };

SendersAndRecipients count(const std::vector<std::vector<Mail>>& psts) {
  return *build_senders_and_recipients(input_of(psts), kNever);
}

// "index name received/sent" per row.
std::vector<std::string> rows_text(const std::vector<ParticipantsServerStatePenfriend>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    out.push_back(std::to_string(r.index) + " " + r.name + " " + std::to_string(r.received_message_count) + "/" +
                  std::to_string(r.sent_message_count));
  }
  return out;
}

// Every pair "s>r n", sorted; checks on the way that the two maps tell the same pairs and that each
// recipient's count is the sum of its pairs.
std::vector<std::string> pairs_text(const SendersAndRecipients& c) {
  std::set<std::string> from_senders;
  std::set<std::string> from_recipients;
  std::uint64_t pair_sum = 0;
  for (const auto& [s, sender] : c.senders) {
    for (const auto& [r, n] : sender.recipients) {
      from_senders.insert(s + ">" + r + " " + std::to_string(n));
      pair_sum += n;
    }
  }
  std::uint64_t received_sum = 0;
  for (const auto& [r, recipient] : c.recipients) {
    std::uint64_t of_r = 0;
    for (const auto& [s, n] : recipient.senders) {
      from_recipients.insert(s + ">" + r + " " + std::to_string(n));
      of_r += n;
    }
    EXPECT_EQ(of_r, recipient.count) << r;
    received_sum += recipient.count;
  }
  EXPECT_EQ(from_senders, from_recipients);
  EXPECT_EQ(pair_sum, received_sum);
  return {from_senders.begin(), from_senders.end()};
}

TEST(ParticipantsStatistics, WhatCountsAndHowTheListIsRanked) {
  struct Case {
    const char* what;
    std::vector<Mail> mails;
    std::vector<std::string> rows;   // the list of all participants
    std::vector<std::string> pairs;  // who wrote to whom
    std::uint32_t max;
  };
  const std::vector<Case> cases = {
      {"an empty forest", {}, {}, {}, 0},
      {"B in To and in Cc counts once", {{"A", {"B"}, {"B"}}}, {"1 A 0/1", "2 B 1/0"}, {"A>B 1"}, 1},
      {"B twice in one list and in Bcc counts once", {{"A", {"B", "B"}, {}, {"B"}}}, {"1 A 0/1", "2 B 1/0"}, {"A>B 1"}, 1},
      {"A writes to A and B", {{"A", {"A", "B"}}}, {"1 A 1/1", "2 B 1/0"}, {"A>A 1", "A>B 1"}, 1},
      {"a sender without recipients", {{"A", {}}}, {"1 A 0/1"}, {}, 1},
      {"names differing only in case are two", {{"bob", {"Bob"}}, {"Bob", {"bob"}}},
       {"1 Bob 1/1", "2 bob 1/1"}, {"Bob>bob 1", "bob>Bob 1"}, 1},
      {"class variants do not count",
       {{"A", {"B"}, {}, {}, "ipm.note"},
        {"A", {"B"}, {}, {}, "IPM.Note.SMIME"},
        {"A", {"B"}, {}, {}, "IPM.Appointment"},
        {"A", {"B"}, {}, {}, std::nullopt},
        {"C", {"D"}, {}, {}, std::string("IPM.Note\0", 9)}},  // stored with its terminator: counts
       {"1 C 0/1", "2 D 1/0"}, {"C>D 1"}, 1},
      {"no sender name drops the recipients too", {{std::nullopt, {"B", "C"}}, {"A", {"C"}}},
       {"1 A 0/1", "2 C 1/0"}, {"A>C 1"}, 1},
      {"an empty sender name is a participant", {{"", {"B"}}, {"", {"B"}}}, {"1  0/2", "2 B 2/0"}, {">B 2"}, 2},
      // Ann 3 + 2, Anna 4 + 1, Zed 0 + 5: all tie at 5; by name, the prefix Ann before Anna.
      {"ties go by name, a prefix first",
       {{"Zed", {"Ann"}}, {"Zed", {"Ann"}}, {"Zed", {"Anna"}}, {"Zed", {"Anna"}}, {"Zed", {"Anna"}},
        {"Anna", {"Ann"}}, {"Ann", {"x"}}, {"Ann", {"x"}}, {"Y", {"Anna"}}},
       {"1 Ann 3/2", "2 Anna 4/1", "3 Zed 0/5", "4 x 2/0", "5 Y 0/1"},
       {"Ann>x 2", "Anna>Ann 1", "Y>Anna 1", "Zed>Ann 2", "Zed>Anna 3"}, 5},
      // P sent 5 and received 7, Q sent 6 and received 0: the maximum is 7, not a sum.
      {"(5, 7) and (6, 0) give 7",
       {{"P", {"R"}}, {"P", {"R"}}, {"P", {"R"}}, {"P", {"R"}}, {"P", {"R"}},
        {"Q", {"P"}}, {"Q", {"P"}}, {"Q", {"P"}}, {"Q", {"P"}}, {"Q", {"P"}}, {"Q", {"P"}}, {"R", {"P"}}},
       {"1 P 7/5", "2 Q 0/6", "3 R 5/1"}, {"P>R 5", "Q>P 6", "R>P 1"}, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto counted = count({c.mails});
    EXPECT_EQ(pairs_text(counted), c.pairs);
    const auto all = build_all_participants(counted.senders, counted.recipients);
    EXPECT_EQ(rows_text(all.list), c.rows);
    EXPECT_EQ(all.max_message_count, c.max);
  }
  // A sender without recipients makes no recipient entry.
  const auto alone = count({{{"A", {}}}});
  EXPECT_TRUE(alone.recipients.empty());
  EXPECT_EQ(alone.senders.at("A"), (Sender{1, {}}));
}

TEST(ParticipantsStatistics, IndexesRunOneToNAndTheOrderIsByteWise) {
  // Names past ASCII sort after it, byte by byte (é is 0xC3 0xA9); indexes follow the list.
  std::vector<Mail> mails;
  for (const char* name : {"zoe", "Émile", "émile", "a", "B", "b"}) mails.push_back({"me", {name}});
  const auto counted = count({mails});
  const auto all = build_all_participants(counted.senders, counted.recipients);
  EXPECT_EQ(rows_text(all.list),
            (std::vector<std::string>{"1 me 0/6", "2 B 1/0", "3 a 1/0", "4 b 1/0", "5 zoe 1/0", "6 Émile 1/0",
                                      "7 émile 1/0"}));
}

// What the counting gives, counted one message at a time into maps by name: the reference for the pool's
// per-task counting.
SendersAndRecipients count_plainly(const std::vector<std::vector<Mail>>& psts) {
  SendersAndRecipients out;
  for (const auto& mails : psts) {
    for (const auto& m : mails) {
      if (m.message_class != "IPM.Note" || !m.sender) continue;
      ++out.senders[*m.sender].count;
      std::set<std::string> names;
      for (const auto* list : {&m.to, &m.cc, &m.bcc}) names.insert(list->begin(), list->end());
      for (const auto& r : names) {
        ++out.senders[*m.sender].recipients[r];
        ++out.recipients[r].count;
        ++out.recipients[r].senders[*m.sender];
      }
    }
  }
  return out;
}

TEST(ParticipantsStatistics, PerTaskCountsMergedEqualAPlainCountAcrossPsts) {
  // Two PSTs sharing some of their names (each interns them on its own), enough messages for many tasks.
  std::mt19937 rng(7);
  const auto person = [&](int pool) { return "person " + std::to_string(std::uniform_int_distribution<int>(0, pool)(rng)); };
  std::vector<std::vector<Mail>> psts(2);
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < 20'000; ++i) {
      Mail m{person(300 + 200 * p), {}};
      const int to = std::uniform_int_distribution<int>(0, 4)(rng);
      for (int k = 0; k < to; ++k) m.to.push_back(person(400));
      if (i % 3 == 0) m.cc.push_back(person(400));
      if (i % 97 == 0) m.sender.reset();
      if (i % 89 == 0) m.message_class = "IPM.Schedule.Meeting.Request";
      psts[p].push_back(std::move(m));
    }
  }
  const auto counted = count(psts);
  const auto expected = count_plainly(psts);
  EXPECT_TRUE(counted.senders == expected.senders);
  EXPECT_TRUE(counted.recipients == expected.recipients);
  EXPECT_EQ(counted.senders.size(), expected.senders.size());

  // Superseded: the counting stops and gives nothing.
  std::atomic<int> asked = 0;
  EXPECT_FALSE(build_senders_and_recipients(input_of(psts), [&] { return ++asked >= 2; }));
  EXPECT_GE(asked.load(), 2);
}

TEST(ParticipantsStatistics, PenfriendsOfOneParticipant) {
  // "me" exchanges with 25 people: person k (k = 1..25) wrote to me k times and got one mail from me.
  std::vector<Mail> mails;
  for (int k = 1; k <= 25; ++k) {
    const std::string name = "p" + std::to_string(100 + k);
    mails.push_back({"me", {name}});
    for (int i = 0; i < k; ++i) mails.push_back({name, {"me"}});
  }
  mails.push_back({"me", {"me"}});
  const auto counted = count({mails});

  const auto me = build_selected_participant(counted.senders, counted.recipients, "me");
  EXPECT_EQ(me.participant, (ParticipantsServerStatePenfriend{"me", 0, 325 + 1, 25 + 1}));
  ASSERT_EQ(me.penfriends.size(), 20u);
  // Seen from the penfriend: p125 wrote 25 times to me and got 1 from me; me wrote to himself once.
  EXPECT_EQ(me.penfriends.front(), (ParticipantsServerStatePenfriend{"p125", 1, 1, 25}));
  EXPECT_EQ(me.penfriends.back(), (ParticipantsServerStatePenfriend{"p106", 20, 1, 6}));
  for (std::size_t i = 0; i < me.penfriends.size(); ++i) EXPECT_EQ(me.penfriends[i].index, i + 1);
  // me (1 + 1) ties with p101 (1 + 1) and comes after it: "me" is not among the first 20.

  const auto p101 = build_selected_participant(counted.senders, counted.recipients, "p101");
  EXPECT_EQ(rows_text(p101.penfriends), (std::vector<std::string>{"1 me 1/1"}));

  const auto unknown = build_selected_participant(counted.senders, counted.recipients, "ME");
  EXPECT_EQ(unknown.participant, (ParticipantsServerStatePenfriend{"ME", 0, 0, 0}));
  EXPECT_TRUE(unknown.penfriends.empty());
}

// --- the view in the root state ---

// A root whose filtered forest holds one PST with these mails, summarised, at the given forest version.
void set_forest(SharedRootState& root, const std::vector<Mail>& mails, std::uint64_t version) {
  test::set_filtered_forest(root, summaries_of(mails), mails.size(), version);
}

// n people, person k (k = 0..n-1) writing n - k mails to "hub": a list of n + 1 rows.
std::vector<Mail> people(int n) {
  std::vector<Mail> mails;
  for (int k = 0; k < n; ++k) {
    for (int i = 0; i < n - k; ++i) mails.push_back({"p" + std::to_string(1000 + k), {"hub"}});
  }
  return mails;
}

SharedRoot test_root() { return test::view_test_root(); }

Json page_of(const SharedRoot& root) {
  std::shared_lock lock(root->lock);
  return root->state.participants.get_web_page_state(ParticipantsPlace::of(root->state));
}

using Counter = test::RefreshCounter;

WebPageAction select(WebPageActionViewName view) { return WebPageAction{WebPageAction::SelectView{view}}; }
WebPageAction penfriends_of(std::string name) {
  return WebPageAction{WebPageAction::ParticipantsGetPenfriendsOfSomeone{std::move(name)}};
}
WebPageAction items_above(std::uint64_t n) { return WebPageAction{WebPageAction::ParticipantsUpdateItemsAbove{n}}; }
const ServerEvent kForestChanged{ServerEvent::FilteredUuidForestHasChanged{}};

std::vector<std::uint64_t> indexes(const Json& rows) {
  std::vector<std::uint64_t> out;
  for (const auto& row : rows) out.push_back(row["index"].get<std::uint64_t>());
  return out;
}

std::vector<std::uint64_t> run(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = from; i <= to; ++i) out.push_back(i);
  return out;
}

TEST(ParticipantsView, EmptyStateAndTheWindowIntoTheList) {
  const auto root = test_root();
  Counter refreshes;
  const auto context = refreshes.context(root);
  EXPECT_EQ(page_of(root).dump(),
            R"({"scrollTopInPx":0.0,"itemsAbove":0,"itemsBelow":0,"allParticipants":[],"participantCountDigit":1,)"
            R"("maxMessageCount":0,"selectedParticipant":null,"penfriendsOfSomeone":[]})");

  // A forest of mails without any counted message: still empty, nothing selected.
  set_forest(*root, {{std::nullopt, {"B"}}, {"A", {"B"}, {}, {}, "IPM.Task"}}, 1);
  ParticipantsServerState::dispatch_web_page_action(context, select(WebPageActionViewName::Participants));
  EXPECT_EQ(root->state.participants.status.built_version, 1u);
  EXPECT_EQ(page_of(root)["allParticipants"].dump(), "[]");
  EXPECT_TRUE(page_of(root)["selectedParticipant"].is_null());

  // 151 rows (150 people and the hub).
  set_forest(*root, people(150), 2);
  ParticipantsServerState::on_server_event(context, kForestChanged);
  struct Case {
    std::uint64_t above;
    std::vector<std::uint64_t> indexes;
    std::uint64_t below;
  };
  for (const auto& c : std::vector<Case>{{0, run(1, 150), 1}, {150, {151}, 0}, {1, run(2, 151), 0}, {151, {}, 0},
                                          {UINT64_MAX, {}, 0}}) {
    SCOPED_TRACE(c.above);
    ParticipantsServerState::dispatch_web_page_action(context, items_above(c.above));
    const Json page = page_of(root);
    EXPECT_EQ(page["itemsAbove"].get<std::uint64_t>(), c.above);
    EXPECT_EQ(indexes(page["allParticipants"]), c.indexes);
    EXPECT_EQ(page["itemsBelow"].get<std::uint64_t>(), c.below);
    EXPECT_EQ(page["participantCountDigit"], 3);
  }
  ParticipantsServerState::dispatch_web_page_action(context, items_above(0));
  const Json page = page_of(root);
  EXPECT_EQ(page["allParticipants"][0].dump(), R"({"name":"hub","index":1,"receivedMessageCount":11325,"sentMessageCount":0})");
  EXPECT_EQ(page["allParticipants"][1].dump(), R"({"name":"p1000","index":2,"receivedMessageCount":0,"sentMessageCount":150})");
  EXPECT_EQ(page["maxMessageCount"], 11325);

  // 10 rows (9 people and the hub) and itemsAbove 1000: an empty window; the window position survived.
  set_forest(*root, people(9), 3);
  ParticipantsServerState::dispatch_web_page_action(context, items_above(1000));
  ParticipantsServerState::on_server_event(context, kForestChanged);
  const Json ten = page_of(root);
  EXPECT_EQ(ten["itemsAbove"], 1000);
  EXPECT_EQ(ten["allParticipants"].dump(), "[]");
  EXPECT_EQ(ten["itemsBelow"], 0);
  EXPECT_EQ(ten["participantCountDigit"], 2);
}

TEST(ParticipantsView, RebuildsOnlyWhileShownAndSelectsTheTopParticipant) {
  const auto root = test_root();
  Counter refreshes;
  const auto context = refreshes.context(root);
  set_forest(*root, {{"A", {"B", "C"}}, {"B", {"A"}}, {"C", {"A"}}, {"A", {"C"}}}, 1);

  // Hidden: the forest's change rebuilds nothing but refreshes once.
  ParticipantsServerState::on_server_event(context, kForestChanged);
  EXPECT_EQ(*refreshes, 1u);
  EXPECT_EQ(page_of(root)["allParticipants"].dump(), "[]");
  // Another event: ignored, no refresh.
  ParticipantsServerState::on_server_event(context, ServerEvent{ServerEvent::SearchEngineHasBeenRun{}});
  EXPECT_EQ(*refreshes, 1u);

  ParticipantsServerState::dispatch_web_page_action(context, select(WebPageActionViewName::Participants));
  EXPECT_EQ(*refreshes, 2u);
  Json page = page_of(root);
  EXPECT_EQ(indexes(page["allParticipants"]), run(1, 3));
  EXPECT_EQ(page["selectedParticipant"].dump(), R"({"name":"A","index":0,"receivedMessageCount":2,"sentMessageCount":2})");
  EXPECT_EQ(page["penfriendsOfSomeone"].dump(),
            R"([{"name":"C","index":1,"receivedMessageCount":2,"sentMessageCount":1},)"
            R"({"name":"B","index":2,"receivedMessageCount":1,"sentMessageCount":1}])");

  // A click selects, also a name no message carries; each refreshes.
  ParticipantsServerState::dispatch_web_page_action(context, penfriends_of("B"));
  EXPECT_EQ(*refreshes, 3u);
  EXPECT_EQ(page_of(root)["selectedParticipant"]["name"], "B");
  EXPECT_EQ(page_of(root)["penfriendsOfSomeone"].dump(), R"([{"name":"A","index":1,"receivedMessageCount":1,"sentMessageCount":1}])");
  ParticipantsServerState::dispatch_web_page_action(context, penfriends_of("nobody"));
  EXPECT_EQ(page_of(root)["selectedParticipant"].dump(), R"({"name":"nobody","index":0,"receivedMessageCount":0,"sentMessageCount":0})");
  EXPECT_EQ(page_of(root)["penfriendsOfSomeone"].dump(), "[]");

  // The scroll offset: stored without a refresh.
  ParticipantsServerState::dispatch_web_page_action(context, WebPageAction{WebPageAction::ParticipantsUpdateScrollTopInPx{96.5F}});
  EXPECT_EQ(*refreshes, 4u);
  EXPECT_EQ(page_of(root)["scrollTopInPx"].dump(), "96.5");

  // Up to date: no rebuild (the summaries are gone, a rebuild would empty the list), the selection stays.
  {
    std::unique_lock lock(root->lock);
    root->state.message_summaries.psts.clear();
  }
  ParticipantsServerState::dispatch_web_page_action(context, select(WebPageActionViewName::Participants));
  EXPECT_EQ(*refreshes, 5u);
  EXPECT_EQ(page_of(root)["allParticipants"].size(), 3u);
  EXPECT_EQ(page_of(root)["selectedParticipant"]["name"], "nobody");

  // The window's first row: stored, with a refresh.
  ParticipantsServerState::dispatch_web_page_action(context, items_above(2));
  EXPECT_EQ(*refreshes, 6u);
  EXPECT_EQ(indexes(page_of(root)["allParticipants"]), std::vector<std::uint64_t>{3});

  // Another view: hidden, nothing rebuilt until shown again, still a refresh; then the selection is the new top
  // participant.
  ParticipantsServerState::dispatch_web_page_action(context, select(WebPageActionViewName::Timeline));
  EXPECT_EQ(*refreshes, 7u);
  EXPECT_FALSE(root->state.participants.status.is_selected);
  set_forest(*root, {{"Z", {"Y"}}}, 2);
  ParticipantsServerState::on_server_event(context, kForestChanged);
  EXPECT_EQ(root->state.participants.all_participants.size(), 3u);
  ParticipantsServerState::dispatch_web_page_action(context, select(WebPageActionViewName::Participants));
  EXPECT_EQ(page_of(root)["itemsAbove"], 2);  // kept, though the new list is shorter
  EXPECT_EQ(page_of(root)["allParticipants"].dump(), "[]");
  ParticipantsServerState::dispatch_web_page_action(context, items_above(0));
  page = page_of(root);
  EXPECT_EQ(page["allParticipants"].dump(),
            R"([{"name":"Y","index":1,"receivedMessageCount":1,"sentMessageCount":0},)"
            R"({"name":"Z","index":2,"receivedMessageCount":0,"sentMessageCount":1}])");
  EXPECT_EQ(page["selectedParticipant"]["name"], "Y");
  EXPECT_EQ(page["scrollTopInPx"].dump(), "96.5");


  // An empty forest: no selection, no penfriends.
  set_forest(*root, {}, 3);
  ParticipantsServerState::on_server_event(context, kForestChanged);
  page = page_of(root);
  EXPECT_TRUE(page["selectedParticipant"].is_null());
  EXPECT_EQ(page["penfriendsOfSomeone"].dump(), "[]");
  EXPECT_EQ(page["maxMessageCount"], 0);
}

// Whether the stored results are those of one build: the list and its maximum are what the stored maps give,
// and the selection's penfriends are the stored maps' penfriends of the selected name.
void expect_one_build(const SharedRoot& root) {
  std::shared_lock lock(root->lock);
  const auto& own = root->state.participants;
  const auto all = build_all_participants(own.senders, own.recipients);
  EXPECT_EQ(all.list, own.all_participants);
  EXPECT_EQ(all.max_message_count, own.max_message_count);
  if (own.selected_participant) {
    const auto selected = build_selected_participant(own.senders, own.recipients, own.selected_participant->name);
    EXPECT_EQ(selected.participant, *own.selected_participant);
    EXPECT_EQ(selected.penfriends, own.penfriends_of_someone);
  }
}

TEST(ParticipantsView, AnOlderBuildFinishingLastStoresNothing) {
  const auto root = test_root();
  Counter refreshes;
  const auto context = refreshes.context(root);
  set_forest(*root, people(5), 2);
  ParticipantsServerState::dispatch_web_page_action(context, select(WebPageActionViewName::Participants));
  const Json newer = page_of(root);
  // A build that read version 1 and ends after version 2 was stored: it counts, then stores none of its fields.
  set_forest(*root, {{"old", {"older"}}}, 1);
  EXPECT_FALSE(ParticipantsServerState::build_server_state(root));
  EXPECT_EQ(page_of(root), newer);
  EXPECT_EQ(root->state.participants.status.built_version, 2u);
  expect_one_build(root);
}

TEST(ParticipantsView, OverlappingRebuildsAndClicksNeverMixTwoBuilds) {
  // Two forests with different people; threads change the forest, rebuild and click at the same time.
  const auto root = test_root();
  {
    std::unique_lock lock(root->lock);
    root->state.participants.status.is_selected = true;
  }
  const std::vector<Mail> first = people(40);
  std::vector<Mail> second;
  for (int k = 0; k < 60; ++k) second.push_back({"q" + std::to_string(k), {"p1000", "r" + std::to_string(k % 7)}});
  std::atomic<std::uint64_t> version = 1;
  set_forest(*root, first, 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 60; ++i) {
        if (t == 0) set_forest(*root, i % 2 == 0 ? second : first, ++version);
        if (t == 3) {
          ParticipantsServerState::build_selected_participant(root, i % 2 == 0 ? "p1000" : "hub");
        } else {
          ParticipantsServerState::build_server_state(root);
        }
        expect_one_build(root);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ParticipantsServerState::build_server_state(root);
  expect_one_build(root);
  EXPECT_EQ(root->state.participants.status.built_version, version.load());
}

// The independent reader's facts of a sample, counted as participants: per name (received, sent) and per
// pair "sender>recipient" the messages. Lists are split at ";", trimmed and emptied pieces dropped; stored
// texts lose their trailing NULs.
struct Facts {
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> counts;
  std::map<std::string, std::uint32_t> pairs;
};

Facts participants_of_facts(const nlohmann::json& facts) {
  const auto text = [](const nlohmann::json& v) -> std::optional<std::string> {
    if (!v.is_string()) return std::nullopt;
    std::string s = v.get<std::string>();
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
  };
  const auto trim = [](std::string s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.back())) s.pop_back();
    std::size_t k = 0;
    while (k < s.size() && blank(s[k])) ++k;
    return s.substr(k);
  };
  Facts out;
  for (const auto& m : facts["messages"]) {
    const auto sender = text(m["sender_name"]);
    if (text(m["message_class"]) != "IPM.Note" || !sender) continue;
    ++out.counts[*sender].second;
    std::set<std::string> names;
    for (const char* key : {"display_to", "display_cc", "display_bcc"}) {
      const auto list = text(m[key]);
      if (!list) continue;
      std::size_t start = 0;
      while (start <= list->size()) {
        auto stop = list->find(';', start);
        if (stop == std::string::npos) stop = list->size();
        const auto name = trim(list->substr(start, stop - start));
        if (!name.empty()) names.insert(name);
        start = stop + 1;
      }
    }
    for (const auto& r : names) {
      ++out.counts[r].first;
      ++out.pairs[*sender + ">" + r];
    }
  }
  return out;
}

TEST(ParticipantsOnASample, EnronLokayShowsWhatItsFactsCount) {
  test::HeadlessHarness h;
  test::drop_file(h, test::sample_path("enron-lokay.pst"));
  ASSERT_TRUE(h.dispatch(R"({"t": "selectView", "c": {"view": {"t": "participants"}}})"));
  const Facts facts = participants_of_facts(test::expected_facts("enron-lokay.pst"));
  ASSERT_GT(facts.counts.size(), 50u);

  // The whole list, window by window.
  std::vector<Json> rows;
  Json page = h.state()["mainpanel"]["c"];
  while (true) {
    for (const auto& row : page["allParticipants"]) rows.push_back(row);
    if (page["itemsBelow"] == 0) break;
    ASSERT_TRUE(h.dispatch(R"({"t": "participantsUpdateItemsAbove", "c": {"itemsAbove": )" + std::to_string(rows.size()) + "}}"));
    page = h.state()["mainpanel"]["c"];
  }
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> shown;
  std::uint32_t max = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    EXPECT_EQ(row["index"], i + 1);
    shown[row["name"]] = {row["receivedMessageCount"], row["sentMessageCount"]};
    max = std::max({max, row["receivedMessageCount"].get<std::uint32_t>(), row["sentMessageCount"].get<std::uint32_t>()});
    if (i == 0) continue;
    const auto sum = [](const Json& r) { return r["receivedMessageCount"].get<std::uint32_t>() + r["sentMessageCount"].get<std::uint32_t>(); };
    const bool ordered = sum(rows[i - 1]) > sum(row) ||
                         (sum(rows[i - 1]) == sum(row) && rows[i - 1]["name"].get<std::string>() < row["name"].get<std::string>());
    EXPECT_TRUE(ordered) << rows[i - 1].dump() << " before " << row.dump();
  }
  EXPECT_EQ(shown, facts.counts);
  EXPECT_EQ(page["maxMessageCount"], max);
  EXPECT_EQ(page["participantCountDigit"], std::to_string(rows.size()).size());

  // The top participant is selected; its penfriends are the pairs the facts count, seen from the penfriend.
  const std::string top = rows.front()["name"];
  EXPECT_EQ(page["selectedParticipant"]["name"], top);
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> exchanges;
  for (const auto& [pair, n] : facts.pairs) {
    const auto at = pair.find('>');
    const std::string s = pair.substr(0, at);
    const std::string r = pair.substr(at + 1);
    if (r == top) exchanges[s].second += n;
    if (s == top) exchanges[r].first += n;
  }
  const auto& penfriends = page["penfriendsOfSomeone"];
  ASSERT_EQ(penfriends.size(), std::min<std::size_t>(20, exchanges.size()));
  for (const auto& p : penfriends) {
    EXPECT_EQ(exchanges.at(p["name"]), (std::pair<std::uint32_t, std::uint32_t>{p["receivedMessageCount"], p["sentMessageCount"]}))
        << p.dump();
  }
}

}  // namespace
}  // namespace velmor::api::participants
