// Handing memory back to the system.
#pragma once

namespace velmor::util {

// Returns the allocator's free memory to the system (every thread's arena, and free pages inside them), so
// that what a removed PST or a finished build held no longer counts in the process's resident size. Takes a
// few milliseconds after a large free; call it with no lock held.
void return_free_memory_to_system();

// Fixes the allocator's thresholds for the process, at start-up. glibc otherwise raises its mapping and trim
// thresholds each time a large block is freed; from then on the large transient buffers of a PST's ingest
// (word logs, posting arrays, texts) are carved from the heaps, where they stay resident and fragment what is
// kept: on a 100,000-message file the process held about 40 MB more once loaded and 50 to 120 MB more once the
// file was removed again, growing with each add. With the thresholds fixed, blocks of 16 MiB and more get
// mappings of their own and the heaps give their free tops back.
void fix_allocator_thresholds();

}  // namespace velmor::util
