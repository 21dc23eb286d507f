// Folder hierarchies of extreme shape, written by make_pst and loaded through the whole back end: a chain far
// deeper than any mailbox and many siblings are read whole (every folder in the tree and the inbox's
// hierarchy, every message counted and found by the search), and a chain whose hierarchy turns back on
// itself is cut where it does, each folder shown once.
#include <algorithm>
#include <fstream>
#include <set>
#include <shared_mutex>

#include <gtest/gtest.h>

#include "file_format/pst/pst.hpp"
#include "file_format/pst/utf8/ndb/block.hpp"
#include "inbox_test_support.hpp"
#include "make_pst/make_pst_mailbox.hpp"

namespace velmor::test {
namespace {

namespace fs = std::filesystem;
using api::inbox::InboxServerStateHierarchyFolderNode;

std::uint32_t hierarchy_table_nid(std::uint32_t folder_nid) { return (folder_nid & ~0x1Fu) | 0x0D; }

// Makes the folder `from` list `to` where it listed `instead`: the child's node id, as the row index of the
// folder's hierarchy table keys it, is overwritten in the file (the table is one data block, stored
// permuted; block checksums are not read).
void relink_child(const fs::path& path, std::uint32_t from, std::uint32_t instead, std::uint32_t to) {
  std::uint64_t begin = 0, size = 0;
  {
    auto pst = file_format::pst::Pst::open(path);
    ASSERT_TRUE(pst.has_value());
    const auto& entry = pst->node_btree().at(file_format::pst::utf8::ndb::NodeId{hierarchy_table_nid(from)});
    ASSERT_TRUE(entry.bid_data.has_value());
    const auto block = pst->block_btree().find(*entry.bid_data);
    ASSERT_NE(block, pst->block_btree().end());
    begin = block->second.bref.ib.value;
    size = block->second.cb;
  }
  const auto encoded = [](std::uint32_t nid) {
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(nid), static_cast<std::uint8_t>(nid >> 8),
                                       static_cast<std::uint8_t>(nid >> 16), static_cast<std::uint8_t>(nid >> 24)};
    file_format::pst::utf8::ndb::permute_encode(bytes);
    return bytes;
  };
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<std::uint8_t> data(size);
  file.seekg(static_cast<std::streamoff>(begin));
  file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size));
  const auto old_key = encoded(instead), new_key = encoded(to);
  std::size_t replaced = 0;
  for (auto at = std::search(data.begin(), data.end(), old_key.begin(), old_key.end()); at != data.end();
       at = std::search(at + 4, data.end(), old_key.begin(), old_key.end())) {
    std::copy(new_key.begin(), new_key.end(), at);
    ++replaced;
  }
  ASSERT_GT(replaced, 0u);
  file.seekp(static_cast<std::streamoff>(begin));
  file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));
}

// A query whose body words every make_pst message holds: each body ends "Regards,".
void search_every_body(HeadlessHarness& h, const std::string& word) {
  (void)h.dispatch(body_query_action(word));
}

struct Counted {
  std::size_t tree_folders = 0;
  std::uint64_t root_count = 0;
  std::size_t filtered_messages = 0;
  std::size_t hierarchy_folders = 0;  // folder rows of the page state, each uuid once
  std::uint64_t shown_messages = 0;   // the rows' message counts added up
  std::uint64_t deepest = 0;
};

Counted count(HeadlessHarness& h) {
  Counted out;
  {
    std::shared_lock lock(h.root()->lock);
    const auto& state = h.root()->state;
    EXPECT_EQ(state.unfiltered_uuid_forest.trees.size(), 1u);
    for (const auto& [pst_uuid, tree] : state.unfiltered_uuid_forest.trees) {
      out.tree_folders = tree->folders.size();
      if (tree->root_folder_uuid) out.root_count = tree->folders.at(*tree->root_folder_uuid).message_count;
    }
    for (const auto& [pst_uuid, tree] : state.filtered_uuid_forest.trees) {
      out.filtered_messages += tree->messages.size();
    }
  }
  std::set<std::string> uuids;
  const auto state = h.state();
  for (const auto& node : state["mainpanel"]["c"]["hierarchy"]["nodes"]) {
    if (node["t"] != "folder") continue;
    EXPECT_TRUE(uuids.insert(node["c"]["uuid"].get<std::string>()).second) << "a folder shown twice";
    out.shown_messages += node["c"]["messageCount"].get<std::uint64_t>();
    out.deepest = std::max(out.deepest, node["c"]["depth"].get<std::uint64_t>());
  }
  out.hierarchy_folders = uuids.size();
  return out;
}

TEST(FolderShapes, DeepChainsAndManySiblingsReadWholeAndACycleIsCutOnce) {
  struct Case {
    std::string name;
    bench::FolderShape shape;
    std::uint64_t folders;
    std::optional<std::uint64_t> relink_at;  // the chain's level that lists level 1 instead of the next
    std::uint64_t messages;                  // read, counted, shown and found
    std::uint64_t deepest;                   // depth of the deepest row (the IPM subtree is at 1)
  };
  const std::vector<Case> cases = {
      {"chain of 2,000", bench::FolderShape::Chain, 2000, std::nullopt, 2000, 2001},
      {"2,000 siblings", bench::FolderShape::Siblings, 2000, std::nullopt, 2000, 2},
      {"chain of 2,000 whose level 1,500 lists level 1", bench::FolderShape::Chain, 2000, 1500, 1500, 1501},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const fs::path path = folder.path() / "shape.pst";
    bench::MailboxOptions options;
    options.shape = c.shape;
    options.shape_folders = c.folders;
    options.attachment_share = 0;
    const auto summary = bench::make_mailbox_pst(path, options);
    ASSERT_TRUE(summary.has_value()) << summary.error();
    if (c.relink_at) {
      // Summary folders: the root, the IPM subtree, Deleted Items, then "Level 1" onwards.
      const auto level = [&](std::uint64_t k) { return summary->folders.at(2 + k).nid; };
      relink_child(path, level(*c.relink_at), level(*c.relink_at + 1), level(1));
    }

    HeadlessHarness h;
    drop_file(h, path);
    const std::uint64_t shown_folders = c.messages + 2;  // and the IPM subtree and Deleted Items
    Counted counted = count(h);
    EXPECT_EQ(counted.tree_folders, shown_folders + 1);  // and the root folder
    EXPECT_EQ(counted.root_count, c.messages);
    EXPECT_EQ(counted.hierarchy_folders, shown_folders);
    EXPECT_EQ(counted.shown_messages, c.messages);
    EXPECT_EQ(counted.deepest, c.deepest);

    search_every_body(h, "Regards");
    counted = count(h);
    EXPECT_EQ(counted.filtered_messages, c.messages);
    EXPECT_EQ(counted.hierarchy_folders, c.messages + 1);  // Deleted Items, empty, is filtered out
    EXPECT_EQ(counted.shown_messages, c.messages);
    EXPECT_EQ(counted.deepest, c.deepest);
  }
}

}  // namespace
}  // namespace velmor::test
