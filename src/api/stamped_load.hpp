// Stamped loads: how the back end reads files and runs searches without holding the root lock, and yet ends
// with the result of the newest request when several overlap (two quick folder selections, a PST removed or
// added again while it opens, a filter edited while its search runs). Each piece of state that is loaded so
// keeps a stamp, and one load goes in three steps:
//   1. stamp: under the write lock, the load takes the piece's next stamp (and marks the piece loading);
//   2. read: with the root lock released, it reads what it needs (it may take the read lock itself, briefly
//      or for the whole read, but never the write lock);
//   3. store: under the write lock again, it stores its result only when the piece's stamp is still the one it
//      took; otherwise a newer load has begun, and the result is dropped.
// Steps 2 and 3 are a stage run (api/stage.hpp) whose version is the stamp.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "api/root.hpp"
#include "api/stage.hpp"

namespace velmor::api {

// Steps 2 and 3 of a load stamped `stamp`, as a stage run (api/stage.hpp) whose input is already taken:
// `read()` with no lock held here, then, under the write lock, `store(state, result)` when `current(state)`
// still points at `stamp` (a null pointer: the piece is gone). Returns whether the result was stored.
template <class Read, class Current, class Store>
bool read_then_store_if_current(SharedRootState& root, std::uint64_t stamp, Read&& read, Current&& current,
                                Store&& store) {
  bool taken = false;
  return run_stage(
      root, [&](const RootServerState&) { return std::exchange(taken, true) ? std::nullopt : std::optional(stamp); },
      [&](std::uint64_t) { return std::optional(std::forward<Read>(read)()); },
      [&](const RootServerState& state, std::uint64_t) {
        const std::uint64_t* now = current(const_cast<RootServerState&>(state));
        return now != nullptr && *now == stamp ? StageCheck::Store : StageCheck::Drop;
      },
      [&](RootServerState& state, std::uint64_t, auto result) { std::forward<Store>(store)(state, std::move(result)); });
}

// The three steps for a piece whose stamp counter is also its current stamp: `stamp_of(state)` is that
// counter; `begin(state)` runs under the write lock right after the stamp is taken (the action's write of
// its input) and returns what the read needs; `read(input)` and `store(state, result)` as above. Returns
// whether the result was stored.
template <class StampOf, class Begin, class Read, class Store>
bool stamped_load(SharedRootState& root, StampOf&& stamp_of, Begin&& begin, Read&& read, Store&& store) {
  std::uint64_t stamp = 0;
  auto input = [&] {
    std::unique_lock lock(root.lock);
    stamp = ++stamp_of(root.state);
    return std::forward<Begin>(begin)(root.state);
  }();
  return read_then_store_if_current(
      root, stamp, [&] { return std::forward<Read>(read)(std::move(input)); },
      [&](RootServerState& state) -> const std::uint64_t* { return &stamp_of(state); }, std::forward<Store>(store));
}

}  // namespace velmor::api
