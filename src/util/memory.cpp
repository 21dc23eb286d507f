#include "util/memory.hpp"

#include <malloc.h>

namespace velmor::util {

void return_free_memory_to_system() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace velmor::util
