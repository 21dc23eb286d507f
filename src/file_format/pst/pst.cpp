#include "file_format/pst/pst.hpp"

#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>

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

  // The two B-trees are read at the same time, the node B-tree on a thread of its own with a reading head of
  // its own (one after the other when no thread can be started); the node B-tree's error comes first.
  std::optional<utf8::ndb::NdbResult<utf8::ndb::NodeBTree>> node_btree;
  const auto walk_node_btree = [&] {
    auto node_reader = ReadingHead::over_source(source);
    node_btree = utf8::ndb::read_node_btree(node_reader, *header);
  };
  std::jthread node_walk;
  try {
    node_walk = std::jthread(walk_node_btree);
  } catch (const std::system_error&) {
    walk_node_btree();
  }
  auto block_btree = utf8::ndb::read_block_btree(reader, *header);
  if (node_walk.joinable()) node_walk.join();
  if (!*node_btree)
    return std::unexpected(PstError(PstError::Kind::FailedToReadNodeBTree, std::move(node_btree->error())));
  if (!block_btree)
    return std::unexpected(PstError(PstError::Kind::FailedToReadBlockBTree, std::move(block_btree.error())));

  return Pst(std::make_shared<const State>(
      State{std::move(path), utf8::ndb::NodeDatabase(std::move(source), std::move(*header), std::move(**node_btree),
                                                     std::move(*block_btree))}));
}

std::optional<utf8::ndb::NdbResult<utf8::ndb::Node>> Pst::read_node(ReadingHead& reader,
                                                                    utf8::ndb::NodeId nid) const {
  const auto found = node_btree().find(nid);
  if (found == node_btree().end()) return std::nullopt;
  return utf8::ndb::Node::read(reader, found->second, block_btree(), header().b_crypt_method);
}

}  // namespace velmor::file_format::pst
