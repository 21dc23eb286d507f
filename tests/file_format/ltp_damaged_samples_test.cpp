// Property and table contexts of real nodes with bytes overwritten: every read gives a value or an error,
// and whatever is rebuilt and written back reads again.
#include <gtest/gtest.h>

#include <random>

#include "file_format/pst/pst.hpp"
#include "file_format/pst/utf8/ltp/property_context.hpp"
#include "file_format/pst/utf8/ltp/table_context.hpp"
#include "samples.hpp"

namespace velmor::file_format::pst::utf8::ltp {
namespace {

using ndb::NodeTypeTag;

// How far the damaged nodes got: a reader that refused every damaged node would check nothing, so the test
// asserts that each stage was reached and that some damage was refused.
struct Reached {
  int refused = 0;         // the read gave an error
  int read = 0;            // the read gave a context
  int rewritten = 0;       // the rebuilt context was written back
};

void exercise_property_context(const ndb::Node& node, const DataTreeReader& data, Reached& reached) {
  auto pc = PropertyContext::read(node);
  if (!pc) {
    ++reached.refused;
    return;
  }
  ++reached.read;
  for (const auto& key : pc->btree_on_heap.keys()) (void)pc->get_property(data, key);
  if (!pc->rebuild_btree()) return;
  auto written = std::move(*pc).write();
  if (!written) return;
  ++reached.rewritten;
  EXPECT_TRUE(PropertyContext::read(*written).has_value()) << "a written context must read again";
}

void exercise_table_context(const ndb::Node& node, const DataTreeReader& data, Reached& reached) {
  auto tc = TableContext::read(node);
  if (!tc) {
    ++reached.refused;
    return;
  }
  ++reached.read;
  const auto rows = tc->row_ids();
  for (const auto& column : tc->table_context_info.columns) {
    for (std::size_t i = 0; i < rows.size() && i < 4; ++i) (void)tc->get_property(data, rows[i], column.property_id());
  }
  SubnodeRewrites rewrites;
  std::unordered_set<ndb::NodeId> drop;
  if (!rows.empty()) drop.insert(ndb::NodeId{rows.front()});
  if (!tc->filter_out_node_id(data, drop, rewrites)) return;
  auto written = std::move(*tc).write();
  if (!written) return;
  ++reached.rewritten;
  EXPECT_TRUE(TableContext::read(*written).has_value()) << "a written table must read again";
}

TEST(LtpDamagedSamplesTest, OverwrittenBytesGiveValuesOrErrors) {
  std::mt19937 random(20261217);
  Reached tables, properties;
  for (const std::string name : {"pstsdk-sample1.pst", "libyal-outlook.pst", "rubymsg-attach-and-inline.pst"}) {
    SCOPED_TRACE(name);
    auto pst = Pst::open(test::sample_path(name));
    ASSERT_TRUE(pst.has_value());
    auto reader = pst->open_reader();
    ASSERT_TRUE(reader.has_value());
    const auto crypt = pst->header().b_crypt_method;
    const auto data = data_trees(pst->database());
    std::vector<std::pair<ndb::Node, bool>> nodes;  // node, is a table
    for (const auto& [nid, entry] : pst->node_btree()) {
      const auto tag = nid.node_type().tag;
      const bool table = tag == NodeTypeTag::HierarchyTable || tag == NodeTypeTag::ContentsTable;
      const bool properties = tag == NodeTypeTag::NormalFolder || tag == NodeTypeTag::NormalMessage;
      if (!table && !properties) continue;
      auto node = ndb::Node::read(*reader, entry, pst->block_btree(), crypt);
      ASSERT_TRUE(node.has_value());
      for (const auto& [sub_id, sub_entry] : node->subnodes) {
        const auto sub_tag = sub_id.node_type().tag;
        if (sub_tag != NodeTypeTag::Attachment && sub_tag != NodeTypeTag::AttachmentTable) continue;
        auto sub = ndb::Node::read(*reader, sub_entry, pst->block_btree(), crypt);
        if (sub) nodes.emplace_back(std::move(*sub), sub_tag == NodeTypeTag::AttachmentTable);
      }
      nodes.emplace_back(std::move(*node), table);
    }
    ASSERT_FALSE(nodes.empty());
    for (const auto& [node, table] : nodes) {
      if (node.data.empty() || node.data[0].empty()) continue;
      for (int round = 0; round < 40; ++round) {
        auto damaged = node;
        auto& chunk = damaged.data[0];
        // Half the rounds hit the headers and the page map, where the structure is described.
        const bool structural = round % 2 == 0;
        const std::size_t tail = std::min<std::size_t>(chunk.size(), 48);
        const std::size_t at = structural ? (round % 4 == 0 ? random() % std::min<std::size_t>(chunk.size(), 16)
                                                            : chunk.size() - 1 - random() % tail)
                                          : random() % chunk.size();
        chunk[at] = static_cast<std::uint8_t>(random());
        if (table) {
          exercise_table_context(damaged, data, tables);
        } else {
          exercise_property_context(damaged, data, properties);
        }
      }
    }
  }
  // Both kinds were read, rebuilt and written back despite the damage, and some damage was refused.
  for (const auto& [kind, reached] : {std::pair<const char*, const Reached*>{"tables", &tables},
                                      std::pair<const char*, const Reached*>{"property contexts", &properties}}) {
    SCOPED_TRACE(kind);
    EXPECT_GT(reached->refused, 0);
    EXPECT_GT(reached->read, 0);
    EXPECT_GT(reached->rewritten, 0);
  }
}

}  // namespace
}  // namespace velmor::file_format::pst::utf8::ltp
