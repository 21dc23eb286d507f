// The two forests as the back end drives them: a PST added or removed, the filtered forest's version and
// its event, and the tree build holding the read lock while writers wait on the same work pool.
#include <atomic>
#include <mutex>
#include <shared_mutex>

#include <gtest/gtest.h>
#include <oneapi/tbb/parallel_for.h>

#include "api/server_event.hpp"
#include "api/uuid_forest/uuid_forest.hpp"
#include "inbox_test_support.hpp"

namespace velmor::test {
namespace {

using api::ServerEvent;
using api::uuid_forest::FilteredUuidForest;
using api::uuid_forest::UuidTree;

TEST(UuidForests, AddAndRemoveKeepBothForestsAndAnnounceEachChange) {
  HeadlessHarness h;
  const auto path = sample_path("pstsdk-sample1.pst");
  drop_file(h, path);
  util::Uuid pst_uuid;
  {
    std::shared_lock lock(h.root()->lock);
    const auto& state = h.root()->state;
    ASSERT_EQ(state.psts.size(), 1u);
    pst_uuid = state.psts.begin()->first;
    ASSERT_TRUE(state.unfiltered_uuid_forest.trees.contains(pst_uuid));
    ASSERT_TRUE(state.filtered_uuid_forest.trees.contains(pst_uuid));
    // Without a filter the filtered tree is the whole tree: 6 folders below the root, one message.
    const auto& tree = *state.filtered_uuid_forest.trees.at(pst_uuid);
    EXPECT_EQ(tree.folders.size(), 7u);
    EXPECT_EQ(tree.folders.at(*tree.root_folder_uuid).message_count, 1u);
    EXPECT_EQ(state.filtered_uuid_forest.version, 1u);
  }
  const auto events = h.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].rfind("PstFileHasBeenAdded { pst_uuid: " + pst_uuid.to_string(), 0), 0u);
  EXPECT_EQ(events[1], "FilteredUuidForestHasChanged");

  remove_file(h, path);
  std::shared_lock lock(h.root()->lock);
  EXPECT_TRUE(h.root()->state.unfiltered_uuid_forest.trees.empty());
  EXPECT_TRUE(h.root()->state.filtered_uuid_forest.trees.empty());
  EXPECT_EQ(h.root()->state.filtered_uuid_forest.version, 2u);
  EXPECT_EQ(h.events().back(), "FilteredUuidForestHasChanged");
}

TEST(UuidForests, RemovingAPstWithoutTreeStillBumpsAndAnnounces) {
  HeadlessHarness h;
  std::vector<ServerEvent> sent;
  const api::RootContext context{h.root(), [] {}, [&](const ServerEvent& e) { sent.push_back(e); }, nullptr};
  FilteredUuidForest::on_server_event(context, ServerEvent{ServerEvent::PstFileHasBeenRemoved{util::Uuid::new_v4()}});
  EXPECT_EQ(h.root()->state.filtered_uuid_forest.version, 1u);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ServerEvent::FilteredUuidForestHasChanged>(sent[0].value));

  // An addition whose PST has no unfiltered tree changes nothing and announces nothing.
  FilteredUuidForest::on_server_event(context,
                                      ServerEvent{ServerEvent::PstFileHasBeenAdded{util::Uuid::new_v4(), "/x.pst"}});
  EXPECT_EQ(h.root()->state.filtered_uuid_forest.version, 1u);
  EXPECT_EQ(sent.size(), 1u);
}

// The build holds the read lock while it waits for its folder tasks. Pool threads that block on the write
// lock meanwhile must never be the only ones able to run those tasks: the wait runs them itself.
TEST(UuidForests, TreeBuildDoesNotDeadlockWithWritersOnThePool) {
  HeadlessHarness h;
  drop_file(h, sample_path("enron-lokay.pst"));
  util::Uuid pst_uuid;
  {
    std::shared_lock lock(h.root()->lock);
    pst_uuid = h.root()->state.psts.begin()->first;
  }
  std::atomic<int> built{0};
  tbb::parallel_for(0, 64, [&](int i) {
    if (i % 2 == 0) {
      if (UuidTree::create(h.root(), pst_uuid)) ++built;
    } else {
      std::unique_lock lock(h.root()->lock);
      ++h.root()->state.last_load_stamp;
    }
  });
  EXPECT_EQ(built.load(), 32);
}

}  // namespace
}  // namespace velmor::test
