#include "file_format/pst/utf8/pst_mapper/compaction.hpp"

#include "file_format/pst/reading_head.hpp"
#include "file_format/pst/utf8/ndb/header.hpp"
#include "file_format/pst/utf8/ndb/node_database.hpp"
#include "util/try.hpp"

namespace velmor::file_format::pst::utf8::pst_mapper {

namespace {

// Whether the copy of `source` can be given ids from where its header starts them. A copy writes about as
// many blocks as its source holds, fewer where data is shared, and a few subnode-tree blocks per node more at
// most; twice the source's blocks and nodes is room for any copy but one of a source made to grow when copied,
// which the writer refuses at the block that would take an id too many. The B-tree pages and the density
// list take one page for fewer than 14 entries each.
bool room_for_ids(const ndb::NodeDatabase& source) {
  const std::uint64_t nodes = source.node_btree().size();
  const std::uint64_t blocks = 2 * (source.block_btree().size() + nodes);
  const std::uint64_t pages = blocks + nodes + 32;
  return ids_fit(source.header(), blocks, pages);
}

// The node copy, after which the source's B-trees go: the end of the file is made without them.
PstMapperResult<void> copy_nodes(PstMapper& mapper, ndb::NodeDatabase source,
                                 const std::unordered_set<ndb::NodeId>& red_node_ids, PstMapperLoader& loader) {
  return mapper.add_top_level_nodes_to_pst(source, red_node_ids, loader);
}

}  // namespace

PstMapperResult<void> compact_pst(std::shared_ptr<const ByteSource> source, const CreateDestination& create_destination,
                                  const std::unordered_set<ndb::NodeId>& red_node_ids, PstMapperLoader& loader) {
  auto reader = ReadingHead::over_source(source);
  auto header = ndb::Header::read(reader);
  if (!header) return std::unexpected(PstMapperError(std::move(header.error())));
  // The copy decodes what none and permute encode, and nothing else: say so before anything is read further.
  using Crypt = ndb::HeaderBCryptMethod::Tag;
  if (header->b_crypt_method.tag != Crypt::None && header->b_crypt_method.tag != Crypt::Permute) {
    return std::unexpected(PstMapperError(ndb::NdbError(ndb::NdbError::Kind::BCryptMethodNotImplementedYet)));
  }
  auto database = ndb::NodeDatabase::read(std::move(source), *header);
  if (!database) return std::unexpected(PstMapperError(std::move(database.error())));
  if (!room_for_ids(*database)) return std::unexpected(PstMapperError(PstMapperError::Kind::BlockOrPageIdsRunOut));

  VELMOR_TRY(writer, create_destination());
  // The writer closes the file when the mapper goes, before the caller moves or removes it.
  PstMapper mapper(*std::move(header), std::move(writer));
  VELMOR_TRY_VOID(copy_nodes(mapper, *std::move(database), red_node_ids, loader));
  return mapper.finish_pst();
}

PstMapperResult<void> compact_pst_file(const std::filesystem::path& source, const CreateDestination& create_destination,
                                       const std::unordered_set<ndb::NodeId>& red_node_ids, PstMapperLoader& loader) {
  auto bytes = ByteSource::open_file(source);
  if (!bytes) return std::unexpected(PstMapperError::io(bytes.error()));
  return compact_pst(std::move(*bytes), create_destination, red_node_ids, loader);
}

}  // namespace velmor::file_format::pst::utf8::pst_mapper
