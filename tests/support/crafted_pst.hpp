// Crafted PST files made from a real sample: its bytes with a few internal blocks rewritten in place, each
// at its own offset, with its own id and size, and with its trailer's signature and CRC made again, so that
// the file reads as sound block by block while its trees name each other as the test wants. Nothing is moved
// and the B-trees are left as they are.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "file_format/pst/byte_source.hpp"
#include "file_format/pst/reading_head.hpp"
#include "file_format/pst/utf8/ndb/block.hpp"
#include "file_format/pst/utf8/ndb/header.hpp"
#include "file_format/pst/utf8/ndb/node_database.hpp"

namespace velmor::test {

class CraftedPst {
 public:
  using Entry = file_format::pst::utf8::ndb::BlockBTreeLeafEntry;
  using BlockBid = file_format::pst::utf8::ndb::BlockBid;
  using SLBlock = file_format::pst::utf8::ndb::BlockPayload::SLBlock;
  using XBlock = file_format::pst::utf8::ndb::BlockPayload::XBlock;
  using XXBlock = file_format::pst::utf8::ndb::BlockPayload::XXBlock;

  explicit CraftedPst(const std::filesystem::path& sample) {
    std::ifstream in(sample, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    auto source = file_format::pst::ByteSource::over_memory(bytes_);
    auto reader = file_format::pst::ReadingHead::over_source(source);
    auto header = file_format::pst::utf8::ndb::Header::read(reader);
    if (!header) throw std::runtime_error("sample header");
    auto db = file_format::pst::utf8::ndb::NodeDatabase::read(source, *header);
    if (!db) throw std::runtime_error("sample B-trees");
    db_.emplace(std::move(*db));
    for (const auto& [bid, entry] : db_->block_btree()) blocks_.push_back(entry);
    std::sort(blocks_.begin(), blocks_.end(), [](const Entry& a, const Entry& b) { return a.bref.bid < b.bref.bid; });
  }

  // The sample as it was read, before any rewrite.
  const file_format::pst::utf8::ndb::NodeDatabase& sample() const { return *db_; }
  // Every block of the sample, in id order.
  const std::vector<Entry>& blocks() const { return blocks_; }

  // The sample's block as read from it, or none when it does not read.
  std::optional<file_format::pst::utf8::ndb::BlockPayload> payload(const Entry& block) const {
    auto read = file_format::pst::utf8::ndb::Block::read_at(db_->source(), block.bref.ib, block.cb);
    if (!read) return std::nullopt;
    return std::move(read->payload);
  }

  // The sample's SLBLOCKs with `entries` entries each, in id order.
  std::vector<Entry> subnode_leaves(std::size_t entries) const {
    std::vector<Entry> found;
    for (const auto& block : blocks_) {
      if ((block.bref.bid.value & 2) == 0 || block.cb != 8 + 24 * entries) continue;
      const auto read = payload(block);
      if (read && std::holds_alternative<SLBlock>(read->value)) {
        found.push_back(block);
      }
    }
    return found;
  }

  // The sample's SLBLOCKs of `min_entries` to `max_entries` entries that a node of the node B-tree names as
  // its subnode tree, in id order.
  std::vector<Entry> named_subnode_leaves(std::size_t min_entries, std::size_t max_entries) const {
    std::set<std::uint64_t> named;
    for (const auto& [nid, node] : db_->node_btree()) {
      if (node.bid_sub) named.insert(node.bid_sub->value);
    }
    std::vector<Entry> found;
    for (std::size_t n = min_entries; n <= max_entries; ++n) {
      for (const auto& leaf : subnode_leaves(n)) {
        if (named.contains(leaf.bref.bid.value)) found.push_back(leaf);
      }
    }
    std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.bref.bid < b.bref.bid; });
    return found;
  }

  // Sets each entry of the SLBLOCK `leaf` (as the sample has it) through `change`, and writes it back.
  template <class Change>
  void change_entries(const Entry& leaf, Change&& change) {
    auto read = payload(leaf);
    if (!read) throw std::runtime_error("unreadable SLBLOCK");
    auto& entries = std::get<SLBlock>(read->value).entries;
    for (auto& entry : entries) change(entry);
    rewrite(leaf, std::move(*read));
  }

  // `leaves[i]`'s entries all name `leaves[i + 1]` as their subnode tree, the last one's none: a chain of
  // subnode trees, each shared by every entry above it.
  void chain_subnode_trees(const std::vector<Entry>& leaves) {
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      const std::optional<BlockBid> next =
          i + 1 < leaves.size() ? std::optional<BlockBid>(leaves[i + 1].bref.bid) : std::nullopt;
      change_entries(leaves[i], [&](auto& entry) { entry.bid_sub = next; });
    }
  }

  // Every entry of the SLBLOCK names the SLBLOCK itself as its subnode tree.
  void loop_subnode_tree(const Entry& leaf) {
    change_entries(leaf, [&](auto& entry) { entry.bid_sub = leaf.bref.bid; });
  }

  // The XBLOCKs of the sample, biggest data first.
  std::vector<std::pair<Entry, XBlock>> xblocks() const {
    std::vector<std::pair<Entry, XBlock>> found;
    for (const auto& block : blocks_) {
      if ((block.bref.bid.value & 2) == 0) continue;
      auto read = payload(block);
      if (read && std::holds_alternative<XBlock>(read->value)) found.emplace_back(block, std::get<XBlock>(read->value));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.second.lcb_total > b.second.lcb_total; });
    return found;
  }

  // Up to `count` XBLOCKs of at least `repeat` entries (the biggest one aside) rewritten as XXBLOCKs that list
  // the biggest XBLOCK `repeat` times and the smallest in their other entries: data trees of their own, each
  // `repeat` times the biggest one's data, all made of the same blocks. Their roots, in id order.
  std::vector<BlockBid> repeat_biggest_data_tree(std::size_t count, std::size_t repeat) {
    const auto all = xblocks();
    if (all.size() < 2) throw std::runtime_error("the sample has too few XBLOCKs");
    const auto& [biggest, biggest_x] = all.front();
    const auto& [smallest, smallest_x] = all.back();
    std::vector<BlockBid> roots;
    for (std::size_t i = 1; i < all.size() && roots.size() < count; ++i) {
      const auto& [block, x] = all[i];
      if (x.bids.size() < repeat || block.bref.bid == smallest.bref.bid) continue;
      XXBlock xx;
      for (std::size_t k = 0; k < x.bids.size(); ++k) {
        const bool big = k < repeat;
        xx.bids.push_back(big ? biggest.bref.bid : smallest.bref.bid);
        xx.lcb_total += big ? biggest_x.lcb_total : smallest_x.lcb_total;
      }
      rewrite(block, file_format::pst::utf8::ndb::BlockPayload{std::move(xx)});
      roots.push_back(block.bref.bid);
    }
    std::sort(roots.begin(), roots.end());
    return roots;
  }

  // Every entry of every SLBLOCK but those of the tables' own subnode trees names `root` as its data tree.
  void share_data_tree(BlockBid root) {
    std::set<std::uint64_t> tables;
    for (const auto& [nid, node] : db_->node_btree()) {
      if (node.bid_sub && nid.node_type().tag != file_format::pst::utf8::ndb::NodeTypeTag::NormalMessage) {
        tables.insert(node.bid_sub->value);
      }
    }
    for (const auto& block : blocks_) {
      if ((block.bref.bid.value & 2) == 0 || tables.contains(block.bref.bid.value)) continue;
      const auto read = payload(block);
      if (!read || !std::holds_alternative<SLBlock>(read->value)) continue;
      change_entries(block, [&](auto& entry) { entry.bid_data = root; });
    }
  }

  // Writes `payload` over the block in place; it must be exactly as long as the block's cb.
  void rewrite(const Entry& block, file_format::pst::utf8::ndb::BlockPayload payload) {
    if (payload.size() != block.cb) throw std::runtime_error("a rewritten block keeps its size");
    std::vector<std::uint8_t> written;
    const file_format::pst::utf8::ndb::Block value{std::move(payload), block.bref.bid, block.bref.ib};
    if (!value.write(written)) throw std::runtime_error("block write");
    std::copy(written.begin(), written.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(block.bref.ib.value));
  }

  void save(const std::filesystem::path& to) const {
    std::ofstream(to, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::optional<file_format::pst::utf8::ndb::NodeDatabase> db_;
  std::vector<Entry> blocks_;
};

}  // namespace velmor::test
