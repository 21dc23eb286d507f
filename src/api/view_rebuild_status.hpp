// The rebuild status every statistics view keeps (api/view_rebuild.hpp says how it is used).
#pragma once

#include <cstdint>

namespace velmor::api {

struct ViewRebuildStatus {
  bool is_selected = false;         // the view is the main panel's view
  std::uint64_t built_version = 0;  // the filtered forest's version the results were built from
};

}  // namespace velmor::api
