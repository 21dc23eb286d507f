// Red and blue marks: setting and clearing them from the page, what the inbox shows of them (each message's
// colour, each folder's counts), the red messages the compactor asks for, and marks against PSTs that come
// and go, a removal that lands between the two lock holds of a mark included.
#include <algorithm>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <shared_mutex>

#include <gtest/gtest.h>

#include "inbox_test_support.hpp"

namespace velmor::test {
namespace {

using api::inbox::InboxServerStateHierarchy;
using api::inbox::InboxServerStateHierarchyFolderNode;
using api::red_or_blue_classifier::RedOrBlueClassifier;
using api::red_or_blue_classifier::RedOrBlueClassifierColor;
using Json = nlohmann::ordered_json;
using util::Uuid;

// tika-various-bodies.pst: one folder, "tmp", holds its four messages; the inbox selects it, and its first
// message, when the file is added.
const std::string kSample = "tika-various-bodies.pst";

struct FolderCounts {
  std::uint64_t red = 0, unmarked = 0, blue = 0;
  bool operator==(const FolderCounts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FolderCounts& c) {
  return out << "{red " << c.red << ", unmarked " << c.unmarked << ", blue " << c.blue << "}";
}

class Marks {
 public:
  Marks() {
    drop_file(h, sample_path(kSample));
    std::shared_lock lock(h.root()->lock);
    pst = h.root()->state.psts.begin()->first;
  }

  // The uuids of the listed messages, in list order (the first is the selected one).
  std::vector<Uuid> messages() const {
    std::vector<Uuid> out;
    const Json state = inbox();
    for (const auto& m : state["selectedFolder"]["content"]["c"]["messages"]) {
      out.push_back(*Uuid::parse(m["uuid"].get<std::string>()));
    }
    return out;
  }

  // Sends inboxChangeMessageColor; the refreshes the action asked for.
  std::size_t mark(const Uuid& message, const char* color) {
    Json c = {{"messageUuid", message.to_string()}, {"color", nullptr}};
    if (color != nullptr) c["color"] = {{"t", color}};
    const auto refreshes = h.dispatch(Json{{"t", "inboxChangeMessageColor"}, {"c", c}}.dump());
    EXPECT_TRUE(refreshes.has_value());
    return refreshes ? refreshes->action : 99;
  }

  Json inbox() const { return h.state()["mainpanel"]["c"]; }

  // The colour the page gets for a listed message, and for the selected message when it is that one.
  std::string color_on_page(const Uuid& message) const {
    const Json state = inbox();
    std::string listed = "not listed";
    for (const auto& m : state["selectedFolder"]["content"]["c"]["messages"]) {
      if (m["uuid"] == message.to_string()) listed = m["messageColor"].dump();
    }
    const Json& card = state["selectedMessage"]["content"];
    if (card["t"] == "success" && card["c"]["uuid"] == message.to_string()) {
      EXPECT_EQ(card["c"]["messageColor"].dump(), listed) << "the card and the list agree";
    }
    return listed;
  }

  FolderCounts counts_of_tmp() const {
    const Json state = inbox();
    for (const auto& node : state["hierarchy"]["nodes"]) {
      if (node["t"] == "folder" && node["c"]["name"] == "tmp") {
        return {node["c"]["redMessageCount"], node["c"]["messageCount"], node["c"]["blueMessageCount"]};
      }
    }
    ADD_FAILURE() << "no folder tmp";
    return {};
  }

  std::optional<std::set<Uuid>> red_of(const Uuid& pst_uuid) const {
    std::shared_lock lock(h.root()->lock);
    auto red = h.root()->state.red_or_blue_classifier.get_red_message_uuids(pst_uuid);
    if (!red) return std::nullopt;
    return std::set<Uuid>(red->begin(), red->end());
  }

  HeadlessHarness h;
  Uuid pst;
};

TEST(RedOrBlueClassifier, MarksAsThePageSetsAndClearsThemWhilePstsComeAndGo) {
  struct Case {
    std::string what;
    // Acts on the four messages m; returns the refreshes of its last action.
    std::function<std::size_t(Marks&, const std::vector<Uuid>& m)> act;
    std::string first_color;                 // of m[0] on the page
    FolderCounts counts;                     // of tmp
    std::optional<std::set<std::size_t>> red;  // the red messages of the current PST, by index into m
    std::size_t refreshes;
  };
  const std::vector<Case> cases = {
      {"red, then red again: still red, and the second still refreshes",
       [](Marks& k, const auto& m) { k.mark(m[0], "red"); return k.mark(m[0], "red"); },
       R"({"t":"red"})", {1, 3, 0}, std::set<std::size_t>{0}, 1},
      {"red, then blue: blue, and no longer among the red messages",
       [](Marks& k, const auto& m) { k.mark(m[0], "red"); k.mark(m[1], "red"); return k.mark(m[0], "blue"); },
       R"({"t":"blue"})", {1, 2, 1}, std::set<std::size_t>{1}, 1},
      {"blue, then cleared",
       [](Marks& k, const auto& m) { k.mark(m[0], "blue"); return k.mark(m[0], nullptr); },
       "null", {0, 4, 0}, std::set<std::size_t>{}, 1},
      {"clearing an unmarked message changes nothing and still refreshes",
       [](Marks& k, const auto& m) { return k.mark(m[0], nullptr); },
       "null", {0, 4, 0}, std::set<std::size_t>{}, 1},
      {"a PST whose marks are all blue has an empty set of red messages",
       [](Marks& k, const auto& m) { k.mark(m[0], "blue"); return k.mark(m[2], "blue"); },
       R"({"t":"blue"})", {0, 2, 2}, std::set<std::size_t>{}, 1},
      {"a folder whose messages are all red shows no unmarked message",
       [](Marks& k, const auto& m) {
         for (const auto& message : m) k.mark(message, "red");
         return std::size_t{1};
       },
       R"({"t":"red"})", {4, 0, 0}, std::set<std::size_t>{0, 1, 2, 3}, 1},
      {"PstFileHasBeenAdded again for the same uuid drops its marks",
       [](Marks& k, const auto& m) {
         k.mark(m[0], "red");
         k.h.send(api::ServerEvent{api::ServerEvent::PstFileHasBeenAdded{k.pst, sample_path(kSample)}});
         return std::size_t{1};
       },
       "null", {0, 4, 0}, std::set<std::size_t>{}, 1},
      {"a marked message hidden by a filter keeps its mark and shows it again when the filter lets it through",
       [](Marks& k, const auto& m) {
         k.mark(m[0], "red");
         k.mark(m[1], "blue");
         {
           // A filter that hides m[0], put into the filtered forest by hand.
           std::unique_lock lock(k.h.root()->lock);
           auto& forest = k.h.root()->state.filtered_uuid_forest;
           forest.trees.at(k.pst) = std::make_shared<const api::uuid_forest::UuidTree>(
               forest.trees.at(k.pst)->filter_message_by_uuid([&](const Uuid& u) { return u != m[0]; }));
           ++forest.version;
         }
         k.h.send(api::ServerEvent{api::ServerEvent::FilteredUuidForestHasChanged{}});
         EXPECT_EQ(k.counts_of_tmp(), (FolderCounts{0, 2, 1})) << "m[0] hidden: not counted";
         EXPECT_EQ(k.color_on_page(m[0]), "not listed");
         // The filter cleared: the search keeps every message again.
         const auto back = k.h.dispatch(R"({"t": "updateFilterQuery", "c": {"query": {
             "subject": "", "body": "", "senderName": "", "recipientName": "", "fromDeliveryTime": "",
             "toDeliveryTime": "", "incorectDeliveryTimeRange": false, "attachmentFileName": "",
             "searchMode": {"t": "caseInsensitive"}}}})");
         return back ? back->action : 99;
       },
       R"({"t":"red"})", {1, 2, 1}, std::set<std::size_t>{0}, 1},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Marks k;
    const auto m = k.messages();
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(c.act(k, m), c.refreshes);
    EXPECT_EQ(k.color_on_page(m[0]), c.first_color);
    EXPECT_EQ(k.counts_of_tmp(), c.counts);
    std::optional<std::set<Uuid>> red;
    if (c.red) {
      red.emplace();
      for (const std::size_t i : *c.red) red->insert(m[i]);
    }
    EXPECT_EQ(k.red_of(k.pst), red);
  }
}

TEST(RedOrBlueClassifier, MarksDoNotOutliveTheirPst) {
  Marks k;
  const auto m = k.messages();
  ASSERT_EQ(m.size(), 4u);
  const Uuid first_pst = k.pst;

  // A PST the classifier never saw.
  EXPECT_EQ(k.red_of(Uuid::new_v4()), std::nullopt);

  ASSERT_EQ(k.mark(m[0], "red"), 1u);
  remove_file(k.h, sample_path(kSample));
  EXPECT_EQ(k.red_of(first_pst), std::nullopt);

  // A message of the removed PST: nothing changes, and no refresh is asked for.
  EXPECT_EQ(k.mark(m[0], "blue"), 0u);
  EXPECT_EQ(k.mark(m[1], nullptr), 0u);
  {
    std::shared_lock lock(k.h.root()->lock);
    EXPECT_TRUE(k.h.root()->state.red_or_blue_classifier.pst_classifiers.empty());
  }

  // Added again: new uuids, no marks.
  drop_file(k.h, sample_path(kSample));
  {
    std::shared_lock lock(k.h.root()->lock);
    k.pst = k.h.root()->state.psts.begin()->first;
  }
  EXPECT_NE(k.pst, first_pst);
  EXPECT_EQ(k.red_of(k.pst), std::set<Uuid>{});
  const auto again = k.messages();
  ASSERT_EQ(again.size(), 4u);
  for (const auto& message : again) EXPECT_EQ(k.color_on_page(message), "null");
  EXPECT_EQ(k.counts_of_tmp(), (FolderCounts{0, 4, 0}));
}

TEST(RedOrBlueClassifier, ARemovalBetweenTheReadHoldAndTheWriteHoldLeavesNoMarkBehind) {
  for (const bool removed_between : {false, true}) {
    SCOPED_TRACE(removed_between ? "removed between the holds" : "nothing between the holds");
    Marks k;
    const auto m = k.messages();
    ASSERT_EQ(m.size(), 4u);
    std::size_t refreshes = 0;
    const api::RootContext context{k.h.root(), [&] { ++refreshes; }, {}, nullptr};
    bool ran = false;
    RedOrBlueClassifier::change_message_color(context, m[0], RedOrBlueClassifierColor::Red, [&] {
      ran = true;
      // The read hold is over, the write hold not begun: the PST goes, with its events.
      if (removed_between) remove_file(k.h, sample_path(kSample));
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(refreshes, 1u);
    std::shared_lock lock(k.h.root()->lock);
    const auto& classifiers = k.h.root()->state.red_or_blue_classifier.pst_classifiers;
    if (removed_between) {
      EXPECT_TRUE(classifiers.empty()) << "an entry for a PST that is gone";
    } else {
      EXPECT_EQ(k.h.root()->state.red_or_blue_classifier.get_message_color(m[0]), RedOrBlueClassifierColor::Red);
    }
  }
}

// The counts the page gets equal those of looking up every listed message's colour, across the folders of
// a larger mailbox, and for a message that a folder lists twice.
TEST(RedOrBlueClassifier, FolderCountsWalkTheMarksYetEqualALookUpPerListedMessage) {
  HeadlessHarness h;
  drop_file(h, sample_path("enron-lokay.pst"));
  std::vector<Uuid> listed;
  {
    std::shared_lock lock(h.root()->lock);
    for (const auto& node : h.root()->state.inbox.hierarchy.nodes) {
      if (const auto* folder = std::get_if<InboxServerStateHierarchyFolderNode>(&node)) {
        listed.insert(listed.end(), folder->message_uuids.begin(), folder->message_uuids.end());
      }
    }
  }
  ASSERT_EQ(listed.size(), 71u);
  std::mt19937 random(22);
  for (const auto& message : listed) {
    const auto pick = random() % 3;
    if (pick == 0) continue;
    const Json action = {{"t", "inboxChangeMessageColor"},
                         {"c", {{"messageUuid", message.to_string()}, {"color", {{"t", pick == 1 ? "red" : "blue"}}}}}};
    ASSERT_TRUE(h.dispatch(action.dump()));
  }

  const auto per_message_counts = [](const api::RootServerState& state) {
    std::vector<FolderCounts> out;
    for (const auto& node : state.inbox.hierarchy.nodes) {
      const auto* folder = std::get_if<InboxServerStateHierarchyFolderNode>(&node);
      if (folder == nullptr) continue;
      FolderCounts c;
      for (const auto& message : folder->message_uuids) {
        const auto color = state.red_or_blue_classifier.get_message_color(message);
        ++(!color ? c.unmarked : *color == RedOrBlueClassifierColor::Red ? c.red : c.blue);
      }
      out.push_back(c);
    }
    return out;
  };
  const auto page_counts = [](const Json& inbox) {
    std::vector<FolderCounts> out;
    for (const auto& node : inbox["hierarchy"]["nodes"]) {
      if (node["t"] == "folder") {
        out.push_back({node["c"]["redMessageCount"], node["c"]["messageCount"], node["c"]["blueMessageCount"]});
      }
    }
    return out;
  };

  std::shared_lock lock(h.root()->lock);
  const api::RootServerState& state = h.root()->state;
  const auto expected = per_message_counts(state);
  EXPECT_EQ(page_counts(state.inbox.get_web_page_state(api::inbox::InboxPlace::of(h.root()->state))), expected);
  std::uint64_t red = 0, blue = 0;
  for (const auto& c : expected) red += c.red, blue += c.blue;
  EXPECT_GT(red, 10u);
  EXPECT_GT(blue, 10u);

  // A damaged file may list one message twice: it counts twice, as a look-up per listing would count it.
  api::RootServerState copy_source;  // a state of its own, not the harness's
  auto& hierarchy = copy_source.inbox.hierarchy;
  const Uuid twice = listed.front();
  hierarchy.nodes = {InboxServerStateHierarchyFolderNode{{twice, listed[1], twice}, "twice", Uuid::new_v4(), 1}};
  hierarchy.message_node_indexes = InboxServerStateHierarchy::index_message_nodes(hierarchy.nodes);
  copy_source.red_or_blue_classifier.pst_classifiers[Uuid::new_v4()].message_colors[twice] = RedOrBlueClassifierColor::Red;
  EXPECT_EQ(page_counts(copy_source.inbox.get_web_page_state(api::inbox::InboxPlace::of(copy_source))), per_message_counts(copy_source));
  EXPECT_EQ(page_counts(copy_source.inbox.get_web_page_state(api::inbox::InboxPlace::of(copy_source))), (std::vector<FolderCounts>{{2, 1, 0}}));
}

}  // namespace
}  // namespace velmor::test
