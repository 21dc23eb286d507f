// Damaged copies of a sample, their bytes overwritten inside the blocks of one message (its property
// context, attachment table, attachment and recipient subnodes): the walk still finishes, and the message
// and each of its attachments is either read or named in "errors" with a PstError.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "file_format/pst/pst.hpp"
#include "ndb_fixture.hpp"
#include "pst_walk/pst_walk.hpp"
#include "samples.hpp"

namespace velmor::bench {
namespace {

using namespace velmor::file_format::pst;
using namespace velmor::file_format::pst::utf8;
using Range = std::pair<std::uint64_t, std::uint64_t>;  // [begin, end) in the file

constexpr ndb::NodeId kMessage{2097188};  // pstsdk-sample1.pst: one message with one 93 KB attachment

// Where the message node's own blocks and its subnodes' data blocks lie in the file.
std::vector<Range> message_block_ranges(const Pst& pst) {
  std::vector<Range> ranges;
  auto add = [&](std::optional<ndb::BlockBid> bid) {
    if (!bid) return;
    const auto found = pst.block_btree().find(*bid);
    if (found != pst.block_btree().end())
      ranges.emplace_back(found->second.bref.ib.value, found->second.bref.ib.value + found->second.cb);
  };
  const auto& entry = pst.node_btree().at(kMessage);
  add(entry.bid_data);
  add(entry.bid_sub);
  auto reader = pst.open_reader();
  auto node = pst.read_node(*reader, kMessage);
  EXPECT_TRUE(node && node->has_value());
  for (const auto& [nid, sub] : (*node)->subnodes) {
    add(sub.bid_data);
    add(sub.bid_sub);
  }
  return ranges;
}

TEST(WalkDamagedSamplesTest, AMessageWithDamagedBlocksIsReadOrReportedNeverACrash) {
  const auto original = test::read_file_bytes(test::sample_path("pstsdk-sample1.pst"));
  auto pst = Pst::open(test::sample_path("pstsdk-sample1.pst"));
  ASSERT_TRUE(pst.has_value());
  const auto ranges = message_block_ranges(*pst);
  ASSERT_GE(ranges.size(), 3u);

  int reported = 0;
  for (unsigned seed = 0; seed < 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto bytes = test::ndb_fixture::as_bytes(original);
    const auto [begin, end] = ranges[random() % ranges.size()];
    const unsigned count = 1 + random() % 16;
    for (unsigned i = 0; i < count; ++i) bytes[begin + random() % (end - begin)] = static_cast<std::uint8_t>(random());
    test::ndb_fixture::TempFile file(bytes);

    const auto walk = walk_pst(file.path());
    ASSERT_TRUE(walk["opens"].get<bool>());
    int message_seen = 0;
    for (const auto& m : walk["messages"]) message_seen += m["identifier"] == kMessage.value;
    for (const auto& e : walk["errors"]) {
      ASSERT_TRUE(e["error"].is_object()) << e.dump();
      ASSERT_TRUE(e["error"]["t"].is_string()) << e.dump();
      message_seen += e["kind"] == "message" && e["identifier"] == kMessage.value;
      reported += 1;
    }
    EXPECT_EQ(message_seen, 1) << walk.dump();
  }
  // The damage must reach the reader at least sometimes, or the test shows nothing.
  EXPECT_GT(reported, 0);
}

}  // namespace
}  // namespace velmor::bench
