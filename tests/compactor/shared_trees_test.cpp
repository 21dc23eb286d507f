// The compaction of files whose trees are named from many places: copies of enron-lokay.pst with a few
// blocks rewritten in place (every block's CRC and signature valid). A subnode tree or a data tree shared
// by many nodes is copied once and shared in the copy; a subnode tree that lists itself, one nested too
// deep, and a copy that would read far more than the source holds end with errors of their own and leave no
// file behind. What a copy shares, a second compaction reads and shares again.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include "crafted_pst.hpp"
#include "file_format/pst/byte_source.hpp"
#include "file_format/pst/reading_head.hpp"
#include "file_format/pst/utf8/ndb/node_database.hpp"
#include "pst_compact/pst_compact.hpp"
#include "pst_structure_check.hpp"
#include "pst_walk/pst_walk.hpp"
#include "samples.hpp"
#include "temp_env.hpp"

namespace velmor::test {
namespace {

namespace fs = std::filesystem;
namespace ndb = file_format::pst::utf8::ndb;
using file_format::pst::utf8::pst_mapper::PstMapperError;
using Kind = PstMapperError::Kind;

constexpr const char* kSample = "enron-lokay.pst";

struct ScratchFile : test::ScratchFile {
  explicit ScratchFile(const std::string& tag) : test::ScratchFile("velmor-shared", tag) {}
};

ndb::NodeDatabase open_database(const fs::path& path) {
  auto source = file_format::pst::ByteSource::open_file(path);
  if (!source) throw std::runtime_error("open " + path.string());
  auto reader = file_format::pst::ReadingHead::over_source(*source);
  auto header = ndb::Header::read(reader);
  if (!header) throw std::runtime_error("header " + path.string());
  auto db = ndb::NodeDatabase::read(*source, *header);
  if (!db) throw std::runtime_error("B-trees " + path.string());
  return std::move(*db);
}

nlohmann::ordered_json walked(const fs::path& path) {
  auto walk = bench::walk_pst(path);
  walk.erase("file");
  return walk;
}

// The node of the source that names `leaf` as its subnode tree.
ndb::NodeId node_naming(const ndb::NodeDatabase& db, ndb::BlockBid leaf) {
  for (const auto& [nid, node] : db.node_btree()) {
    if (node.bid_sub == leaf) return nid;
  }
  throw std::runtime_error("no node names the block");
}

// The levels of a copied subnode tree followed through its last entries; at every level the entries name at
// most three trees below. A tree met a second time is copied once more and then shared, so a copy holds at
// most two copies of it; compacted again, those two are two trees, and the second one is met twice.
std::size_t shared_levels(const ndb::NodeDatabase& db, std::optional<ndb::BlockBid> tree) {
  std::size_t levels = 0;
  while (tree) {
    const auto subnodes = db.read_subnode_tree(*tree);
    if (!subnodes || subnodes->empty()) return 0;
    std::set<std::uint64_t> below;
    for (const auto& [nid, entry] : *subnodes) below.insert(entry.bid_sub ? entry.bid_sub->value : 0);
    if (below.size() > 3) return 0;
    ++levels;
    tree = subnodes->rbegin()->second.bid_sub;
  }
  return levels;
}

// Every data tree the copy's first-level subnode entries name, with how many entries name it.
std::map<std::uint64_t, std::size_t> subnode_data_roots(const ndb::NodeDatabase& db) {
  std::map<std::uint64_t, std::size_t> roots;
  for (const auto& [nid, node] : db.node_btree()) {
    if (!node.bid_sub) continue;
    const auto subnodes = db.read_subnode_tree(*node.bid_sub);
    if (!subnodes) continue;
    for (const auto& [sub, entry] : *subnodes) {
      if (entry.bid_data) ++roots[entry.bid_data->value];
    }
  }
  return roots;
}

std::size_t data_size(const ndb::NodeDatabase& db, ndb::BlockBid root) {
  const auto data = db.read_data_tree(root);
  if (!data) return 0;
  std::size_t size = 0;
  for (const auto& chunk : *data) size += chunk.size();
  return size;
}

struct Case {
  const char* name;
  // Rewrites blocks of the sample; what it returns is handed to `check`.
  std::function<std::vector<ndb::BlockBid>(CraftedPst&)> craft;
  std::optional<Kind> error;  // none: the copy is made
  // For a copy that is made: what it must hold (the crafted source's database, the copy's, the blocks).
  std::function<void(const ndb::NodeDatabase&, const ndb::NodeDatabase&, const std::vector<ndb::BlockBid>&)> check;
  bool walks_alike = false;  // the copy and the copy of the copy read alike (whole-file walk)
};

std::vector<ndb::BlockBid> chain(CraftedPst& pst, std::size_t levels) {
  auto leaves = pst.named_subnode_leaves(2, 3);
  if (leaves.size() < levels) throw std::runtime_error("too few SLBLOCKs of 2 or 3 entries");
  leaves.resize(levels);
  pst.chain_subnode_trees(leaves);
  std::vector<ndb::BlockBid> bids;
  for (const auto& leaf : leaves) bids.push_back(leaf.bref.bid);
  return bids;
}

TEST(SharedTrees, CopiedOnceAndSharedOrRefusedWithTheirOwnErrorLeavingNothingBehind) {
  const Case cases[] = {
      {"the sample as it is", [](CraftedPst&) { return std::vector<ndb::BlockBid>{}; }, std::nullopt,
       [](const ndb::NodeDatabase&, const ndb::NodeDatabase&, const std::vector<ndb::BlockBid>&) {}, true},
      // 24 SLBLOCKs of 2 or 3 entries, each listed by every entry of the one above: 2^24 to 3^24 paths.
      {"a chain of 24 shared subnode trees", [](CraftedPst& pst) { return chain(pst, 24); }, std::nullopt,
       [](const ndb::NodeDatabase& source, const ndb::NodeDatabase& copy, const std::vector<ndb::BlockBid>& leaves) {
         const ndb::NodeId top = node_naming(source, leaves.front());
         EXPECT_EQ(shared_levels(copy, copy.node_btree().at(top).bid_sub), 24u);
       },
       true},
      {"a chain of 34 shared subnode trees", [](CraftedPst& pst) { return chain(pst, 34); }, Kind::SubnodeTreeTooDeep},
      {"a subnode tree that lists itself",
       [](CraftedPst& pst) {
         const auto leaf = pst.named_subnode_leaves(1, 3).front();
         pst.loop_subnode_tree(leaf);
         return std::vector<ndb::BlockBid>{leaf.bref.bid};
       },
       Kind::SubnodeTreeLoops},
      {"two subnode trees that list each other",
       [](CraftedPst& pst) {
         const auto leaves = pst.named_subnode_leaves(1, 3);
         pst.chain_subnode_trees({leaves[0], leaves[1]});
         pst.change_entries(leaves[1], [&](auto& entry) { entry.bid_sub = leaves[0].bref.bid; });
         return std::vector<ndb::BlockBid>{};
       },
       Kind::SubnodeTreeLoops},
      // Every subnode of every message names one data tree of about 8 MB (the sample's biggest, nine times).
      {"every subnode naming one multi-block data tree",
       [](CraftedPst& pst) {
         const auto roots = pst.repeat_biggest_data_tree(1, 9);
         pst.share_data_tree(roots.front());
         return roots;
       },
       std::nullopt,
       [](const ndb::NodeDatabase& source, const ndb::NodeDatabase& copy, const std::vector<ndb::BlockBid>& roots) {
         const auto shared = subnode_data_roots(copy);
         ASSERT_FALSE(shared.empty());
         const auto most = std::max_element(shared.begin(), shared.end(),
                                            [](const auto& a, const auto& b) { return a.second < b.second; });
         EXPECT_EQ(most->second, subnode_data_roots(source).at(roots.front().value));
         EXPECT_EQ(data_size(copy, ndb::BlockBid{most->first}), data_size(source, roots.front()));
         EXPECT_GT(data_size(copy, ndb::BlockBid{most->first}), std::size_t{7} << 20);
       }},
      // Sixteen data trees of about 13 MB each, all made of the same blocks: more than the copy may read.
      {"many data trees made of the same blocks",
       [](CraftedPst& pst) {
         auto roots = pst.repeat_biggest_data_tree(16, 15);
         if (roots.size() < 16) throw std::runtime_error("too few XBLOCKs of 15 entries");
         return roots;
       },
       Kind::CopyBudgetExceeded},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CraftedPst pst(sample_path(kSample));
    const auto blocks = c.craft(pst);
    ScratchFile crafted("crafted");
    pst.save(crafted.path);
    ScratchFile copy("copy");
    bench::CountingLoader loader;
    const auto compacted = bench::compact_pst(crafted.path, copy.path, {}, loader);
    if (c.error) {
      ASSERT_FALSE(compacted.has_value());
      EXPECT_EQ(compacted.error().kind, *c.error) << bench::pst_mapper_error_text(compacted.error());
      EXPECT_FALSE(fs::exists(copy.path));
      EXPECT_LT(loader.done, loader.total);
      continue;
    }
    ASSERT_TRUE(compacted.has_value()) << bench::pst_mapper_error_text(compacted.error());
    EXPECT_EQ(loader.done, loader.total);
    const auto report = check_pst_structure(copy.path);
    EXPECT_TRUE(report.ok()) << report.summary();
    // The copy stays about the size of its source.
    EXPECT_LT(fs::file_size(copy.path), fs::file_size(crafted.path) + (std::uintmax_t{16} << 20));
    const auto source_db = open_database(crafted.path);
    const auto copy_db = open_database(copy.path);
    c.check(source_db, copy_db, blocks);

    // The copy shares what its source shared; compacted again, it gives the same nodes, shared alike.
    ScratchFile again("again");
    bench::CountingLoader again_loader;
    const auto recompacted = bench::compact_pst(copy.path, again.path, {}, again_loader);
    ASSERT_TRUE(recompacted.has_value()) << bench::pst_mapper_error_text(recompacted.error());
    EXPECT_EQ(again_loader.copied_as_read, loader.copied_as_read);
    const auto again_db = open_database(again.path);
    c.check(source_db, again_db, blocks);
    EXPECT_EQ(again_db.node_btree().size(), copy_db.node_btree().size());
    if (c.walks_alike) {
      EXPECT_EQ(walked(again.path), walked(copy.path));
    }
  }
}

}  // namespace
}  // namespace velmor::test
