// The inbox's page state (message window, node indexes, body choice, importance and sensitivity) from
// hand-made states, and the selected message read from real samples: bodies, attachments in order, the body
// preference, unknown uuids and racing selections.
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "inbox_test_support.hpp"

namespace velmor::test {
namespace {

using api::inbox::InboxServerState;
using api::inbox::InboxServerStateFolderContent;
using api::inbox::InboxServerStateHierarchyFolderNode;
using api::inbox::InboxServerStateHierarchyPstNode;
using api::inbox::InboxServerStateMessageContentSuccess;
using util::Uuid;
using Json = nlohmann::ordered_json;

// The inbox's page state, beside an initial root state.
Json page_state_of(const InboxServerState& inbox) {
  static const api::SharedRoot root = api::make_shared_root();
  return inbox.get_web_page_state(api::inbox::InboxPlace::of(root->state));
}

// A state whose selected folder lists `count` messages, message i with subject "m<i>".
InboxServerState folder_of(std::size_t count, std::uint64_t items_above) {
  InboxServerState inbox;
  inbox.selected_folder.folder_uuid = Uuid::new_v4();
  api::message_summaries::PstMessageSummaries::Builder summaries;
  for (std::size_t i = 0; i < count; ++i) {
    api::message_summaries::MessageFields m;
    m.nid = api::message_summaries::NodeId{static_cast<std::uint32_t>(0x200004 + 32 * i)};
    m.subject = "m" + std::to_string(i);
    summaries.add_message(m);
  }
  InboxServerStateFolderContent::Success success;
  success.summaries = std::make_shared<const api::message_summaries::PstMessageSummaries>(std::move(summaries).finish());
  for (const auto& summary : success.summaries->messages()) success.messages.push_back({Uuid::new_v4(), &summary});
  success.items_above = items_above;
  inbox.selected_folder.content.value = std::move(success);
  return inbox;
}

// The window never leaves the list: a first row past the start of the last full window gives that window, so
// a folder that holds messages is never sent an empty one (a page that jumped to the end could ask for rows
// past it and then showed the folder as empty).
TEST(InboxPageState, MessageWindowOfTwentyStaysInsideTheList) {
  struct Case {
    std::size_t count;
    std::uint64_t items_above;
    std::uint64_t first;  // the window's first row, sent as itemsAbove
    std::size_t entries;
    std::uint64_t below;
  };
  const std::vector<Case> cases = {
      {45, 0, 0, 20, 25},  {45, 10, 10, 20, 15}, {45, 25, 25, 20, 0},         {45, 30, 25, 20, 0},
      {45, 45, 25, 20, 0}, {45, 50, 25, 20, 0},  {45, UINT64_MAX - 5, 25, 20, 0}, {45, UINT64_MAX, 25, 20, 0},
      {20, 3, 0, 20, 0},   {7, 5, 0, 7, 0},      {0, 9, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " messages, itemsAbove " + std::to_string(c.items_above));
    const Json content = page_state_of(folder_of(c.count, c.items_above))["selectedFolder"]["content"];
    ASSERT_EQ(content["t"], "success");
    const Json& s = content["c"];
    ASSERT_EQ(s["messages"].size(), c.entries);
    if (c.entries > 0) {
      EXPECT_EQ(s["messages"][0]["subject"], "m" + std::to_string(c.first));
      EXPECT_EQ(s["messages"][c.entries - 1]["subject"], "m" + std::to_string(c.first + c.entries - 1));
    }
    EXPECT_EQ(s["itemsAbove"].get<std::uint64_t>(), c.first);
    EXPECT_EQ(s["itemsBelow"].get<std::uint64_t>(), c.below);
    EXPECT_EQ(s["itemsAbove"].get<std::uint64_t>() + c.entries + c.below, c.count);
  }
  // The whole entry as the page reads it.
  const Json first = page_state_of(folder_of(1, 0))["selectedFolder"]["content"]["c"]["messages"][0];
  EXPECT_EQ(first.dump().substr(first.dump().find("\"class\"")),
            R"("class":null,"subject":"m0","from":null,"preview":null,"messageDeliveryTime":null,"messageColor":null})");
}

TEST(InboxPageState, PstNodesCountUpAndDownAndFoldersCountTheirMessages) {
  InboxServerState inbox;
  for (int i = 0; i < 3; ++i) {
    inbox.hierarchy.nodes.emplace_back(InboxServerStateHierarchyPstNode{"p" + std::to_string(i) + ".pst", Uuid::new_v4()});
    inbox.hierarchy.nodes.emplace_back(
        InboxServerStateHierarchyFolderNode{{Uuid::new_v4(), Uuid::new_v4()}, std::nullopt, Uuid::new_v4(), 1});
  }
  const Json nodes = page_state_of(inbox)["hierarchy"]["nodes"];
  ASSERT_EQ(nodes.size(), 6u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(nodes[2 * i]["c"]["index"], i);
    EXPECT_EQ(nodes[2 * i]["c"]["revIndex"], 2 - i);
    const Json& folder = nodes[2 * i + 1];
    EXPECT_EQ(folder["t"], "folder");
    EXPECT_EQ(folder["c"]["name"], nullptr);
    EXPECT_EQ(folder["c"]["messageCount"], 2);
    EXPECT_EQ(folder["c"]["depth"], 1);
  }
}

TEST(InboxPageState, BodyChoiceImportanceAndSensitivity) {
  struct BodyCase {
    std::optional<std::string> plain, html;
    bool html_favorite;
    std::string body;  // the dumped body value
    bool can_change;
  };
  const std::vector<BodyCase> bodies = {
      {"p", "<b>h</b>", true, R"({"t":"html","c":"<b>h</b>"})", true},
      {"p", "<b>h</b>", false, R"({"t":"text","c":"p"})", true},
      {"p", std::nullopt, true, R"({"t":"text","c":"p"})", false},
      {std::nullopt, "<b>h</b>", false, R"({"t":"html","c":"<b>h</b>"})", false},
      {std::nullopt, std::nullopt, true, R"({"t":"none"})", false},
  };
  const std::map<std::int32_t, std::string> importance = {{0, "low"}, {1, "normal"}, {2, "high"}, {5, "normal"}, {-1, "normal"}};
  const std::map<std::int32_t, std::string> sensitivity = {
      {0, "normal"}, {1, "personal"}, {2, "private"}, {3, "confidential"}, {9, "normal"}, {-3, "normal"}};

  const auto message_json = [](const InboxServerStateMessageContentSuccess& success) {
    InboxServerState inbox;
    inbox.selected_message.message_uuid = success.uuid;
    inbox.selected_message.content.value = std::make_unique<InboxServerStateMessageContentSuccess>(success);
    return page_state_of(inbox)["selectedMessage"];
  };
  for (const auto& c : bodies) {
    InboxServerStateMessageContentSuccess s;
    s.plain_text_body = c.plain;
    s.html_body = c.html;
    s.is_html_body_favorite = c.html_favorite;
    const Json m = message_json(s)["content"]["c"];
    EXPECT_EQ(m["body"].dump(), c.body);
    EXPECT_EQ(m["canChangeBodyFavoriteVersion"], c.can_change);
  }
  for (const auto& [number, tag] : importance) {
    InboxServerStateMessageContentSuccess s;
    s.importance = number;
    EXPECT_EQ(message_json(s)["content"]["c"]["importance"]["t"], tag) << number;
  }
  for (const auto& [number, tag] : sensitivity) {
    InboxServerStateMessageContentSuccess s;
    s.sensitivity = number;
    EXPECT_EQ(message_json(s)["content"]["c"]["sensitivity"]["t"], tag) << number;
  }
}

// The uuid and page JSON of one message of a loaded sample, by node id.
struct SampleMessages {
  HeadlessHarness h;
  Uuid pst_uuid;

  explicit SampleMessages(const std::string& sample) {
    drop_file(h, sample_path(sample));
    std::shared_lock lock(h.root()->lock);
    pst_uuid = h.root()->state.psts.begin()->first;
  }
  Uuid uuid_of(std::uint32_t nid) const { return h.root()->state.uuid_ledger.message_ledger.get_uuid({pst_uuid, {nid}}); }
  Json select(std::uint32_t nid) {
    select_message(h, uuid_of(nid));
    return h.state()["mainpanel"]["c"]["selectedMessage"];
  }
};

std::string keys_of(const Json& object) {
  std::string out;
  for (const auto& [key, value] : object.items()) out += (out.empty() ? "" : ",") + key;
  return out;
}

// The page reads the inbox by these keys, in this order.
TEST(InboxPageState, KeysInThePagesOrderOnASample) {
  SampleMessages s("pstsdk-sample1.pst");
  const Json inbox = s.h.state()["mainpanel"]["c"];
  EXPECT_EQ(keys_of(inbox), "hierarchy,selectedFolder,selectedMessage,openAttachmentError");
  EXPECT_EQ(keys_of(inbox["hierarchy"]), "widthInPx,scrollTopInPx,scrollLeftInPx,nodes,selectedFolderUuid");
  EXPECT_EQ(keys_of(inbox["hierarchy"]["nodes"][0]["c"]), "uuid,name,index,revIndex");
  EXPECT_EQ(keys_of(inbox["hierarchy"]["nodes"][1]["c"]),
            "uuid,name,messageCount,depth,redMessageCount,blueMessageCount");
  EXPECT_EQ(keys_of(inbox["selectedFolder"]), "widthInPx,scrollTopInPx,triggerScrollReset,content");
  const Json& folder = inbox["selectedFolder"]["content"]["c"];
  EXPECT_EQ(keys_of(folder), "selectedMessageUuid,name,messages,itemsAbove,itemsBelow");
  EXPECT_EQ(folder["name"], "Sample1");
  EXPECT_EQ(keys_of(folder["messages"][0]), "uuid,class,subject,from,preview,messageDeliveryTime,messageColor");
  EXPECT_EQ(folder["messages"][0]["messageDeliveryTime"], "2010-03-15T17:12:07.951519700+00:00");
  EXPECT_EQ(keys_of(inbox["selectedMessage"]), "scrollTopInPx,triggerScrollReset,content");
  const Json& message = inbox["selectedMessage"]["content"]["c"];
  EXPECT_EQ(keys_of(message),
            "uuid,class,subject,from,canChangeBodyFavoriteVersion,body,messageDeliveryTime,displayTo,displayCc,"
            "displayBcc,messageSize,importance,sensitivity,attachments,messageColor");
  EXPECT_EQ(keys_of(message["attachments"][0]), "uuid,size,fileName");
  EXPECT_EQ(message["from"], "Terry Mahaffey");
  EXPECT_EQ(message["displayTo"].dump(), R"(["Terry Mahaffey"])");
  EXPECT_EQ(message["messageSize"], 106589);
  EXPECT_EQ(message["attachments"][0]["size"], 96808);  // 0x0E20 as stored
}

TEST(InboxMessage, PlainHtmlAndNoBodyFromTheSamples) {
  SampleMessages tika("tika-various-bodies.pst");
  const auto facts = facts_of("tika-various-bodies.pst");
  for (const auto& m : facts["messages"]) {
    SCOPED_TRACE(m["identifier"].dump());
    const Json selected = tika.select(m["identifier"]);
    ASSERT_EQ(selected["content"]["t"], "success");
    const Json& c = selected["content"]["c"];
    const bool has_html = !m["body_html_bytes"].is_null();
    EXPECT_EQ(c["body"]["t"], has_html ? "html" : "text");
    EXPECT_EQ(c["canChangeBodyFavoriteVersion"], has_html);
    EXPECT_EQ(c["subject"], m["subject"]);
    EXPECT_EQ(c["importance"]["t"], "normal");
    EXPECT_EQ(selected["triggerScrollReset"], c["uuid"]);
  }

  // A contact list has no body at all.
  SampleMessages dist("javalibpst-dist-list.pst");
  const Json none = dist.select(2097188);
  ASSERT_EQ(none["content"]["t"], "success");
  EXPECT_EQ(none["content"]["c"]["class"], "IPM.DistList");
  EXPECT_EQ(none["content"]["c"]["body"].dump(), R"({"t":"none"})");
  EXPECT_EQ(none["content"]["c"]["canChangeBodyFavoriteVersion"], false);
}

TEST(InboxMessage, BodyPreferenceHoldsUntilTheNextLoad) {
  SampleMessages tika("tika-various-bodies.pst");
  const std::uint32_t both = 2097188;  // plain and HTML
  EXPECT_EQ(tika.select(both)["content"]["c"]["body"]["t"], "html");
  const auto changed = tika.h.dispatch(R"({"t": "inboxChangeBodyFavoriteVersion", "c": {"bodyFavoriteVersion": {"t": "text"}}})");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->action, 1u);
  EXPECT_EQ(tika.h.state()["mainpanel"]["c"]["selectedMessage"]["content"]["c"]["body"]["t"], "text");
  EXPECT_EQ(tika.select(both)["content"]["c"]["body"]["t"], "html");

  // Without a loaded message the preference is ignored, with no refresh.
  select_message(tika.h, Uuid::new_v4());
  const auto ignored = tika.h.dispatch(R"({"t": "inboxChangeBodyFavoriteVersion", "c": {"bodyFavoriteVersion": {"t": "text"}}})");
  ASSERT_TRUE(ignored);
  EXPECT_EQ(ignored->action, 0u);
}

// Offsets and the window start are stored without a refresh (the window start with one); selecting the
// folder or the message again brings them back to the top.
TEST(InboxMessage, ScrollOffsetsAndTheWindowResetOnSelection) {
  SampleMessages tika("tika-various-bodies.pst");
  HeadlessHarness& h = tika.h;
  const auto inbox = [&] { return h.state()["mainpanel"]["c"]; };
  const std::string folder = inbox()["hierarchy"]["selectedFolderUuid"];
  struct Step {
    std::string action;
    std::size_t refreshes;
    std::string pointer, shows;
  };
  const std::vector<Step> steps = {
      {R"({"t": "inboxUpdateSelectedFolderScrollTopInPx", "c": {"scrollTopInPx": 40}})", 0, "/selectedFolder/scrollTopInPx", "40.0"},
      // The folder holds 4 messages: one window, which starts at its first row.
      {R"({"t": "inboxUpdateSelectedFolderItemsAbove", "c": {"itemsAbove": 3}})", 1, "/selectedFolder/content/c/itemsAbove", "0"},
      {R"({"t": "inboxUpdateSelectedMessageScrollTopInPx", "c": {"scrollTopInPx": 25.5}})", 0, "/selectedMessage/scrollTopInPx", "25.5"},
      {R"({"t": "inboxUpdateHierarchyWidthInPx", "c": {"widthInPx": 300}})", 0, "/hierarchy/widthInPx", "300.0"},
      {R"({"t": "inboxSelectFolder", "c": {"folderUuid": ")" + folder + R"("}})", 3, "/selectedFolder/scrollTopInPx", "0.0"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.action);
    const auto refreshes = h.dispatch(step.action);
    ASSERT_TRUE(refreshes);
    EXPECT_EQ(refreshes->action, step.refreshes);
    EXPECT_EQ(inbox().at(Json::json_pointer(step.pointer)).dump(), step.shows);
  }
  const Json after = inbox();
  EXPECT_EQ(after["selectedFolder"]["content"]["c"]["itemsAbove"], 0);
  EXPECT_EQ(after["selectedMessage"]["scrollTopInPx"].dump(), "0.0");
  EXPECT_EQ(after["hierarchy"]["widthInPx"].dump(), "300.0");  // kept
}

// The first row the page reports is stored inside the list: at most the start of the last full window of 20.
TEST(InboxMessage, StoredWindowStartStaysInsideTheList) {
  HeadlessHarness h;
  drop_file(h, sample_path("enron-lokay.pst"));
  std::string personal;
  const Json loaded = h.state();
  for (const auto& node : loaded["mainpanel"]["c"]["hierarchy"]["nodes"]) {
    if (node["t"] != "folder" || !node["c"]["name"].is_string()) continue;
    if (node["c"]["name"] == "Personal") personal = node["c"]["uuid"];
  }
  ASSERT_FALSE(personal.empty());
  select_folder(h, Uuid::parse(personal).value());
  const auto content = [&] { return h.state()["mainpanel"]["c"]["selectedFolder"]["content"]["c"]; };
  const std::uint64_t count = content()["messages"].size() + content()["itemsBelow"].get<std::uint64_t>();
  ASSERT_EQ(count, 47u);
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"5", 5}, {"27", 27}, {"28", 27}, {"47", 27}, {"10200", 27}, {"18446744073709551615", 27}, {"0", 0}};
  for (const auto& [sent, stored] : cases) {
    SCOPED_TRACE(sent);
    const auto refreshes = h.dispatch(R"({"t": "inboxUpdateSelectedFolderItemsAbove", "c": {"itemsAbove": )" + sent + "}}");
    ASSERT_TRUE(refreshes);
    {
      std::shared_lock lock(h.root()->lock);
      const auto* success = std::get_if<InboxServerStateFolderContent::Success>(&h.root()->state.inbox.selected_folder.content.value);
      ASSERT_NE(success, nullptr);
      EXPECT_EQ(success->items_above, stored);
    }
    const Json c = content();
    EXPECT_EQ(c["itemsAbove"].get<std::uint64_t>(), stored);
    EXPECT_EQ(c["messages"].size(), 20u);
    EXPECT_EQ(c["itemsBelow"].get<std::uint64_t>(), count - stored - 20);
  }
}

// A chip shows the attachment's long file name (0x3707), else the attachment table's file name (0x3704,
// often an 8.3 name, empty in libyal-outlook.pst), else its display name (0x3001, the only name of an
// embedded message in rubymsg-msg-in-msg.pst): the independent reader's `name`, worked out the same way.
TEST(InboxMessage, AttachmentsNamedLongNameFirstAndListedUnnamedFirstThenByNameBytes) {
  for (const std::string sample : {"enron-lokay.pst", "rubymsg-attach-and-inline.pst", "libyal-outlook.pst",
                                   "pstsdk-sample1.pst", "pstsdk-submessage.pst", "rubymsg-msg-in-msg.pst",
                                   "tika-testpst.pst"}) {
    SCOPED_TRACE(sample);
    SampleMessages s(sample);
    const auto facts = facts_of(sample);
    std::size_t compared = 0;
    for (const auto& m : facts["messages"]) {
      if (m["attachments"].empty()) continue;
      std::vector<std::string> want;  // "" sorts first like an absent name
      for (const auto& a : m["attachments"]) want.push_back(a["name"].is_null() ? "" : a["name"].get<std::string>());
      std::sort(want.begin(), want.end());
      const Json attachments = s.select(m["identifier"])["content"]["c"]["attachments"];
      ASSERT_EQ(attachments.size(), want.size());
      std::set<std::string> uuids;
      for (std::size_t i = 0; i < want.size(); ++i) {
        const Json& a = attachments[i];
        EXPECT_EQ(a["fileName"].is_null() ? "" : a["fileName"].get<std::string>(), want[i]);
        uuids.insert(a["uuid"].get<std::string>());
      }
      EXPECT_EQ(uuids.size(), want.size());
      compared += want.size();
    }
    EXPECT_GT(compared, 0u);
  }
  // The cases the names come from, written out from the facts.
  SampleMessages libyal("libyal-outlook.pst");
  const Json chips = libyal.select(2097188)["content"]["c"]["attachments"];
  ASSERT_EQ(chips.size(), 11u);
  EXPECT_EQ(chips[0]["fileName"], "1.jpg");  // 0x3704 is empty: the long name
  EXPECT_EQ(chips[0]["size"], 2069);
  SampleMessages enron("enron-lokay.pst");
  EXPECT_EQ(enron.select(2097380)["content"]["c"]["attachments"][0]["fileName"], "RedRockAllocSumm.xls");  // not RedRockA.xls
  SampleMessages embedded("rubymsg-msg-in-msg.pst");
  const Json two = embedded.select(2097188)["content"]["c"]["attachments"];
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0]["fileName"], "Microsoft Outlook \u30C6\u30B9\u30C8 \u30E1\u30C3\u30BB\u30FC\u30B8");  // display name only
  EXPECT_EQ(two[1]["fileName"], "green.png");
}

// enron-lokay.pst stores every class, sender, name and body with its C terminator. The reader drops it: no
// NUL reaches the page, whichever folder or message is shown, and every message counts as e-mail (the
// facts count 71 of class "IPM.Note").
TEST(InboxMessage, StoredTerminatorsReachNeitherThePageNorTheClass) {
  SampleMessages s("enron-lokay.pst");
  const auto facts = facts_of("enron-lokay.pst");
  const auto no_nul = [](const Json& state) { return state.dump().find("\\u0000") == std::string::npos; };
  const Json loaded = s.h.state();
  EXPECT_TRUE(no_nul(loaded));
  std::size_t folders = 0;
  for (const auto& node : loaded["mainpanel"]["c"]["hierarchy"]["nodes"]) {
    if (node["t"] != "folder") continue;
    select_folder(s.h, Uuid::parse(node["c"]["uuid"].get<std::string>()).value());
    EXPECT_TRUE(no_nul(s.h.state())) << node["c"]["name"];
    ++folders;
  }
  EXPECT_GT(folders, 0u);
  for (const auto& m : facts["messages"]) {
    const Json shown = s.select(m["identifier"]);
    EXPECT_TRUE(no_nul(s.h.state())) << m["identifier"];
    EXPECT_EQ(shown["content"]["c"]["class"], "IPM.Note");
  }
  std::shared_lock lock(s.h.root()->lock);
  const auto summaries = s.h.root()->state.message_summaries.find(s.pst_uuid);
  ASSERT_NE(summaries, nullptr);
  std::size_t emails = 0;
  for (const auto& summary : summaries->messages()) emails += summary.is_email ? 1 : 0;
  EXPECT_EQ(emails, facts["totals"]["message_classes"]["IPM.Note"].get<std::size_t>());
  EXPECT_EQ(summaries->messages().size(), 71u);
}

TEST(InboxMessage, UnknownUuidIsNotFoundAndStaysSelected) {
  SampleMessages s("pstsdk-sample1.pst");
  const Uuid unknown = Uuid::new_v4();
  select_message(s.h, unknown);
  const Json inbox = s.h.state()["mainpanel"]["c"];
  EXPECT_EQ(inbox["selectedMessage"]["content"].dump(), R"({"t":"error","c":{"t":"messageNotFound"}})");
  EXPECT_EQ(inbox["selectedFolder"]["content"]["c"]["selectedMessageUuid"], unknown.to_string());
  EXPECT_EQ(inbox["selectedMessage"]["triggerScrollReset"], unknown.to_string());
}

// Two message selections racing from two threads: the content shown is always the selected message's.
TEST(InboxMessage, RacingSelectionsEndWithTheSelectedMessage) {
  SampleMessages s("enron-lokay.pst");
  const Uuid heavy = s.uuid_of(2097188);  // eleven attachments
  const Uuid light = s.uuid_of(2097220);
  for (int round = 0; round < 20; ++round) {
    std::thread first([&] { select_message(s.h, heavy); });
    std::thread second([&] { select_message(s.h, light); });
    first.join();
    second.join();
    std::shared_lock lock(s.h.root()->lock);
    const auto& message = s.h.root()->state.inbox.selected_message;
    const auto* success = message.content.success();
    ASSERT_NE(success, nullptr);
    ASSERT_EQ(success->uuid, *message.message_uuid) << "round " << round;
  }
}

}  // namespace
}  // namespace velmor::test
