// A new file under a name that must not exist yet, with never a half-written file under that name: the bytes
// go to a hidden file beside it (the same folder, so the same file system), which is synced and then given
// the name in one step that never replaces a file; on failure the caller removes the hidden file.
#pragma once

#include <expected>
#include <filesystem>

#include "util/ts_io_error.hpp"

namespace velmor::util {

// Fails with kind AlreadyExists when anything has that name, a dangling symbolic link included.
std::expected<void, TSIoError> check_name_is_free(const std::filesystem::path& destination);

// A fresh hidden name in the destination's folder (".velmor-<random uuid>.part"), whatever the destination's
// own name and length; the caller creates the file there exclusively.
std::filesystem::path staging_path_beside(const std::filesystem::path& destination);

// Syncs the staged file to disk, then gives it the destination's name, which must still be free: an existing
// file there is never replaced (kind AlreadyExists, and the staged file keeps its own name). Where the file
// system cannot rename without replacing, the file is hard-linked under the new name and its staged name
// removed.
std::expected<void, TSIoError> move_into_place(const std::filesystem::path& staged,
                                               const std::filesystem::path& destination);

}  // namespace velmor::util
