/*
 * Walks a null-terminated URI list and keeps the entries that convert to local UTF-8 paths; a null
 * list gives an empty result, and duplicates stay.
 */
#include "shell/drop_paths.hpp"

#include <glib.h>

namespace velmor::shell {

std::vector<std::string> dropped_paths(const char* const* uris) {
  std::vector<std::string> paths;
  if (uris == nullptr) return paths;
  for (const char* const* uri = uris; *uri != nullptr; ++uri) {
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path == nullptr) continue;
    if (g_utf8_validate(path, -1, nullptr)) paths.emplace_back(path);
    g_free(path);
  }
  return paths;
}

}  // namespace velmor::shell
