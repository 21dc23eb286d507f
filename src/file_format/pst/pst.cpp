#include "file_format/pst/pst.hpp"

#include <cerrno>

#include "file_format/pst/utf8/ndb/block.hpp"

namespace velmor::file_format::pst {

using utf8::ndb::Header;

PstResult<Pst> Pst::open(std::filesystem::path path) {
  // A missing, unreadable or not regular file (a folder, pipe or device) does not open. Running out of file
  // descriptors is told apart: the file is there, and opens once other files are closed.
  int error_number = 0;
  auto source = ByteSource::open_file(path, &error_number);
  if (!source) {
    const bool out_of_descriptors = error_number == EMFILE || error_number == ENFILE;
    return std::unexpected(out_of_descriptors ? PstError::Kind::TooManyOpenFiles : PstError::Kind::FileNotFound);
  }
  return open_source(std::move(*source), std::move(path));
}

PstResult<Pst> Pst::open_memory(std::vector<std::uint8_t> bytes) {
  return open_source(ByteSource::over_memory(std::move(bytes)), {});
}

PstResult<Pst> Pst::open_source(std::shared_ptr<const ByteSource> source, std::filesystem::path path) {
  auto reader = ReadingHead::over_source(source);

  auto header = Header::read(reader);
  if (!header) return std::unexpected(PstError(PstError::Kind::FailedToReadHeader, std::move(header.error())));

  auto node_btree = utf8::ndb::read_node_btree(reader, *header);
  if (!node_btree) return std::unexpected(PstError(PstError::Kind::FailedToReadNodeBTree, std::move(node_btree.error())));
  auto block_btree = utf8::ndb::read_block_btree(reader, *header);
  if (!block_btree)
    return std::unexpected(PstError(PstError::Kind::FailedToReadBlockBTree, std::move(block_btree.error())));

  return Pst(std::make_shared<const State>(
      State{std::move(path), utf8::ndb::NodeDatabase(std::move(source), std::move(*header), std::move(*node_btree),
                                                     std::move(*block_btree))}));
}

std::optional<utf8::ndb::NdbResult<utf8::ndb::Node>> Pst::read_node(ReadingHead& reader,
                                                                    utf8::ndb::NodeId nid) const {
  const auto found = node_btree().find(nid);
  if (found == node_btree().end()) return std::nullopt;
  return utf8::ndb::Node::read(reader, found->second, block_btree(), header().b_crypt_method);
}

}  // namespace velmor::file_format::pst
