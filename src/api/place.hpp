// How a sub-state reaches the root state without seeing it whole: through its place.
//
// A place is a small struct, declared in the sub-state's own header, of references to what the sub-state may
// touch of the root state: its own state (writable) and its inputs (read-only: other sub-states' outputs and
// the inputs that actions write, such as the loaded PSTs or the stored filter query). Its shape:
//   struct TimelinePlace {
//     using Inputs = std::tuple<uuid_forest::FilteredUuidForest, ...>;  // the sub-states it reads
//     TimelineServerState& timeline;
//     const uuid_forest::FilteredUuidForest& filtered_uuid_forest;
//     ...
//     static TimelinePlace of(RootServerState& state);  // defined in root.cpp
//   };
// root.cpp defines every place's `of` and lists each sub-state with its place in kSubStates; the build checks
// there that each sub-state listed in a place's `Inputs` comes before the sub-state itself in the pipeline.
// A sub-state's file thus includes the headers of its inputs' types and this one, never api/root.hpp.
//
// Under the read lock a place is used as const: its own state is then read, not written.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <type_traits>

#include "api/root_context.hpp"

namespace velmor::api {

// The lock and the state of a shared root (defined in root.cpp).
std::shared_mutex& root_lock(SharedRootState& root);
RootServerState& root_state(SharedRootState& root);

// A place held under a lock for as long as the hold lives. `->` reaches the place.
template <class Place, class Lock>
class PlaceHold {
 public:
  explicit PlaceHold(SharedRootState& root)
      : lock_(root_lock(root)), place_(std::remove_const_t<Place>::of(root_state(root))) {}
  Place* operator->() { return &place_; }
  const Place* operator->() const { return &place_; }
  Place& operator*() { return place_; }
  const Place& operator*() const { return place_; }

 private:
  Lock lock_;
  Place place_;
};

template <class Place>
using ReadHold = PlaceHold<const Place, std::shared_lock<std::shared_mutex>>;
template <class Place>
using WriteHold = PlaceHold<Place, std::unique_lock<std::shared_mutex>>;

// A read hold of the place: the read lock, and the place as const.
template <class Place>
ReadHold<Place> read_place(SharedRootState& root) {
  return ReadHold<Place>(root);
}
template <class Place>
ReadHold<Place> read_place(const SharedRoot& root) {
  return ReadHold<Place>(*root);
}

// A write hold of the place: the write lock.
template <class Place>
WriteHold<Place> write_place(SharedRootState& root) {
  return WriteHold<Place>(root);
}
template <class Place>
WriteHold<Place> write_place(const SharedRoot& root) {
  return WriteHold<Place>(*root);
}

}  // namespace velmor::api
