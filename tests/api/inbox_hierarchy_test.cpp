// The inbox's hierarchy and folder content on the real samples, compared with what an independent reader
// (libpff) found in them; selection repair, rebuilds only while shown, and racing folder selections.
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "inbox_test_support.hpp"

namespace velmor::test {
namespace {

using api::inbox::InboxServerStateFolderContent;
using api::inbox::InboxServerStateHierarchyFolderNode;
using api::inbox::InboxServerStateHierarchyPstNode;
using Json = nlohmann::ordered_json;

// What the independent reader says about one folder, in the terms of a hierarchy node. A folder
// whose name is null in the facts keeps an empty optional, which is distinct from a folder named
// "".
struct ExpectedFolder {
  std::optional<std::string> name;
  std::uint64_t depth = 0;
  std::uint64_t messages = 0;
};

std::map<std::uint32_t, ExpectedFolder> expected_folders(const nlohmann::json& facts) {
  std::map<std::uint32_t, ExpectedFolder> out;
  for (const auto& f : facts["folders"]) {
    if (f["path"].empty()) continue;  // the root folder stands as the PST's own node
    ExpectedFolder e;
    if (!f["name"].is_null()) e.name = f["name"].get<std::string>();
    // The path lists the names from below the root down to the folder itself, so a folder directly
    // under the root has depth 1 and its child depth 2; level 0 is left to the PST's node.
    e.depth = f["path"].size();
    e.messages = f["sub_messages"].get<std::uint64_t>();
    out[f["identifier"].get<std::uint32_t>()] = e;
  }
  return out;
}

TEST(InboxHierarchy, EverySampleMatchesTheIndependentReaderInPreOrderWithSiblingsByBytes) {
  for (const auto& sample : readable_samples()) {
    SCOPED_TRACE(sample);
    // A fresh harness for each sample, so that nodes[0] can only be this sample's PST and every
    // node after it one of its folders.
    HeadlessHarness h;
    drop_file(h, sample_path(sample));
    const auto expected = expected_folders(facts_of(sample));

    // Held to the end of the round, because nodes and folder point into the shared state rather
    // than to copies.
    std::shared_lock lock(h.root()->lock);
    const auto& nodes = h.root()->state.inbox.hierarchy.nodes;
    ASSERT_FALSE(nodes.empty());
    const auto* pst = std::get_if<InboxServerStateHierarchyPstNode>(&nodes[0]);
    ASSERT_NE(pst, nullptr);
    EXPECT_EQ(pst->name, sample);

    std::set<std::uint32_t> seen;
    // Per depth, the name of the previous sibling: pre-order with sorted children means each folder's name
    // is not below the one of the sibling just before it.
    std::vector<std::optional<std::string>> previous_at_depth(64);
    std::uint64_t previous_depth = 0;
    for (std::size_t i = 1; i < nodes.size(); ++i) {
      const auto* folder = std::get_if<InboxServerStateHierarchyFolderNode>(&nodes[i]);
      ASSERT_NE(folder, nullptr);
      const std::uint32_t nid = folder_nid(h, folder->uuid);
      ASSERT_TRUE(expected.contains(nid)) << nid;
      // Each folder must be expected and may appear once. With both checked here, the equal sizes
      // after the loop prove that no expected folder is missing.
      EXPECT_TRUE(seen.insert(nid).second);
      const auto& e = expected.at(nid);
      EXPECT_EQ(folder->name, e.name) << nid;
      EXPECT_EQ(folder->depth, e.depth) << nid;
      EXPECT_EQ(folder->message_uuids.size(), e.messages) << nid;

      // The first folder is measured against depth 0, so it must be at depth 1 at most. These two
      // are ASSERTs because the depth is used as an index just below.
      ASSERT_LE(folder->depth, previous_depth + 1);  // pre-order never skips a level
      ASSERT_LT(folder->depth, previous_at_depth.size());
      // A folder deeper than the one before it is a first child and has no sibling yet. Otherwise
      // the slot at its depth holds its previous sibling: for depths 1, 2, 2, 1 the last folder is
      // compared with the first. Only a smaller name fails, so two siblings may share a name.
      if (folder->depth <= previous_depth) {
        EXPECT_FALSE(api::inbox::hierarchy_name_less(folder->name, previous_at_depth[folder->depth]))
            << "sibling order at " << nid;
      }
      previous_at_depth[folder->depth] = folder->name;
      // Leaving a subtree forgets the names below this depth, which belong to another parent's
      // children.
      for (std::size_t d = folder->depth + 1; d < previous_at_depth.size(); ++d) previous_at_depth[d].reset();
      previous_depth = folder->depth;
    }
    EXPECT_EQ(seen.size(), expected.size());
  }
}

TEST(InboxHierarchy, SiblingNamesCompareByBytesWithNoNameFirst) {
  EXPECT_TRUE(api::inbox::hierarchy_name_less(std::nullopt, std::string("B")));
  EXPECT_TRUE(api::inbox::hierarchy_name_less(std::string("B"), std::string("b")));
  // The first byte of É is 0xC3 and b is 0x62, so the bytes have to compare as unsigned; as signed
  // values 0xC3 would be negative and sort first.
  EXPECT_TRUE(api::inbox::hierarchy_name_less(std::string("b"), std::string("\xC3\x89l")));  // É after ASCII
  EXPECT_TRUE(api::inbox::hierarchy_name_less(std::string("ab"), std::string("abc")));
  // An empty name is still a name and does not sort before a missing one.
  EXPECT_FALSE(api::inbox::hierarchy_name_less(std::string(""), std::nullopt));
}

// The largest folder of the Enron mailbox: every message listed, newest first, the first one selected.
TEST(InboxFolder, MessagesComeNewestFirstAndTheFirstIsSelected) {
  HeadlessHarness h;
  drop_file(h, sample_path("enron-lokay.pst"));
  const auto facts = facts_of("enron-lokay.pst");
  std::map<std::uint32_t, std::uint64_t> counts;
  for (const auto& f : facts["folders"]) counts[f["identifier"].get<std::uint32_t>()] = f["sub_messages"];
  std::uint32_t largest = 0;
  for (const auto& [nid, n] : counts) {
    // The test for 0 takes the first entry without looking up counts[0], which would insert a
    // folder that does not exist into the map being walked. On a tie the lower identifier stays.
    if (largest == 0 || n > counts[largest]) largest = nid;
  }
  util::Uuid largest_uuid;
  {
    std::shared_lock lock(h.root()->lock);
    // The rebuild selected the first folder with messages of its own.
    EXPECT_TRUE(h.root()->state.inbox.selected_folder.folder_uuid);
    // The facts know folders by identifier and the page by uuid, so the node is found by
    // translating each uuid back. The braces end the lock before the selection is changed.
    for (const auto& node : h.root()->state.inbox.hierarchy.nodes) {
      const auto* f = std::get_if<InboxServerStateHierarchyFolderNode>(&node);
      if (f != nullptr && folder_nid(h, f->uuid) == largest) largest_uuid = f->uuid;
    }
  }
  select_folder(h, largest_uuid);

  std::shared_lock lock(h.root()->lock);
  const auto& inbox = h.root()->state.inbox;
  const auto* success = std::get_if<InboxServerStateFolderContent::Success>(&inbox.selected_folder.content.value);
  ASSERT_NE(success, nullptr);
  ASSERT_EQ(success->messages.size(), counts[largest]);
  for (std::size_t i = 1; i < success->messages.size(); ++i) {
    ASSERT_TRUE(success->message(i).message_delivery_time);
    // The times are compared as text, which follows their order in time while they share one
    // layout and offset. Equal times are allowed.
    EXPECT_GE(*success->message(i - 1).message_delivery_time, *success->message(i).message_delivery_time);
  }
  EXPECT_EQ(inbox.selected_message.message_uuid, success->messages.front().uuid);
  EXPECT_EQ(success->items_above, 0u);

  // The newest delivery time, as the independent reader writes it (100 ns precision, Z).
  nlohmann::json largest_path;
  for (const auto& f : facts["folders"]) {
    if (f["identifier"] == largest) largest_path = f["path"];
  }
  std::string newest;
  // The facts give a message's folder as a path, not an identifier, hence the lookup above. The
  // empty starting string is below every time, so the first dated message replaces it.
  for (const auto& m : facts["messages"]) {
    if (m["folder"] != largest_path || m["delivery_time"].is_null()) continue;
    if (m["delivery_time"].get<std::string>() > newest) newest = m["delivery_time"];
  }
  const std::string ours = *success->message(0).message_delivery_time;  // ...+00:00
  // The first 19 characters run from the year to the seconds, as in 2001-02-03T04:05:06. The
  // fraction and the zone are left out because the two sides write UTC differently, Z against
  // +00:00.
  EXPECT_EQ(ours.substr(0, 19), newest.substr(0, 19));
  EXPECT_EQ(ours.substr(ours.size() - 6), "+00:00");
}

// Gives the folder a repaired selection should land on, in hierarchy order, or a default uuid if
// no folder has messages of its own. It takes the root lock itself, so the caller must not already
// hold it.
util::Uuid first_folder_with_messages(HeadlessHarness& h) {
  std::shared_lock lock(h.root()->lock);
  for (const auto& node : h.root()->state.inbox.hierarchy.nodes) {
    const auto* f = std::get_if<InboxServerStateHierarchyFolderNode>(&node);
    if (f != nullptr && !f->message_uuids.empty()) return f->uuid;
  }
  return {};
}

TEST(InboxFolder, SelectionMovesWhenItsPstIsRemovedAndEmptiesWithTheLast) {
  HeadlessHarness h;
  drop_file(h, sample_path("pstsdk-sample1.pst"));
  drop_file(h, sample_path("tika-various-bodies.pst"));
  // Select the sample1 folder that holds its message.
  util::Uuid in_sample1;
  {
    std::shared_lock lock(h.root()->lock);
    for (const auto& node : h.root()->state.inbox.hierarchy.nodes) {
      const auto* f = std::get_if<InboxServerStateHierarchyFolderNode>(&node);
      if (f != nullptr && f->name == "Sample1") in_sample1 = f->uuid;
    }
  }
  // The selection is put into the PST about to be removed; otherwise the removal might leave it
  // valid and nothing would need repair.
  select_folder(h, in_sample1);
  EXPECT_EQ(h.state()["mainpanel"]["c"]["hierarchy"]["selectedFolderUuid"], in_sample1.to_string());

  remove_file(h, sample_path("pstsdk-sample1.pst"));
  // One snapshot of the page, so that the hierarchy, the selection and the content checked below
  // belong to the same state.
  const Json after = h.state()["mainpanel"]["c"];
  ASSERT_EQ(after["hierarchy"]["nodes"][0]["c"]["name"], "tika-various-bodies.pst");
  EXPECT_EQ(after["hierarchy"]["selectedFolderUuid"], first_folder_with_messages(h).to_string());
  EXPECT_EQ(after["selectedFolder"]["content"]["t"], "success");
  EXPECT_EQ(after["selectedFolder"]["content"]["c"]["messages"].size(), 4u);

  remove_file(h, sample_path("tika-various-bodies.pst"));
  std::shared_lock lock(h.root()->lock);
  const auto& inbox = h.root()->state.inbox;
  EXPECT_TRUE(inbox.hierarchy.nodes.empty());
  EXPECT_FALSE(inbox.selected_folder.folder_uuid);
  EXPECT_TRUE(std::holds_alternative<InboxServerStateFolderContent::Empty>(inbox.selected_folder.content.value));
  EXPECT_FALSE(inbox.selected_message.message_uuid);
}

TEST(InboxFolder, RebuildsOnlyWhileShownAndCatchesUpWhenShownAgain) {
  HeadlessHarness h;
  (void)h.dispatch(R"({"t": "selectView", "c": {"view": {"t": "timeline"}}})");
  drop_file(h, sample_path("pstsdk-sample1.pst"));
  {
    std::shared_lock lock(h.root()->lock);
    EXPECT_TRUE(h.root()->state.inbox.hierarchy.nodes.empty());
    EXPECT_EQ(h.root()->state.inbox.filtered_uuid_forest_version, 0u);
  }
  ASSERT_TRUE(h.dispatch(R"({"t": "selectView", "c": {"view": {"t": "inbox"}}})"));
  std::shared_lock lock(h.root()->lock);
  // One PST node and six folders.
  EXPECT_EQ(h.root()->state.inbox.hierarchy.nodes.size(), 7u);
  EXPECT_EQ(h.root()->state.inbox.filtered_uuid_forest_version, 1u);
}

// Two selections racing: a large folder and a small one, selected from two threads at once. Whatever
// order their loads end in, the content shown is the one of the folder that stays selected.
TEST(InboxFolder, RacingSelectionsEndWithTheContentOfTheSelectedFolder) {
  HeadlessHarness h;
  drop_file(h, sample_path("enron-lokay.pst"));
  std::vector<std::pair<util::Uuid, std::size_t>> folders;  // uuid, message count
  {
    std::shared_lock lock(h.root()->lock);
    for (const auto& node : h.root()->state.inbox.hierarchy.nodes) {
      const auto* f = std::get_if<InboxServerStateHierarchyFolderNode>(&node);
      if (f != nullptr && !f->message_uuids.empty()) folders.emplace_back(f->uuid, f->message_uuids.size());
    }
  }
  // Largest first, so front and back are the two extremes. Their counts must differ, since the
  // number of messages is how the rounds below tell whose content is shown.
  std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  ASSERT_GE(folders.size(), 2u);
  const auto large = folders.front();
  const auto small = folders.back();
  ASSERT_NE(large.second, small.second);

  // A single round may happen to run in a harmless order, so the race is repeated on the same
  // harness.
  for (int round = 0; round < 12; ++round) {
    std::thread first([&] { select_folder(h, large.first); });
    std::thread second([&] { select_folder(h, small.first); });
    first.join();
    second.join();
    std::shared_lock lock(h.root()->lock);
    const auto& inbox = h.root()->state.inbox;
    const auto* success = std::get_if<InboxServerStateFolderContent::Success>(&inbox.selected_folder.content.value);
    ASSERT_NE(success, nullptr);
    // Either thread may win, so the expected count follows the folder that ended up selected. Both
    // folders have messages, so once the sizes match, front() below is valid.
    const std::size_t want = *inbox.selected_folder.folder_uuid == large.first ? large.second : small.second;
    ASSERT_EQ(success->messages.size(), want) << "round " << round;
    ASSERT_EQ(inbox.selected_message.message_uuid, success->messages.front().uuid);
  }
}

}  // namespace
}  // namespace velmor::test
