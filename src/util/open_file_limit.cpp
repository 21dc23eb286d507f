/*
 * Reads the descriptor limits and copies the hard one over the soft when they differ.
 */
#include "util/open_file_limit.hpp"

#include <sys/resource.h>

namespace velmor::util {

std::uint64_t raise_open_file_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // Updated only on success, so a refusal reports the old limit.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace velmor::util
