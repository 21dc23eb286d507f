// PST sources: adding files from the file dialog or a drop (opened in parallel on the work pool), their load
// statuses, and removal. A file that opens is stored in the root's PST map under the uuid of its path and
// announced with PstFileHasBeenAdded; its source turns loaded once every sub-state has taken it in.
#pragma once

#include <filesystem>
#include <vector>

#include "api/root.hpp"

namespace velmor::api {

// Marks every path loading (one refresh), then opens them all in parallel; returns when every path has been
// handled. Nested parallel work of the event handlers runs isolated, so a task that waits for it while
// holding the root lock never picks up a sibling load that needs the write lock.
void load_pst_files(const RootContext& context, const std::vector<std::filesystem::path>& paths);

// Opens one path of the load stamped `load_stamp` and stores the result, unless the source was removed or
// loaded again meanwhile (then the result is stale and dropped).
void add_pst_file(const RootContext& context, const std::filesystem::path& path, std::uint64_t load_stamp);

// Shows the multi-file picker and loads what was picked; a cancelled picker, or no platform, does nothing.
void load_pst_files_from_file_explorer(const RootContext& context);

// The root's reaction to PstFileHasBeenAdded, after every sub-state: the source turns loaded.
void pst_file_has_been_added(const RootContext& context, const std::filesystem::path& file_path,
                             const util::Uuid& pst_uuid);

// Removes the source and its PST (if open), forgets the PST's uuids and announces PstFileHasBeenRemoved.
void remove_pst_file(const RootContext& context, const std::filesystem::path& path);

}  // namespace velmor::api
