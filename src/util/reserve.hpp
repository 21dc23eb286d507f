// Room in a hash map that is filled in many batches (a folder's messages at a time).
#pragma once

#include <algorithm>
#include <cstddef>

namespace velmor::util {

// Makes room for `more` elements (a std::unordered_map, or a map that tells its capacity()), at least doubling
// the map when it has to grow. Reserving the exact new size at every batch rehashes the whole map for nearly
// every batch (bucket counts are primes a few percent apart); growing by doubling rehashes each element about
// twice in all, as single inserts would.
template <class Map>
void reserve_for_more(Map& map, std::size_t more) {
  const std::size_t wanted = map.size() + more;
  if constexpr (requires { map.capacity(); }) {
    if (wanted <= map.capacity()) return;
  } else {
    if (static_cast<double>(wanted) <= static_cast<double>(map.bucket_count()) * map.max_load_factor()) return;
  }
  map.reserve(std::max(wanted, 2 * map.size()));
}

}  // namespace velmor::util
