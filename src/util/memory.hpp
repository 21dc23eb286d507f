// Handing memory back to the system.
#pragma once

namespace velmor::util {

// Returns the allocator's free memory to the system (every thread's arena, and free pages inside them), so
// that what a removed PST or a finished build held no longer counts in the process's resident size. Takes a
// few milliseconds after a large free; call it with no lock held.
void return_free_memory_to_system();

}  // namespace velmor::util
