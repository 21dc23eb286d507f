// The process's limit of open file descriptors.
#pragma once

#include <cstdint>

namespace velmor::util {

// Every loaded PST keeps its file open, so the usual soft limit (often 1,024) would stop the program near a
// thousand PSTs, and every later open (attachment copies, settings) would fail with it. Raises the soft
// limit to the hard limit; returns the soft limit in force afterwards (0 when it cannot be read). A failure
// to raise it leaves the limit as it was.
std::uint64_t raise_open_file_limit();

}  // namespace velmor::util
