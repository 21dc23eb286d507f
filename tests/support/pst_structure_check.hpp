// A structural check of a whole Unicode PST file (512-byte pages), written independently of the project's
// reader and writer: it parses the raw bytes itself. It checks the header and its CRCs; every page and
// block trailer (type, signature, CRC, id); that every block and B-tree page lies inside an allocation span,
// is marked in that span's AMap and overlaps nothing, and that nothing is marked that is not placed; the
// density list; that both B-trees are sorted and their levels consistent; that every block's reference
// count equals 1 plus the references found (node entries, data trees, subnode trees); and that bidNextB
// and bidNextP lie above every id used (the density list's own id may equal bidNextP, as real files have it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace velmor::test {

struct PstStructureReport {
  // Rule → how often it failed, and the first few failures described.
  std::map<std::string, std::size_t> counts;
  std::map<std::string, std::vector<std::string>> examples;
  std::size_t blocks = 0;
  std::size_t pages = 0;
  std::size_t spans = 0;

  bool ok() const { return counts.empty(); }
  bool failed(const std::string& rule) const { return counts.contains(rule); }
  std::string summary() const;
  void add(const std::string& rule, std::string detail);
};

// The rules: "header", "file-length", "map-page", "btree-page", "btree-order", "btree-level", "block-trailer",
// "outside-span", "overlap", "not-marked", "marked-not-placed", "density-list", "dangling-reference",
// "ref-count", "bid-next".
PstStructureReport check_pst_structure(std::span<const std::uint8_t> file);
PstStructureReport check_pst_structure(const std::filesystem::path& path);

}  // namespace velmor::test
