// The scale file of the benchmarks: the make_pst file named by VELMOR_SCALE_PST, opened once per program.
#pragma once

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <string>

#include "file_format/pst/pst.hpp"

namespace velmor::bench {

struct ScaleFile {
  std::string path;
  file_format::pst::Pst pst;
};

// Opens the scale file, with XDG_CONFIG_HOME pointed at the temporary folder so that a root state made after
// it writes no settings into the user's; the error says what to do.
inline std::expected<ScaleFile, std::string> open_scale_file() {
  const char* path = std::getenv("VELMOR_SCALE_PST");
  if (path == nullptr) return std::unexpected("set VELMOR_SCALE_PST to a make_pst file");
  ::setenv("XDG_CONFIG_HOME", std::filesystem::temp_directory_path().c_str(), 1);
  auto pst = file_format::pst::Pst::open(path);
  if (!pst) return std::unexpected(std::string("does not open: ") + path);
  return ScaleFile{path, std::move(*pst)};
}

}  // namespace velmor::bench
