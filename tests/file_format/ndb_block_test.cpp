// Blocks and nodes: block bytes, payload kinds, data and subnode trees, decoding, and damaged trees.
#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "file_format/pst/utf8/ndb/algorithm.hpp"
#include "ndb_fixture.hpp"

namespace {

using namespace velmor::test::ndb_fixture;
using K = NdbError::Kind;
using Chunks = std::vector<std::vector<std::uint8_t>>;

const HeaderBCryptMethod kNone = HeaderBCryptMethod::from_byte(0x00);
const HeaderBCryptMethod kPermute = HeaderBCryptMethod::from_byte(0x01);
const HeaderBCryptMethod kCyclic = HeaderBCryptMethod::from_byte(0x02);

std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t first) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

NdbResult<Block> read_block(const std::vector<std::uint8_t>& bytes, std::uint16_t cb, ByteIndex ib) {
  auto reader = ReadingHead::over_borrowed(bytes);
  return Block::read(reader, ib, cb);
}

NdbResult<Chunks> data_of(const BlockImage& image, BlockBid root, HeaderBCryptMethod crypt = kNone) {
  auto reader = image.reader();
  return Block::get_data(reader, root, image.map, crypt);
}

TEST(Block, LayoutOnDisk) {
  struct Case {
    std::size_t cb, total;
  };
  // The padding is (48 - cb) mod 64: the block ends on a multiple of 64.
  for (const auto& c : std::vector<Case>{{0, 64}, {48, 64}, {49, 128}, {100, 128}, {8176, 8192}}) {
    const Block block{BlockPayload{BlockPayload::Data{filled(c.cb, 1)}}, BlockBid{0x2C}, ByteIndex{0x12340}};
    const auto bytes = block_bytes(block);
    ASSERT_EQ(bytes.size(), c.total) << c.cb;
    const std::size_t t = c.total - 16;
    EXPECT_TRUE(std::all_of(bytes.begin() + c.cb, bytes.begin() + t, [](auto b) { return b == 0; }));
    EXPECT_EQ(bytes[t] | bytes[t + 1] << 8, c.cb);
    // wSig, worked by hand: ib ^ bid = 0x12340 ^ 0x2C = 0x1236C; its high word 0x0001 ^ its low word 0x236C.
    EXPECT_EQ(bytes[t + 2] | bytes[t + 3] << 8, 0x236D);
    const std::uint32_t crc = bytes[t + 4] | bytes[t + 5] << 8 | bytes[t + 6] << 16 | std::uint32_t(bytes[t + 7]) << 24;
    EXPECT_EQ(crc, compute_cyclic_redundancy_check(std::span(bytes).first(c.cb)));
    EXPECT_EQ(bytes[t + 8], 0x2C);
    EXPECT_EQ(read_block(bytes, static_cast<std::uint16_t>(c.cb), block.ib).value(), block) << c.cb;
  }
}

// A payload changed after it was written no longer gives its trailer's CRC: both reads refuse it with the
// block's bid, for a data block and an internal one alike, and never hand out the changed bytes.
TEST(Block, APayloadThatFailsItsCrcIsRefused) {
  const std::vector<Block> blocks = {
      Block{BlockPayload{BlockPayload::Data{filled(100, 7)}}, BlockBid{0x2C}, ByteIndex{0x4000}},
      Block{BlockPayload{BlockPayload::XBlock{12345, {BlockBid{4}, BlockBid{8}}}}, BlockBid{0x106}, ByteIndex{0x4000}},
  };
  for (const auto& block : blocks) {
    const auto cb = static_cast<std::uint16_t>(block.payload.size());
    auto bytes = block_bytes(block);
    for (const std::size_t at : {std::size_t{0}, std::size_t{cb - 1u}}) {
      auto changed = bytes;
      changed[at] ^= 0x01;
      const auto head_read = read_block(changed, cb, block.ib);
      ASSERT_FALSE(head_read) << at;
      EXPECT_EQ(head_read.error(), NdbError::block_bad_crc(block.bid));
      const auto source = velmor::file_format::pst::ByteSource::over_memory(changed);
      const auto source_read = Block::read_at(*source, ByteIndex{0}, cb);
      ASSERT_FALSE(source_read) << at;
      EXPECT_EQ(source_read.error(), NdbError::block_bad_crc(block.bid));
    }
    // A change in the padding is not part of the payload.
    if (block_padding(cb) > 0) {
      auto padded = bytes;
      padded[cb] ^= 0x01;
      EXPECT_TRUE(read_block(padded, cb, block.ib));
    }
  }
}

TEST(Block, EveryPayloadRoundTrips) {
  const std::vector<BlockPayload> payloads = {
      BlockPayload{BlockPayload::XBlock{12345, {BlockBid{4}, BlockBid{8}, BlockBid{12}}}},
      BlockPayload{BlockPayload::XXBlock{99, {BlockBid{0x16}}}},
      BlockPayload{BlockPayload::SIBlock{{{NodeId{0x41}, BlockBid{0x1A}}, {NodeId{0x81}, BlockBid{0x1E}}}}},
      BlockPayload{BlockPayload::SLBlock{{{NodeId{0x41}, BlockBid{4}, std::nullopt}, {NodeId{0x61}, std::nullopt, BlockBid{0x22}}}}},
  };
  for (const auto& payload : payloads) {
    const Block block{payload, BlockBid{0x106}, ByteIndex{0x8000}};
    const auto bytes = block_bytes(block);
    EXPECT_EQ(read_block(bytes, static_cast<std::uint16_t>(payload.size()), block.ib).value(), block) << payload.value.index();
  }
  EXPECT_EQ(payloads[0].size(), 8u + 3 * 8);
  EXPECT_EQ(payloads[2].size(), 8u + 2 * 16);
  EXPECT_EQ(payloads[3].size(), 8u + 2 * 24);
}

TEST(Block, InternalKindsAndShortPayloads) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::optional<K> expected;  // nullopt: reads
  };
  const std::vector<Case> cases = {
      {{1, 3, 0, 0, 0, 0, 0, 0}, K::UnknownBlock},
      {{2, 2, 0, 0, 0, 0, 0, 0}, K::UnknownBlock},
      {{3, 0, 0, 0}, K::UnknownBlock},  // lcbTotal and padding are not read for an unknown kind
      {{1, 1, 2, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0}, K::Io},  // two bids announced, one present
      {{2, 0, 1, 0, 0, 0, 0, 0}, K::Io},
      {{1, 1, 0, 0, 0, 0, 0, 0, 0xEE}, std::nullopt},  // bytes after the last entry are ignored
  };
  for (const auto& c : cases) {
    auto payload = BlockPayload::read(BlockBid{0x6}, c.bytes);
    if (!c.expected) {
      EXPECT_TRUE(payload);
      continue;
    }
    ASSERT_FALSE(payload);
    EXPECT_EQ(payload.error().kind, *c.expected);
  }
  // The trailer's bid decides: bit 0x2 set makes an internal block whatever led to it.
  EXPECT_TRUE(std::holds_alternative<BlockPayload::XBlock>(
      BlockPayload::read(BlockBid{0x6}, {1, 1, 0, 0, 0, 0, 0, 0}).value().value));
  EXPECT_TRUE(std::holds_alternative<BlockPayload::Data>(
      BlockPayload::read(BlockBid{0x4}, {1, 1, 0, 0, 0, 0, 0, 0}).value().value));
}

TEST(Block, WriteRefusesAPayloadTooLargeForItsTrailer) {
  std::vector<std::uint8_t> out;
  const Block block{BlockPayload{BlockPayload::Data{std::vector<std::uint8_t>(0x10000)}}, BlockBid{4}, ByteIndex{0}};
  EXPECT_EQ(block.write(out).error().kind, K::PstBuilderBlockIsTooLarge);
  EXPECT_TRUE(out.empty());
  std::vector<BlockBid> bids(8191, BlockBid{4});  // 8 + 8 * 8191 bytes
  const Block big_x{BlockPayload{BlockPayload::XBlock{0, bids}}, BlockBid{6}, ByteIndex{0}};
  EXPECT_EQ(big_x.write(out).error().kind, K::PstBuilderBlockIsTooLarge);
  EXPECT_TRUE(out.empty());
}

TEST(Block, PermuteIsAPermutationAndItsInverse) {
  std::vector<std::uint8_t> all(256);
  std::iota(all.begin(), all.end(), 0);
  auto encoded = all;
  permute_encode(encoded);
  EXPECT_EQ(encoded[0], 65);
  EXPECT_EQ(encoded[255], 61);
  EXPECT_EQ(std::set<std::uint8_t>(encoded.begin(), encoded.end()).size(), 256u);
  permute_decode(encoded);
  EXPECT_EQ(encoded, all);
}

TEST(DataTree, ChunksComeInTreeOrderAndAreDecoded) {
  BlockImage image;
  const auto a = image.data(filled(10, 0), 4), b = image.data(filled(20, 50), 8), c = image.data(filled(5, 100), 12);
  const auto d = image.data(filled(7, 200), 16);
  const auto x1 = image.xblock({c, a, b}, 0x1A, 0);     // lcbTotal 0 is not compared
  const auto x2 = image.xblock({d, a}, 0x1E, 999999);  // nor is a wrong one
  const auto xx = image.xxblock({x2, x1}, 0x22);
  // A real file holds far more than one node's blocks (header, pages, other nodes); a walk may read as many
  // block bytes as the file holds.
  image.bytes.resize(image.bytes.size() + 4096);

  EXPECT_EQ(data_of(image, a).value(), (Chunks{filled(10, 0)}));
  EXPECT_EQ(data_of(image, x1).value(), (Chunks{filled(5, 100), filled(10, 0), filled(20, 50)}));
  // A data block listed twice (a deduplicating writer shares blocks) is read twice.
  EXPECT_EQ(data_of(image, xx).value(),
            (Chunks{filled(7, 200), filled(10, 0), filled(5, 100), filled(10, 0), filled(20, 50)}));

  // Permute: the stored bytes are encoded; internal blocks are not.
  BlockImage permuted;
  auto stored = filled(300, 7);
  permute_encode(stored);
  const auto p = permuted.data(stored, 4);
  const auto px = permuted.xblock({p, p}, 0x6);
  permuted.bytes.resize(permuted.bytes.size() + 4096);
  EXPECT_EQ(data_of(permuted, px, kPermute).value(), (Chunks{filled(300, 7), filled(300, 7)}));
}

TEST(DataTree, Failures) {
  BlockImage image;
  const auto a = image.data(filled(10, 0), 4);
  const auto x = image.xblock({a, BlockBid{0x404}}, 0x6);
  EXPECT_EQ(data_of(image, x).error(), NdbError::dangling_block_id(BlockBid{0x404}));
  EXPECT_EQ(data_of(image, BlockBid{0x500}).error(), NdbError::dangling_block_id(BlockBid{0x500}));
  EXPECT_EQ(data_of(image, a, kCyclic).error().kind, K::BCryptMethodNotImplementedYet);
  EXPECT_EQ(data_of(image, a, HeaderBCryptMethod::from_byte(0x10)).error().kind, K::BCryptMethodNotImplementedYet);
  // The crypt method is looked at after the walk: its own error comes first.
  EXPECT_EQ(data_of(image, x, kCyclic).error().kind, K::DanglingBlockId);

  // The file ends inside a block.
  BlockImage cut = image;
  cut.bytes.resize(cut.bytes.size() - 10);
  EXPECT_EQ(data_of(cut, x).error().kind, K::Io);
}

TEST(DataTree, HostileTreesFailCleanly) {
  BlockImage image;
  const auto a = image.data(filled(8000, 0), 4);
  image.xblock({a, BlockBid{0x6}}, 0x6);           // lists itself
  image.xblock({BlockBid{0x12}}, 0xE);             // 0x0E -> 0x12 -> 0x0E
  image.xxblock({BlockBid{0xE}}, 0x12);
  std::vector<BlockBid> fan(1000, a);
  image.xblock(fan, 0x16);                          // 1000 x 8000 bytes from a file of 16 KB
  std::vector<BlockBid> fan_of_fans(1000, BlockBid{0x16});
  image.xxblock(fan_of_fans, 0x1A);                 // 1000 x 1000 visits
  // A chain of XBLOCKs, each listing the next, deeper than any real tree.
  for (std::uint64_t i = 0; i < kMaxBlockTreeDepth + 2; ++i) image.xblock({BlockBid{0x102 + 4 * (i + 1)}}, 0x102 + 4 * i);
  image.data({1}, 0x102 + 4 * (kMaxBlockTreeDepth + 2));

  for (const std::uint64_t root : {0x6, 0xE, 0x16, 0x1A, 0x102}) {
    auto data = data_of(image, BlockBid{root});
    ASSERT_FALSE(data) << root;
    EXPECT_EQ(data.error().kind, K::UnknownBlock) << root;
  }
  // The subnode walk is bounded the same way.
  auto reader = image.reader();
  EXPECT_EQ(Block::get_subnode(reader, BlockBid{0xE}, image.map).error().kind, K::UnknownBlock);
}

TEST(SubnodeTree, LaterEntriesReplaceEarlierOnes) {
  BlockImage image;
  const auto sl1 = image.add(BlockPayload{BlockPayload::SLBlock{{{NodeId{0x41}, BlockBid{4}, std::nullopt},
                                                                  {NodeId{0x61}, BlockBid{8}, std::nullopt}}}},
                             0x6);
  const auto sl2 = image.add(BlockPayload{BlockPayload::SLBlock{{{NodeId{0x41}, BlockBid{12}, BlockBid{0x2A}}}}}, 0xA);
  const auto si = image.add(BlockPayload{BlockPayload::SIBlock{{{NodeId{0x41}, sl1}, {NodeId{0x41}, sl2}}}}, 0xE);
  auto reader = image.reader();
  const auto subnodes = Block::get_subnode(reader, si, image.map).value();
  ASSERT_EQ(subnodes.size(), 2u);
  // The later SLBLOCK wins, and a subnode's own subnode tree is kept, not followed.
  EXPECT_EQ(subnodes.at(NodeId{0x41}), (SubnodeLeafEntry{NodeId{0x41}, BlockBid{12}, BlockBid{0x2A}}));
  EXPECT_EQ(subnodes.at(NodeId{0x61}).bid_data, BlockBid{8});
}

TEST(NodeRead, ReadsBothTreesOrNothing) {
  BlockImage image;
  const auto data = image.data(filled(30, 3), 4);
  const auto sl = image.add(BlockPayload{BlockPayload::SLBlock{{{NodeId{0x671}, data, std::nullopt}}}}, 0x6);
  auto reader = image.reader();

  // Neither tree: an empty node with its nid, whatever the crypt method.
  const NodeBTreeLeafEntry bare{NodeId{0x122}, std::nullopt, std::nullopt, NodeId{0x122}};
  EXPECT_EQ(Node::read(reader, bare, image.map, kCyclic).value(), (Node{{}, {}, NodeId{0x122}}));
  // Only a subnode tree: readable under a crypt method that data could not be read with.
  const NodeBTreeLeafEntry subs_only{NodeId{0x124}, std::nullopt, sl, std::nullopt};
  EXPECT_EQ(Node::read(reader, subs_only, image.map, kCyclic).value().subnodes.size(), 1u);

  const NodeBTreeLeafEntry both{NodeId{0x2224}, data, sl, NodeId{0x8022}};
  const auto node = Node::read(reader, both, image.map, kNone).value();
  EXPECT_EQ(node.nid, NodeId{0x2224});
  EXPECT_EQ(node.data, (Chunks{filled(30, 3)}));
  ASSERT_EQ(node.subnodes.count(NodeId{0x671}), 1u);
  // A subnode reads the same way from its subnode entry.
  EXPECT_EQ(Node::read(reader, node.subnodes.at(NodeId{0x671}), image.map, kNone).value().data, node.data);

  EXPECT_EQ(Node::read(reader, both, image.map, kCyclic).error().kind, K::BCryptMethodNotImplementedYet);
  const NodeBTreeLeafEntry dangling_sub{NodeId{0x2244}, data, BlockBid{0x99A}, std::nullopt};
  EXPECT_EQ(Node::read(reader, dangling_sub, image.map, kNone).error(), NdbError::dangling_block_id(BlockBid{0x99A}));
}

}  // namespace

namespace {

// A node's two trees read together from a file, as Block::get_node_trees does, against each tree read on its
// own: the same chunks and subnodes, or the same first error.
struct NodeTrees {
  std::optional<NdbError> error;
  Chunks data;
  std::map<NodeId, SubnodeLeafEntry> subnodes;
  bool operator==(const NodeTrees&) const = default;
};

NodeTrees together(const ByteSource& source, const BlockBTree& map, BlockBid data, BlockBid sub,
                   HeaderBCryptMethod crypt) {
  NodeTrees out;
  if (auto done = Block::get_node_trees(source, data, sub, map, crypt, out.data, out.subnodes); !done) {
    return {done.error(), {}, {}};
  }
  return out;
}

NodeTrees apart(const ByteSource& source, const BlockBTree& map, BlockBid data, BlockBid sub,
                HeaderBCryptMethod crypt) {
  auto chunks = Block::get_data(source, data, map, crypt);
  if (!chunks) return {chunks.error(), {}, {}};
  auto subnodes = Block::get_subnode(source, sub, map);
  if (!subnodes) return {subnodes.error(), {}, {}};
  return {std::nullopt, std::move(*chunks), std::move(*subnodes)};
}

}  // namespace

TEST(NodeRead, BothTreesReadTogetherGiveWhatEachTreeGivesAlone) {
  BlockImage image;
  const auto data = image.data(filled(300, 3), 4);
  const auto sl = image.add(BlockPayload{BlockPayload::SLBlock{{{NodeId{0x671}, data, std::nullopt}}}}, 0x6);
  const auto second = image.data(filled(200, 9), 8);
  const auto x = image.xblock({data, second}, 0xA);
  const auto sl_after_x = image.add(BlockPayload{BlockPayload::SLBlock{{{NodeId{0x692}, second, std::nullopt}}}}, 0xE);
  image.data(std::vector<std::uint8_t>(kNodeTreesReadAheadGap + 100, 0), 0x10);  // a gap too wide to read across
  const auto far_data = image.data(filled(40, 1), 0x14);
  // A block whose stored bytes fail their CRC, right before a subnode block.
  const auto damaged = image.data(filled(64, 5), 0x18);
  image.bytes[image.map.at(damaged).bref.ib.value + 3] ^= 0xFF;
  const auto sl_after_damaged = image.add(BlockPayload{BlockPayload::SLBlock{{{NodeId{0x6B1}, data, std::nullopt}}}}, 0x1E);
  const auto last = image.data(filled(500, 2), 0x20);

  // The file ends inside its last block: the read of the two together fails, each walk then fails alone.
  BlockImage cut = image;
  cut.bytes.resize(cut.bytes.size() - 10);
  const TempFile file(image.bytes);
  const TempFile cut_file(cut.bytes);
  const auto source = ByteSource::open_file(file.path()).value();
  const auto cut_source = ByteSource::open_file(cut_file.path()).value();

  struct Case {
    const char* what;
    BlockBid data;
    BlockBid sub;
    bool cut = false;
    HeaderBCryptMethod crypt = kNone;
  };
  const Case cases[] = {
      {"adjacent, data first", data, sl},
      {"a subnode block as data tree", sl, sl},
      {"an XBLOCK before its subnode block", x, sl_after_x},
      {"subnode block before the data", last, sl_after_damaged},
      {"too far apart", far_data, sl_after_x},
      {"the same block for both", data, data},
      {"a damaged data block", damaged, sl_after_damaged},
      {"a damaged block as subnode tree", last, damaged},
      {"a dangling subnode tree", data, BlockBid{0x99A}},
      {"a dangling data tree", BlockBid{0x99E}, sl},
      {"decoded", x, sl_after_x, false, kPermute},
      {"a crypt method that does not decode", data, sl, false, kCyclic},
      {"the file ends in the data block", last, sl_after_damaged, true},
      {"the file ends in the subnode block", sl_after_damaged, last, true},
  };
  for (const auto& c : cases) {
    const auto& s = c.cut ? *cut_source : *source;
    const auto& map = c.cut ? cut.map : image.map;
    const auto expected = apart(s, map, c.data, c.sub, c.crypt);
    EXPECT_EQ(together(s, map, c.data, c.sub, c.crypt), expected) << c.what;
  }
  // The cases above do read: the first one gives both trees.
  const auto first = together(*source, image.map, data, sl, kNone);
  EXPECT_FALSE(first.error);
  EXPECT_EQ(first.data, (Chunks{filled(300, 3)}));
  EXPECT_EQ(first.subnodes.size(), 1u);
}
