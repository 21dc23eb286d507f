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

#include "api/stage.hpp"

namespace velmor::api {

// Steps 2 and 3 of a load stamped `stamp`, as a stage run over `Place` (api/stage.hpp) whose input is already
// taken: `read()` with no lock held here, then, under the write lock, `store(place, result)` when
// `current(place)` still points at `stamp` (a null pointer: the piece is gone). Returns whether it stored.
template <class Place, class Read, class Current, class Store>
bool read_then_store_if_current(SharedRootState& root, std::uint64_t stamp, Read&& read, Current&& current,
                                Store&& store) {
  bool taken = false;
  return run_stage<Place>(
      root, [&](const Place&) { return std::exchange(taken, true) ? std::nullopt : std::optional(stamp); },
      [&](std::uint64_t) { return std::optional(std::forward<Read>(read)()); },
      [&](const Place& place, std::uint64_t) {
        const std::uint64_t* now = current(place);
        return now != nullptr && *now == stamp ? StageCheck::Store : StageCheck::Drop;
      },
      [&](Place& place, std::uint64_t, auto result) { std::forward<Store>(store)(place, std::move(result)); });
}

// The three steps for a piece whose stamp counter is also its current stamp: `stamp_of(place)` is that
// counter; `begin(place)` runs under the write lock right after the stamp is taken (the action's write of
// its input) and returns what the read needs; `read(input)` and `store(place, result)` as above. Returns
// whether the result was stored.
template <class Place, class StampOf, class Begin, class Read, class Store>
bool stamped_load(SharedRootState& root, StampOf&& stamp_of, Begin&& begin, Read&& read, Store&& store) {
  std::uint64_t stamp = 0;
  auto input = [&] {
    auto hold = write_place<Place>(root);
    stamp = ++stamp_of(*hold);
    return std::forward<Begin>(begin)(*hold);
  }();
  return read_then_store_if_current<Place>(
      root, stamp, [&] { return std::forward<Read>(read)(std::move(input)); },
      [&](const Place& place) -> const std::uint64_t* { return &stamp_of(place); }, std::forward<Store>(store));
}

}  // namespace velmor::api
