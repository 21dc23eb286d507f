// The compaction of one PST file into a new one, in one place for the program's export, the bench tool and
// the fuzz target: the source's header (refused when its blocks use an encoding the copy does not read),
// both of its B-trees, the room for the copy's block and page ids, then the destination, the node copy
// without the red messages and the end of the new file.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <unordered_set>

#include "file_format/pst/byte_source.hpp"
#include "file_format/pst/utf8/ndb/node_id.hpp"
#include "file_format/pst/utf8/pst_mapper/pst_mapper.hpp"

namespace velmor::file_format::pst::utf8::pst_mapper {

// Creates the file the copy is written to. Called only once the source has been read and found fit to copy,
// so a refused source leaves nothing behind.
using CreateDestination = std::function<PstMapperResult<PstFileWriter>()>;

// Writes the compacted copy of `source` without the messages in `red_node_ids`. `loader` hears the node
// copy's progress and the contexts copied as read. Errors: ndbError for a header or B-tree that cannot be
// read and for an encoding other than none or permute, blockOrPageIdsRunOut when the source's header starts
// the ids too near the largest one for the copy to fit (all of these before the destination is created),
// then whatever creating the destination, the node copy and the end of the file give. A destination that
// was created stays as far as it was written; the caller decides what becomes of it.
PstMapperResult<void> compact_pst(std::shared_ptr<const ByteSource> source, const CreateDestination& create_destination,
                                  const std::unordered_set<ndb::NodeId>& red_node_ids, PstMapperLoader& loader);
// The same for the file at `source`, opened read-only (io when it cannot be).
PstMapperResult<void> compact_pst_file(const std::filesystem::path& source, const CreateDestination& create_destination,
                                       const std::unordered_set<ndb::NodeId>& red_node_ids, PstMapperLoader& loader);

}  // namespace velmor::file_format::pst::utf8::pst_mapper
