// The compaction of one PST file into a new file that must not exist yet, as bench/pst_compact and the tests
// that compact whole files run it, and the text of its errors.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "file_format/pst/utf8/pst_mapper/compaction.hpp"

namespace velmor::bench {

namespace pst_mapper = file_format::pst::utf8::pst_mapper;
namespace ndb = file_format::pst::utf8::ndb;

// The error's kind and, for a wrapped error, the kind of the lower layer's.
inline std::string pst_mapper_error_text(const pst_mapper::PstMapperError& e) {
  std::string text(pst_mapper::PstMapperError::kNames[static_cast<std::size_t>(e.kind)]);
  if (const auto* io = std::get_if<pst_mapper::PstMapperIoError>(&e.payload)) text += ": " + io->kind + ", " + io->message;
  if (const auto* n = std::get_if<ndb::NdbError>(&e.payload)) {
    text += ": " + std::string(ndb::NdbError::kNames[static_cast<std::size_t>(n->kind)]);
  }
  if (const auto* l = std::get_if<file_format::pst::utf8::ltp::LtpError>(&e.payload)) {
    text += ": " + std::string(file_format::pst::utf8::ltp::LtpError::kNames[static_cast<std::size_t>(l->kind)]);
  }
  return text;
}

// Writes `out` (which must not exist yet) as the compacted copy of `in` without `red`, by the program's own
// compaction. `loader` hears the node copy's progress and the contexts copied as read. A copy that fails
// after `out` was created removes it again: nothing is left under that name but a whole copy.
inline pst_mapper::PstMapperResult<void> compact_pst(const std::filesystem::path& in, const std::filesystem::path& out,
                                                     const std::unordered_set<ndb::NodeId>& red,
                                                     pst_mapper::PstMapperLoader& loader) {
  bool created = false;
  auto compacted = pst_mapper::compact_pst_file(
      in,
      [&] {
        auto writer = pst_mapper::PstFileWriter::create_new(out);
        created = writer.has_value();
        return writer;
      },
      red, loader);
  // The writer has closed the file by now.
  if (!compacted && created) {
    std::error_code ignored;
    std::filesystem::remove(out, ignored);
  }
  return compacted;
}

// A loader that remembers what it heard.
struct CountingLoader : pst_mapper::PstMapperLoader {
  std::size_t total = 0;
  std::size_t done = 0;
  std::vector<std::string> copied_as_read;
  void set_root_nodes_count(std::size_t count) override { total = count; }
  void one_root_node_is_processed() override { ++done; }
  void context_copied_as_read(std::string_view line) override { copied_as_read.emplace_back(line); }
};

}  // namespace velmor::bench
