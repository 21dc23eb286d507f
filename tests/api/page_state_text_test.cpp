// The page state's text made with the hierarchy's nodes written ahead of time equals the plain dump of the
// page state: for names that need escaping or are not UTF-8, for marks, and as the kept text follows marks,
// added and removed files.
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

}  // namespace
}  // namespace velmor::test
