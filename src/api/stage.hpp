// How the back end computes derived state without holding the root lock while it works: one run of a stage.
//
// The derived state is a pipeline: PSTs → unfiltered forest, message summaries and search index (the ingest,
// one pass per added PST) → search results → filtered forest → inbox lists and views. Actions write only
// inputs (sources, query, selections, marks, ban list); a stage reads its inputs and writes its own output,
// in three steps:
//   1. take: under the read lock, what the computation needs (shared handles, ids, copies) and the versions
//      of the inputs it read (a stamp, a version number, the handle it took);
//   2. compute: with no lock held, on the calling thread or the work pool;
//   3. store: under the write lock, the result, only when `check` finds those versions still hold; otherwise
//      the result is dropped (a newer run is coming, or the input is gone) or the stage runs again from step 1.
// A dropped result is freed after the lock is released.
#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "api/place.hpp"
#include "api/root_context.hpp"

namespace velmor::api {

// What a stage's check finds when its result is ready.
enum class StageCheck : std::uint8_t {
  Store,     // the inputs it read still hold: the result is stored
  Drop,      // they are gone or a newer run is under way: the result is dropped
  RunAgain,  // they changed and nothing else will bring the output up to date: take and compute again
};

// One run over the stage's place (api/place.hpp): `take(const Place&)` gives an optional input (none: nothing
// to do), `compute(Input&)` an optional result (none: it stopped early, for its input is already out of date),
// `check(const Place&, const Input&)` a StageCheck, `store(Place&, Input&, Result)` stores. Returns whether a
// result was stored.
template <class Place, class Take, class Compute, class Check, class Store>
bool run_stage(SharedRootState& root, Take&& take, Compute&& compute, Check&& check, Store&& store) {
  for (;;) {
    auto input = [&] {
      const auto hold = read_place<Place>(root);
      return take(*hold);
    }();
    if (!input) return false;
    auto result = compute(*input);
    if (!result) return false;
    auto hold = write_place<Place>(root);
    switch (check(std::as_const(*hold), std::as_const(*input))) {
      case StageCheck::Store: store(*hold, *input, std::move(*result)); return true;
      case StageCheck::Drop: return false;
      case StageCheck::RunAgain: break;
    }
  }
}

// An action's write of inputs: `change(place)` under the write lock, then one refresh with the lock released.
template <class Place, class Change>
void write_then_refresh(const RootContext& context, Change&& change) {
  {
    auto hold = write_place<Place>(*context.root);
    std::forward<Change>(change)(*hold);
  }
  context.refresh();
}

}  // namespace velmor::api
