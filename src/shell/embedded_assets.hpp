// The files that the program carries inside its executable: the page's build, the isolation page and the page
// bridge. Each file is stored compressed with Brotli; the tables are generated when the program is built.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace velmor::shell {

struct EmbeddedFile {
  std::string_view path;  // begins with "/"
  const unsigned char* compressed;
  std::size_t compressed_size;
  std::size_t size;  // decompressed
  // For an HTML document: the hash sources ('sha256-<Base64>') of its inline script elements, in order.
  std::span<const std::string_view> inline_script_hashes;
};

// The page's files, from its build folder.
std::span<const EmbeddedFile> page_files();
// The isolation page's files.
std::span<const EmbeddedFile> isolation_files();
// The page bridge script, injected into the page's top frame.
const EmbeddedFile& page_bridge_file();

}  // namespace velmor::shell
