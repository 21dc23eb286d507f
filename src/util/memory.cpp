#include "util/memory.hpp"

#include <malloc.h>

namespace velmor::util {

void return_free_memory_to_system() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

void fix_allocator_thresholds() {
#if defined(__GLIBC__)
  constexpr int kMappedFrom = 16 * 1024 * 1024;
  ::mallopt(M_MMAP_THRESHOLD, kMappedFrom);
#endif
}

}  // namespace velmor::util
