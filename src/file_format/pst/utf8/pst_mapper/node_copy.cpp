// The copy of a source file's nodes into the new file.
#include "file_format/pst/utf8/pst_mapper/pst_mapper.hpp"

namespace velmor::file_format::pst::utf8::pst_mapper {

// Not written yet: the export refuses every source until the node copy exists.
PstMapperResult<void> PstMapper::add_top_level_nodes_to_pst(const ByteSource& /*source*/,
                                                            const std::unordered_set<ndb::NodeId>& /*red_node_ids*/,
                                                            PstMapperLoader& /*loader*/) {
  return std::unexpected(PstMapperError(PstMapperError::Kind::ImpossibleCase));
}

}  // namespace velmor::file_format::pst::utf8::pst_mapper
