#include "file_format/pst/pst.hpp"

#include "file_format/pst/utf8/ndb/block.hpp"

namespace velmor::file_format::pst {

using utf8::ndb::BlockBTree;
using utf8::ndb::Header;
using utf8::ndb::NodeBTree;
using utf8::ndb::Page;

namespace {

// Opens the file for reading only. A folder opens on this platform but is no file to read: it does not open.
PstResult<ReadingHead> open_file(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return std::unexpected(PstError::Kind::FileNotFound);
  auto reader = ReadingHead::open_file(path);
  if (!reader) return std::unexpected(PstError::Kind::FileNotFound);
  return std::move(*reader);
}

}  // namespace

PstResult<Pst> Pst::open(std::filesystem::path path) {
  auto reader = open_file(path);
  if (!reader) return std::unexpected(reader.error());

  auto header = Header::read(*reader);
  if (!header) return std::unexpected(PstError(PstError::Kind::FailedToReadHeader, std::move(header.error())));

  auto node_entries = Page::node_btree(*reader, *header);
  if (!node_entries)
    return std::unexpected(PstError(PstError::Kind::FailedToReadNodeBTree, std::move(node_entries.error())));
  auto node_btree = std::make_shared<NodeBTree>();
  node_btree->reserve(node_entries->size());
  for (const auto& entry : *node_entries) node_btree->insert_or_assign(entry.nid, entry);
  node_entries->clear();
  node_entries->shrink_to_fit();

  auto block_entries = Page::block_btree(*reader, *header);
  if (!block_entries)
    return std::unexpected(PstError(PstError::Kind::FailedToReadBlockBTree, std::move(block_entries.error())));
  auto block_btree = std::make_shared<BlockBTree>();
  block_btree->reserve(block_entries->size());
  for (const auto& entry : *block_entries) block_btree->insert_or_assign(entry.bref.bid, entry);

  Pst pst;
  pst.path_ = std::move(path);
  pst.header_ = std::make_shared<const Header>(std::move(*header));
  pst.node_btree_ = std::move(node_btree);
  pst.block_btree_ = std::move(block_btree);
  return pst;
}

PstResult<ReadingHead> Pst::open_reader() const { return open_file(path_); }

std::optional<utf8::ndb::NdbResult<utf8::ndb::Node>> Pst::read_node(ReadingHead& reader,
                                                                    utf8::ndb::NodeId nid) const {
  const auto found = node_btree_->find(nid);
  if (found == node_btree_->end()) return std::nullopt;
  return utf8::ndb::Node::read(reader, found->second, *block_btree_, header_->b_crypt_method);
}

}  // namespace velmor::file_format::pst
