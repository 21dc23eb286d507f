// Reading and writing the vault's small settings files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::util {

// The whole content of a regular file of at most `max_bytes`; none when the file is missing, unreadable, not
// a regular file (opened without blocking, so a FIFO in its place cannot stall) or larger.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& path, std::size_t max_bytes = 1 << 20);

// Replaces `target` with `content` through a temporary file in the same folder, synced, then renamed over it:
// a crash leaves the old or the new content, never a part. False on any failure (the temporary file is then
// removed).
bool replace_file_atomically(const std::filesystem::path& target, std::string_view content);

}  // namespace velmor::util
