// The page state's text made with the hierarchy's nodes written ahead of time equals the plain dump of the
// page state: for names that need escaping or are not UTF-8, for marks, and as the kept text follows marks,
// added and removed files.
#include <map>

#include <gtest/gtest.h>

#include "inbox_test_support.hpp"

namespace velmor::test {
namespace {

using api::inbox::InboxServerState;
using api::inbox::InboxServerStateHierarchy;
using api::inbox::InboxServerStateHierarchyFolderNode;
using api::inbox::InboxServerStateHierarchyPstNode;
using api::red_or_blue_classifier::RedOrBlueClassifierColor;
using util::Uuid;
using Json = nlohmann::ordered_json;

std::string plain_dump(const Json& state) { return state.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The inbox's page state both ways; the span of the nodes holds the plain dump of `nodes`.
void expect_same_text(const InboxServerState& inbox, const api::inbox::InboxPlace& place) {
  const Json plain = inbox.get_web_page_state(place);
  api::PageStatePieces pieces;
  const api::PageStateText text = api::dump_page_state(inbox.get_web_page_state(place, &pieces), pieces);
  EXPECT_EQ(text.text, plain_dump(plain));
  ASSERT_EQ(text.spans.size(), 1u);
  EXPECT_EQ(text.text.substr(text.spans[0].begin, text.spans[0].end - text.spans[0].begin),
            plain_dump(plain["hierarchy"]["nodes"]));
}

TEST(PageStateText, NodesWrittenAheadEqualThePlainDumpForEveryKindOfName) {
  const api::SharedRoot root = api::make_shared_root();
  auto& state = root->state;
  auto& hierarchy = state.inbox.hierarchy;
  const std::vector<Uuid> messages = {Uuid::new_v4(), Uuid::new_v4(), Uuid::new_v4()};
  hierarchy.nodes = {
      InboxServerStateHierarchyPstNode{"a \"quoted\" \\ name.pst", Uuid::new_v4()},
      InboxServerStateHierarchyFolderNode{{messages[0], messages[1], messages[0]}, "Inbox", Uuid::new_v4(), 1},
      InboxServerStateHierarchyFolderNode{{}, std::nullopt, Uuid::new_v4(), 2},
      InboxServerStateHierarchyFolderNode{
          {messages[2]}, std::string("tab\there, nul\0, bell\x07", 21), Uuid::new_v4(), 3},
      InboxServerStateHierarchyFolderNode{{}, "caf\xc3\xa9 \xe2\x9c\x89 \xf0\x9f\x93\xa6", Uuid::new_v4(), 1ULL << 40},
      InboxServerStateHierarchyPstNode{"second.pst", Uuid::new_v4()},
      InboxServerStateHierarchyFolderNode{{}, "not utf-8: \xff\xc3(", Uuid::new_v4(), 1},
      InboxServerStateHierarchyFolderNode{{}, "", Uuid::new_v4(), 1},
  };
  hierarchy.message_node_indexes = InboxServerStateHierarchy::index_message_nodes(hierarchy.nodes);
  const auto place = api::inbox::InboxPlace::of(state);
  // No marks; then a message listed twice marked red (counted twice) and one blue.
  expect_same_text(state.inbox, place);
  auto& colors = state.red_or_blue_classifier.pst_classifiers[Uuid::new_v4()].message_colors;
  colors[messages[0]] = RedOrBlueClassifierColor::Red;
  colors[messages[2]] = RedOrBlueClassifierColor::Blue;
  expect_same_text(state.inbox, place);
  const Json nodes = state.inbox.get_web_page_state(place)["hierarchy"]["nodes"];
  EXPECT_EQ(nodes[1]["c"]["redMessageCount"], 2);
  EXPECT_EQ(nodes[1]["c"]["messageCount"], 1);
  EXPECT_EQ(nodes[3]["c"]["blueMessageCount"], 1);
  EXPECT_EQ(nodes[4]["c"]["depth"], UINT32_MAX);
}

// The whole page state of a loaded mailbox both ways, and the text of the nodes kept while nothing changed.
TEST(PageStateText, KeptNodesFollowMarksAndFilesAndEqualThePlainDump) {
  HeadlessHarness h;
  drop_file(h, sample_path("enron-lokay.pst"));
  std::vector<Uuid> listed;
  {
    std::shared_lock lock(h.root()->lock);
    for (const auto& node : h.root()->state.inbox.hierarchy.nodes) {
      if (const auto* folder = std::get_if<InboxServerStateHierarchyFolderNode>(&node))
        listed.insert(listed.end(), folder->message_uuids.begin(), folder->message_uuids.end());
    }
  }
  ASSERT_GE(listed.size(), 2u);
  const auto mark = [&](const Uuid& message, const char* color) {
    const Json c = color ? Json{{"t", color}} : Json(nullptr);
    const Json action = {{"t", "inboxChangeMessageColor"}, {"c", {{"messageUuid", message.to_string()}, {"color", c}}}};
    ASSERT_TRUE(h.dispatch(action.dump()));
  };
  // The text and the key of its nodes, checked against the plain dump.
  const auto text_of = [&](const char* step) {
    SCOPED_TRACE(step);
    const api::PageStateText text = api::get_web_page_state_text(h.root());
    EXPECT_EQ(text.text, plain_dump(api::get_web_page_state(h.root())));
    EXPECT_EQ(text.spans.size(), 1u);
    return text.spans.empty() ? std::uint64_t{0} : text.spans[0].key;
  };

  const auto loaded = text_of("loaded");
  EXPECT_EQ(text_of("asked again"), loaded);
  mark(listed[0], "red");
  const auto red = text_of("one red");
  EXPECT_NE(red, loaded);
  mark(listed[1], "blue");
  const auto blue = text_of("one red, one blue");
  EXPECT_NE(blue, red);
  mark(listed[0], nullptr);
  mark(listed[1], nullptr);
  text_of("unmarked");
  drop_file(h, sample_path("libyal-outlook.pst"));
  text_of("a second file");
  remove_file(h, sample_path("enron-lokay.pst"));
  text_of("the first removed");
}

// What a holder of the pieces (the page bridge) rebuilds from the text made for it: its "$pieces" list placed,
// held pieces put back from `kept`, the list removed. Returns the rebuilt state and records the pieces it saw.
Json rebuild_for_holder(const std::string& text, std::map<std::string, Json>& kept) {
  Json state = Json::parse(text);
  const Json places = state["$pieces"];
  state.erase("$pieces");
  std::map<std::string, Json> seen;
  for (const auto& place : places) {
    Json* at = &state;
    for (const auto& step : place["at"]) at = step.is_string() ? &(*at)[step.get<std::string>()] : &(*at)[step.get<std::size_t>()];
    const std::string key = place["key"];
    if (place["held"]) {
      EXPECT_TRUE(at->is_null()) << key;
      EXPECT_TRUE(kept.contains(key)) << key;
      *at = kept[key];
    }
    seen[key] = *at;
  }
  kept = std::move(seen);
  return state;
}

// The text for a holder leaves out exactly the pieces it holds, and what it rebuilds is the plain page state,
// from the first request (nothing held) through changes of the nodes; a key it names that is no piece of the
// state changes nothing.
TEST(PageStateText, AHolderGetsThePiecesItLacksAndRebuildsThePlainState) {
  HeadlessHarness h;
  drop_file(h, sample_path("enron-lokay.pst"));
  std::map<std::string, Json> kept;
  const auto request = [&](const char* step, std::size_t expected_held) {
    SCOPED_TRACE(step);
    std::vector<std::uint64_t> held = {std::uint64_t{1} << 60};  // no piece's key
    for (const auto& [key, value] : kept) held.push_back(std::stoull(key));
    const api::PageStateText text = api::get_web_page_state_text(h.root(), &held);
    const Json rebuilt = rebuild_for_holder(text.text, kept);
    EXPECT_EQ(plain_dump(rebuilt), plain_dump(api::get_web_page_state(h.root())));
    EXPECT_EQ(kept.size(), 1u);
    // A held piece is not in the text; a new one is, once.
    EXPECT_EQ(text.spans.size(), 1u - expected_held);
    return text.text.size();
  };
  const std::size_t whole = request("nothing held", 0);
  const std::size_t small = request("the nodes held", 1);
  EXPECT_LT(small + 1000, whole);
  drop_file(h, sample_path("libyal-outlook.pst"));
  request("a second file: new nodes", 0);
  request("held again", 1);
  // A state that is not an object, and an object without pieces: written as the plain dump.
  api::PageStatePieces none;
  const std::vector<std::uint64_t> no_keys;
  EXPECT_EQ(api::dump_page_state_for_holder(Json::array({1, "two"}), none, no_keys).text, "[1,\"two\"]");
  EXPECT_EQ(api::dump_page_state_for_holder(Json::object(), none, no_keys).text, "{\"$pieces\":[]}");
  EXPECT_EQ(api::dump_page_state_for_holder(Json{{"a", 1}}, none, no_keys).text, "{\"a\":1,\"$pieces\":[]}");
}

}  // namespace
}  // namespace velmor::test
