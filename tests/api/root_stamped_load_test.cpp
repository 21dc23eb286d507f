// Stamped loads, step by step without threads: what happens during the read (nothing, a newer load begins,
// the piece is removed) decides whether the result is stored. (The inbox's loads run the whole of
// stamped_load; their tests cover it on the samples.)
#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>

#include "api/stamped_load.hpp"
#include "headless_harness.hpp"

namespace velmor::api {
namespace {

using test::HeadlessHarness;

TEST(StampedLoad, StoresOnlyWhileNoNewerLoadBeganAndThePieceIsStillThere) {
  enum class DuringRead { Nothing, NewerLoadBegins, PieceRemoved };
  struct Case {
    DuringRead during_read;
    bool stored;
  };
  for (const Case c : {Case{DuringRead::Nothing, true}, Case{DuringRead::NewerLoadBegins, false},
                       Case{DuringRead::PieceRemoved, false}}) {
    SCOPED_TRACE(static_cast<int>(c.during_read));
    HeadlessHarness h;
    SharedRootState& root = *h.root();
    // The piece: one source entry, stamped as the sources are, from a counter that never repeats.
    const std::filesystem::path path = "/a.pst";
    std::uint64_t stamp = 0;
    {
      std::unique_lock lock(root.lock);
      stamp = ++root.state.last_load_stamp;
      root.state.sidepanel.sources[path].load_stamp = stamp;
    }
    const auto current = [&](const RootPlace& place) -> const std::uint64_t* {
      const auto& state = place.state;
      const auto it = state.sidepanel.sources.find(path);
      return it == state.sidepanel.sources.end() ? nullptr : &it->second.load_stamp;
    };
    bool store_ran = false;
    const bool stored = read_then_store_if_current<RootPlace>(
        root, stamp,
        [&] {
          // No lock is held here: others may write meanwhile.
          std::unique_lock lock(root.lock);
          if (c.during_read == DuringRead::NewerLoadBegins) {
            root.state.sidepanel.sources.at(path).load_stamp = ++root.state.last_load_stamp;
          }
          if (c.during_read == DuringRead::PieceRemoved) root.state.sidepanel.sources.erase(path);
          return 14;
        },
        current,
        [&](RootPlace& place, int result) {
          store_ran = true;
          place.state.sidepanel.width_in_px = static_cast<float>(result);
        });
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(store_ran, c.stored);
    std::shared_lock lock(root.lock);
    EXPECT_EQ(root.state.sidepanel.width_in_px, c.stored ? 14.0F : 275.0F);
  }
}

}  // namespace
}  // namespace velmor::api
