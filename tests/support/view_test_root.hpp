// The statistics views' tests: made-up messages summarised into a root's filtered forest, and a count of the
// refreshes a view asks for.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "api/message_summaries/message_summaries.hpp"
#include "api/root.hpp"
#include "api/root_context.hpp"
#include "api/view_rebuild.hpp"

namespace velmor::test {

// The node id of the i-th made-up message of a PST.
inline file_format::pst::utf8::ndb::NodeId message_nid(std::size_t i) {
  return file_format::pst::utf8::ndb::NodeId{static_cast<std::uint32_t>(0x200024 + 32 * i)};
}

// The rebuild input's entry of one PST whose summaries hold messages 0 to count - 1.
inline api::ViewRebuildInput::Pst view_input_pst(
    std::shared_ptr<const api::message_summaries::PstMessageSummaries> summaries, std::size_t count) {
  api::ViewRebuildInput::Pst pst{std::move(summaries), {}};
  for (std::size_t i = 0; i < count; ++i) pst.message_nids.push_back(message_nid(i));
  return pst;
}

// Makes the root's filtered forest one PST with these summaries (messages 0 to count - 1), or an empty
// forest when count is 0, at the given forest version.
inline void set_filtered_forest(api::SharedRootState& root,
                                std::shared_ptr<const api::message_summaries::PstMessageSummaries> summaries,
                                std::size_t count, std::uint64_t version) {
  std::unique_lock lock(root.lock);
  auto& state = root.state;
  state.message_summaries.psts.clear();
  state.filtered_uuid_forest.trees.clear();
  if (count > 0) {
    const auto pst_uuid = util::Uuid::new_v4();
    state.message_summaries.psts[pst_uuid] = std::move(summaries);
    api::uuid_forest::UuidTree tree;
    for (std::size_t i = 0; i < count; ++i) {
      const auto uuid = util::Uuid::new_v4();
      tree.messages[uuid] = {uuid, util::Uuid::new_v4(), pst_uuid, message_nid(i)};
    }
    state.filtered_uuid_forest.trees[pst_uuid] = std::make_shared<const api::uuid_forest::UuidTree>(std::move(tree));
  }
  state.filtered_uuid_forest.version = version;
}

// A root whose language comes from a vault under the temporary folder, not the user's.
inline api::SharedRoot view_test_root() {
  ::setenv("XDG_CONFIG_HOME", std::filesystem::temp_directory_path().c_str(), 1);
  return api::make_shared_root();
}

// Counts the refreshes asked for through its contexts, from any thread.
struct RefreshCounter {
  std::shared_ptr<std::atomic<std::size_t>> count = std::make_shared<std::atomic<std::size_t>>(0);
  api::RootContext context(const api::SharedRoot& root) const {
    return api::RootContext{root, [c = count] { ++*c; }, {}, nullptr};
  }
  std::size_t operator*() const { return count->load(); }
};

}  // namespace velmor::test
