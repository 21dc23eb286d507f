// Property contexts of the sample PST files: every folder, message and attachment node reads, and a rebuilt
// and rewritten context gives back every property with the same type and value.
#include <gtest/gtest.h>

#include "file_format/pst/pst.hpp"
#include "file_format/pst/utf8/ltp/property_context.hpp"
#include "samples.hpp"

namespace velmor::file_format::pst::utf8::ltp {
namespace {

using ndb::NodeTypeTag;

// Every property of a context: type code and value bytes, or the error kind of a value that does not read.
using PropertyDump = std::map<std::uint16_t, std::pair<std::uint16_t, std::expected<std::vector<std::uint8_t>, LtpError::Kind>>>;

PropertyDump dump(const PropertyContext& pc, const DataTreeReader& data) {
  PropertyDump out;
  for (const auto& key : pc.btree_on_heap.keys()) {
    auto record = pc.btree_on_heap.get_record(pc.heap_on_node, key);
    EXPECT_TRUE(record.has_value());
    if (!record) continue;
    auto value = pc.get_property(data, key);
    out.emplace(key.value, std::pair{record->property_type.code(),
                                     value ? std::expected<std::vector<std::uint8_t>, LtpError::Kind>(*value)
                                           : std::unexpected(value.error().kind)});
  }
  return out;
}

// Reads the node's property context, checks it against a rebuilt and rewritten copy of itself.
void check_round_trip(const ndb::Node& node, const DataTreeReader& data, std::size_t& contexts) {
  SCOPED_TRACE(node.nid.debug_text());
  auto pc = PropertyContext::read(node);
  ASSERT_TRUE(pc.has_value()) << variant_name(pc.error());
  ++contexts;
  const auto before = dump(*pc, data);
  EXPECT_FALSE(before.empty());
  // The heap alone, written back unchanged, keeps every item under its id.
  auto chunks = pc->heap_on_node.write();
  ASSERT_TRUE(chunks.has_value());
  auto heap = HeapOnNode::read(*chunks);
  ASSERT_TRUE(heap.has_value());
  EXPECT_EQ(heap->items, pc->heap_on_node.items);
  ASSERT_TRUE(pc->rebuild_btree().has_value());
  auto written = std::move(*pc).write();
  ASSERT_TRUE(written.has_value()) << variant_name(written.error());
  EXPECT_EQ(written->subnodes, node.subnodes);
  auto reread = PropertyContext::read(*written);
  ASSERT_TRUE(reread.has_value()) << variant_name(reread.error());
  EXPECT_EQ(dump(*reread, data), before);
}

TEST(LtpSamplesTest, EveryFolderMessageAndAttachmentPropertyContextSurvivesARewrite) {
  for (const auto& name : test::readable_samples()) {
    SCOPED_TRACE(name);
    auto pst = Pst::open(test::sample_path(name));
    ASSERT_TRUE(pst.has_value());
    auto reader = pst->open_reader();
    ASSERT_TRUE(reader.has_value());
    const auto data = data_trees(pst->database());
    std::size_t folders = 0, messages = 0, attachments = 0;
    for (const auto& [nid, entry] : pst->node_btree()) {
      const auto tag = nid.node_type().tag;
      const bool folder = tag == NodeTypeTag::NormalFolder || tag == NodeTypeTag::SearchFolder;
      const bool message = tag == NodeTypeTag::NormalMessage || tag == NodeTypeTag::AssocMessage;
      if (!folder && !message) continue;
      auto node = ndb::Node::read(*reader, entry, pst->block_btree(), pst->header().b_crypt_method);
      ASSERT_TRUE(node.has_value()) << nid.debug_text();
      check_round_trip(*node, data, folder ? folders : messages);
      for (const auto& [sub_id, sub_entry] : node->subnodes) {
        if (sub_id.node_type().tag != NodeTypeTag::Attachment) continue;
        auto attachment = ndb::Node::read(*reader, sub_entry, pst->block_btree(), pst->header().b_crypt_method);
        ASSERT_TRUE(attachment.has_value()) << sub_id.debug_text();
        check_round_trip(*attachment, data, attachments);
      }
    }
    const auto facts = test::expected_facts(name);
    EXPECT_GE(folders, facts["totals"]["folders"].get<std::size_t>());
    EXPECT_GE(messages, facts["totals"]["messages"].get<std::size_t>());
    EXPECT_GE(attachments, facts["totals"]["attachments"].get<std::size_t>());
  }
}

}  // namespace
}  // namespace velmor::file_format::pst::utf8::ltp
