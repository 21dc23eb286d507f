// Uuid trees built from hand-made folder hierarchies (no file is read): counts, depths, child order,
// unreadable folders, damaged hierarchies, look-ups, the post-order walk and the message filter.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

#include "api/uuid_forest/uuid_tree.hpp"

namespace velmor::api::uuid_forest {
namespace {

using Hierarchy = std::map<std::uint32_t, UuidTreeFolderSkeleton>;

constexpr std::uint32_t kRoot = 0x122;

UuidTreeFolderSkeleton folder(std::vector<std::uint32_t> children, std::vector<std::uint32_t> messages = {}) {
  UuidTreeFolderSkeleton out;
  for (auto c : children) out.child_folder_ids.push_back(NodeId{c});
  for (auto m : messages) out.message_ids.push_back(NodeId{m});
  return out;
}

struct Built {
  api::UuidLedger ledger;
  Uuid pst_uuid = Uuid::new_v4();
  UuidTree tree;

  explicit Built(const Hierarchy& hierarchy) {
    tree = UuidTree::build(pst_uuid, [&](NodeId nid) -> std::optional<UuidTreeFolderSkeleton> {
      const auto it = hierarchy.find(nid.value);
      if (it == hierarchy.end()) return std::nullopt;
      return it->second;
    }, ledger);
  }
  Uuid folder_uuid(std::uint32_t nid) const { return ledger.folder_ledger.get_uuid({pst_uuid, NodeId{nid}}); }
  const UuidTreeFolder& at(std::uint32_t nid) const { return tree.folders.at(folder_uuid(nid)); }
};

// The invariants every tree keeps: listed children and messages exist, counts add up, every folder is
// reachable from the root exactly once. Walked with a stack of its own, since the trees here may be chains
// tens of thousands of folders deep.
void expect_invariants(const UuidTree& tree) {
  std::unordered_set<Uuid> seen;
  std::vector<const UuidTreeFolder*> order;  // pre-order: a parent before its children
  if (tree.root_folder_uuid) {
    std::vector<Uuid> stack{*tree.root_folder_uuid};
    while (!stack.empty()) {
      const Uuid uuid = stack.back();
      stack.pop_back();
      EXPECT_TRUE(seen.insert(uuid).second) << "folder reached twice";
      const auto& f = tree.folders.at(uuid);
      order.push_back(&f);
      for (const auto& m : f.message_uuids) EXPECT_TRUE(tree.messages.contains(m));
      for (const auto& c : f.child_folder_uuids) {
        EXPECT_EQ(tree.folders.at(c).depth, f.depth + 1);
        stack.push_back(c);
      }
    }
  }
  // Children before parents: every count checked against the counts below it.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    std::uint64_t count = (*it)->message_uuids.size();
    for (const auto& c : (*it)->child_folder_uuids) count += tree.folders.at(c).message_count;
    EXPECT_EQ((*it)->message_count, count);
  }
  EXPECT_EQ(seen.size(), tree.folders.size());
}

TEST(UuidTreeBuild, CountsDepthsAndOrders) {
  const Built b({{kRoot, folder({0x8042, 0x8022}, {0x200004})},
                 {0x8022, folder({0x8062}, {0x200024, 0x200044})},
                 {0x8042, folder({})},
                 {0x8062, folder({}, {0x200064, 0x200084, 0x2000a4})}});
  expect_invariants(b.tree);
  ASSERT_EQ(b.tree.root_folder_uuid, b.folder_uuid(kRoot));
  EXPECT_EQ(b.tree.folders.size(), 4u);
  EXPECT_EQ(b.tree.messages.size(), 6u);
  EXPECT_EQ(b.at(kRoot).message_count, 6u);
  EXPECT_EQ(b.at(0x8022).message_count, 5u);
  EXPECT_EQ(b.at(0x8062).depth, 2u);
  // Children keep the parent's order, messages the folder's order.
  EXPECT_EQ(b.at(kRoot).child_folder_uuids, (std::vector<Uuid>{b.folder_uuid(0x8042), b.folder_uuid(0x8022)}));
  const auto messages = b.tree.get_folder_messages(b.folder_uuid(0x8022));
  ASSERT_TRUE(messages);
  ASSERT_EQ(messages->size(), 2u);
  EXPECT_EQ((*messages)[0].nid.value, 0x200024u);
  EXPECT_EQ((*messages)[1].parent_folder_uuid, b.folder_uuid(0x8022));
  EXPECT_EQ(b.tree.get_message_parent_folder((*messages)[0].message_uuid)->nid.value, 0x8022u);
  // A folder without messages lists none; an unknown one is none.
  const auto none = b.tree.get_folder_messages(b.folder_uuid(0x8042));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(b.tree.get_folder_messages(Uuid::new_v4()));
  EXPECT_FALSE(b.tree.get_message_parent_folder(Uuid::new_v4()));
}

TEST(UuidTreeBuild, UnreadableFolderLeavesOutItsSubtreeWithoutMintingIt) {
  // 0x8022 is listed but does not read; its child 0x8062 is never reached.
  const Built b({{kRoot, folder({0x8022, 0x8042}, {0x200004})},
                 {0x8042, folder({}, {0x200024})},
                 {0x8062, folder({}, {0x200044})}});
  EXPECT_EQ(b.ledger.folder_ledger.uuids_of_pst(b.pst_uuid).size(), 2u);  // the root and 0x8042 only
  expect_invariants(b.tree);
  EXPECT_EQ(b.tree.folders.size(), 2u);
  EXPECT_EQ(b.at(kRoot).message_count, 2u);
  EXPECT_EQ(b.at(kRoot).child_folder_uuids.size(), 1u);
}

TEST(UuidTreeBuild, UnreadableRootGivesAnEmptyTree) {
  const Built b({{0x8022, folder({}, {0x200004})}});
  EXPECT_FALSE(b.tree.root_folder_uuid);
  EXPECT_TRUE(b.tree.folders.empty());
  EXPECT_TRUE(b.tree.messages.empty());
}

TEST(UuidTreeBuild, DamagedHierarchiesEndAndBuildEachFolderOnce) {
  struct Case {
    std::string name;
    Hierarchy hierarchy;
    std::size_t folders;
    std::uint64_t root_count;
  };
  // Chains far deeper than any real mailbox, one message per folder, read whole: the last folder lists a
  // child that is not in the file, or the root folder, or a folder half way up.
  const auto chain = [](std::uint32_t length, std::optional<std::uint32_t> last_child) {
    Hierarchy out;
    const auto nid = [](std::uint32_t i) { return i == 0 ? kRoot : 0x10002 + i * 32; };
    for (std::uint32_t i = 0; i < length; ++i) {
      const std::uint32_t child = i + 1 < length ? nid(i + 1) : last_child.value_or(nid(length));
      out[nid(i)] = folder({child}, {0x400004 + i * 32});
    }
    return out;
  };
  const std::vector<Case> cases = {
      {"folder below itself", {{kRoot, folder({0x8022})}, {0x8022, folder({0x8022}, {0x200004})}}, 2, 1},
      {"root below a folder", {{kRoot, folder({0x8022}, {0x200004})}, {0x8022, folder({kRoot}, {0x200024})}}, 2, 2},
      {"two-folder cycle",
       {{kRoot, folder({0x8022})}, {0x8022, folder({0x8042}, {0x200004})}, {0x8042, folder({0x8022}, {0x200024})}},
       3, 2},
      {"one folder under two parents",
       {{kRoot, folder({0x8022, 0x8042})},
        {0x8022, folder({0x8062})},
        {0x8042, folder({0x8062})},
        {0x8062, folder({0x8082}, {0x200004})},
        {0x8082, folder({}, {0x200024})}},
       5, 2},
      {"same child twice in one list", {{kRoot, folder({0x8022, 0x8022})}, {0x8022, folder({}, {0x200004})}}, 2, 1},
      {"chain of 2,000 ending in a missing folder", chain(2000, std::nullopt), 2000, 2000},
      {"chain of 50,000 whose last folder lists the root", chain(50000, kRoot), 50000, 50000},
      {"chain of 50,000 whose last folder lists one half way up", chain(50000, 0x10002 + 25000 * 32), 50000, 50000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Built b(c.hierarchy);
    expect_invariants(b.tree);
    EXPECT_EQ(b.tree.folders.size(), c.folders);
    EXPECT_EQ(b.at(kRoot).message_count, c.root_count);
    // The walk and the filter keep stacks of their own, as deep as the tree; a filter keeping every message
    // keeps every folder that holds one in or below it.
    std::size_t visited = 0;
    const std::function<int(std::size_t&, const UuidTreeFolder&, std::vector<int>)> count =
        [](std::size_t& n, const UuidTreeFolder&, std::vector<int>) { return static_cast<int>(++n); };
    EXPECT_TRUE(b.tree.depth_first_search(*b.tree.root_folder_uuid, visited, count));
    EXPECT_EQ(visited, c.folders);
    const UuidTree all = b.tree.filter_message_by_uuid([](const Uuid&) { return true; });
    const auto holding = std::count_if(b.tree.folders.begin(), b.tree.folders.end(),
                                       [](const auto& f) { return f.second.message_count > 0; });
    EXPECT_EQ(all.folders.size(), static_cast<std::size_t>(holding));
    EXPECT_EQ(all.folders.at(b.folder_uuid(kRoot)).message_count, c.root_count);
  }
}

TEST(UuidTreeWalk, PostOrderOverPresentChildrenAndNoneForUnknownStart) {
  const Built b({{kRoot, folder({0x8022, 0x8042})}, {0x8022, folder({0x8062})}, {0x8042, folder({})},
                 {0x8062, folder({})}});
  std::vector<std::uint32_t> order;
  const std::function<std::string(std::vector<std::uint32_t>&, const UuidTreeFolder&, std::vector<std::string>)>
      visitor = [](std::vector<std::uint32_t>& seen, const UuidTreeFolder& f, std::vector<std::string> children) {
        seen.push_back(f.nid.value);
        std::string out = std::to_string(f.nid.value) + "(";
        for (const auto& c : children) out += c + ",";
        return out + ")";
      };
  const auto result = b.tree.depth_first_search(*b.tree.root_folder_uuid, order, visitor);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "290(32802(32866(),),32834(),)");
  EXPECT_EQ(order, (std::vector<std::uint32_t>{0x8062, 0x8022, 0x8042, kRoot}));
  EXPECT_FALSE(b.tree.depth_first_search(Uuid::new_v4(), order, visitor));

  // A hand-made tree whose folder lists itself still ends.
  UuidTree looped = b.tree;
  looped.folders.at(b.folder_uuid(0x8062)).child_folder_uuids.push_back(b.folder_uuid(0x8022));
  order.clear();
  EXPECT_TRUE(looped.depth_first_search(*looped.root_folder_uuid, order, visitor));
  EXPECT_EQ(order.size(), 4u);
}

TEST(UuidTreeFilter, KeepsMatchingMessagesAndTheFoldersLeadingToThem) {
  const Built b({{kRoot, folder({0x8022, 0x8042}, {0x200004})},
                 {0x8022, folder({0x8062}, {0x200024})},
                 {0x8042, folder({}, {0x200044})},
                 {0x8062, folder({0x8082})},
                 {0x8082, folder({}, {0x200064, 0x200084})}});
  const Uuid hit = b.ledger.message_ledger.get_uuid({b.pst_uuid, NodeId{0x200084}});

  const UuidTree deep = b.tree.filter_message_by_uuid([&](const Uuid& u) { return u == hit; });
  expect_invariants(deep);
  EXPECT_EQ(deep.root_folder_uuid, b.tree.root_folder_uuid);
  EXPECT_EQ(deep.folders.size(), 4u);  // the hit's folder three levels down and its three ancestors
  EXPECT_EQ(deep.messages.size(), 1u);
  for (const std::uint32_t nid : {kRoot, 0x8022u, 0x8062u, 0x8082u}) {
    const auto& f = deep.folders.at(b.folder_uuid(nid));
    EXPECT_EQ(f.message_count, 1u);
    EXPECT_EQ(f.depth, b.at(nid).depth);
  }
  EXPECT_FALSE(deep.folders.contains(b.folder_uuid(0x8042)));

  const UuidTree none = b.tree.filter_message_by_uuid([](const Uuid&) { return false; });
  EXPECT_FALSE(none.root_folder_uuid);
  EXPECT_TRUE(none.folders.empty());
  EXPECT_TRUE(none.messages.empty());

  const UuidTree all = b.tree.filter_message_by_uuid([](const Uuid&) { return true; });
  expect_invariants(all);
  EXPECT_EQ(all.folders.size(), b.tree.folders.size());
  EXPECT_EQ(all.folders.at(b.folder_uuid(kRoot)).message_count, 5u);
}

}  // namespace
}  // namespace velmor::api::uuid_forest
