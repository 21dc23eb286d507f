// The compaction over a hostile source, as the export runs it: the header, both B-trees, every node with its
// subnodes, property and table contexts rebuilt, the red rows of the first few messages taken out, and the
// new file's B-trees, maps and header, written to /dev/null.
#include <unordered_set>
#include <vector>

#include "file_format/pst/byte_source.hpp"
#include "file_format/pst/reading_head.hpp"
#include "file_format/pst/utf8/ndb/header.hpp"
#include "file_format/pst/utf8/pst_mapper/compaction.hpp"
#include "fuzz_support.hpp"

using namespace velmor::file_format::pst;
using namespace velmor::file_format::pst::utf8;

namespace {

struct QuietLoader : pst_mapper::PstMapperLoader {
  void set_root_nodes_count(std::size_t) override {}
  void one_root_node_is_processed() override {}
  void context_copied_as_read(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto source = ByteSource::over_memory(std::vector<std::uint8_t>(data, data + size));
  auto reader = ReadingHead::over_source(source);
  auto header = ndb::Header::read(reader);
  if (!header) return 0;
  // A few messages red, taken from the node B-tree as it reads, so that rows leave tables and counts change.
  std::unordered_set<ndb::NodeId> red;
  if (auto nodes = ndb::Page::node_btree(reader, *header)) {
    for (const auto& entry : *nodes) {
      if (velmor::fuzz::node_type(entry.nid) == 0x04 && red.size() < 3) red.insert(entry.nid);
    }
  }
  QuietLoader loader;
  (void)pst_mapper::compact_pst(
      source, [] { return pst_mapper::PstFileWriter::create_or_truncate("/dev/null"); }, red, loader);
  return 0;
}
