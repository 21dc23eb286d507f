// The compaction of one PST file into a new one, in the program's order: the source header, the node copy
// (without the red messages), the two B-trees in a span of their own, the allocation maps, the density list
// and the header. Shared by bench/pst_compact and the tests that compact whole files.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_set>

#include "file_format/pst/byte_source.hpp"
#include "file_format/pst/reading_head.hpp"
#include "file_format/pst/utf8/ndb/header.hpp"
#include "file_format/pst/utf8/pst_mapper/pst_mapper.hpp"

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

// Writes `out` (which must not exist yet) as the compacted copy of `in` without `red`. `loader` hears the
// node copy's progress.
inline pst_mapper::PstMapperResult<void> compact_pst(const std::filesystem::path& in, const std::filesystem::path& out,
                                                     const std::unordered_set<ndb::NodeId>& red,
                                                     pst_mapper::PstMapperLoader& loader) {
  using pst_mapper::PstMapperError;
  auto source = file_format::pst::ByteSource::open_file(in);
  if (!source) return std::unexpected(PstMapperError::io(source.error()));
  auto reader = file_format::pst::ReadingHead::over_source(*source);
  auto header = ndb::Header::read(reader);
  if (!header) return std::unexpected(PstMapperError(header.error()));
  auto writer = pst_mapper::PstFileWriter::create_new(out);
  if (!writer) return std::unexpected(writer.error());
  pst_mapper::PstMapper mapper(*header, std::move(*writer));
  if (auto copied = mapper.add_top_level_nodes_to_pst(**source, red, loader); !copied) return copied;
  return mapper.finish_pst();
}

// A loader that remembers what it heard.
struct CountingLoader : pst_mapper::PstMapperLoader {
  std::size_t total = 0;
  std::size_t done = 0;
  void set_root_nodes_count(std::size_t count) override { total = count; }
  void one_root_node_is_processed() override { ++done; }
};

}  // namespace velmor::bench
