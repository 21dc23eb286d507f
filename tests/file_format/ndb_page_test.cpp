// Pages: reading every kind, the byte layout they are written in, and the B-tree walks (including damaged trees).
#include <gtest/gtest.h>

#include "file_format/pst/utf8/ndb/algorithm.hpp"
#include "ndb_fixture.hpp"

namespace {

using namespace velmor::test::ndb_fixture;
using K = NdbError::Kind;

// Reading starts at the first byte of the vector whatever ib is. The offset is only handed to
// Page::read, which is why the round-trip test passes each page's own ib to get an equal page
// back.
NdbResult<Page> read_page(const std::vector<std::uint8_t>& bytes, std::uint64_t ib = 0) {
  auto reader = ReadingHead::over_borrowed(bytes);
  return Page::read(reader, ByteIndex{ib});
}

// Four times the node id keeps bits 0 and 1 of the block id clear: bit 0 would be dropped on
// reading and bit 1 marks internal blocks. Node id 0 gives block id 0, which reads back as absent,
// so it suits only pages that are not read back and compared.
NodeBTreeLeafEntry node_entry(std::uint32_t nid) {
  return {NodeId{nid}, BlockBid{nid * 4ull}, std::nullopt, NodeId{0x122}};
}

BlockBTreeLeafEntry block_entry(std::uint64_t bid) { return {{BlockBid{bid}, ByteIndex{bid * 64}}, 100, 2}; }

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The top byte is widened to unsigned before its shift, because the others are promoted to int
  // and a byte of 0x80 or more shifted by 24 would reach the sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

TEST(Page, TrailerTypeBytesAreChecked) {
  const auto good = page_bytes(Page{Page::NodeBTreeLeaf{32, PageBid{9}, ByteIndex{0}, {node_entry(0x21)}}});
  struct Case {
    std::uint8_t ptype, ptype_repeat;
    K expected;
  };
  // Both type bytes are decoded before they are compared. 0x81 with 0x80 is a mismatch of two
  // known types, while 0x81 with 0x90 is reported as an unknown type although the two differ as
  // well.
  for (const auto& c : std::vector<Case>{{0x87, 0x87, K::UnknownPageType},
                                         {0x7F, 0x81, K::UnknownPageType},
                                         {0x81, 0x80, K::PageTrailerTypeMismatch},
                                         {0x81, 0x90, K::UnknownPageType}}) {
    // Each case starts from the intact page again. The two bytes changed lie just after the 496
    // bytes the CRC covers, so the stored CRC still fits and the type is the only thing wrong.
    auto bytes = good;
    bytes[496] = c.ptype;
    bytes[497] = c.ptype_repeat;
    auto page = read_page(bytes);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().kind, c.expected) << int(c.ptype) << "/" << int(c.ptype_repeat);
  }
  // A page cut short fails as a read, before any type is looked at.
  auto cut = read_page({good.begin(), good.begin() + 500});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), NdbError::io(TSIoError::unexpected_eof()));
}

TEST(Page, EntrySizeRules) {
  // A node leaf needs 32-byte entries; a block leaf is fine with 24.
  auto bytes = page_bytes(Page{Page::NodeBTreeLeaf{32, PageBid{9}, ByteIndex{0}, {node_entry(0x21)}}});
  // Byte 490 holds the entry size. The CRC over the page data is not made again here, and the
  // expected error is still the one about the entry size.
  bytes[490] = 24;
  EXPECT_EQ(read_page(bytes).error().kind, K::PageBadCBEntValue);
  bytes = page_bytes(Page{Page::BlockBTreeLeaf{24, PageBid{9}, ByteIndex{0}, {block_entry(4)}}});
  EXPECT_TRUE(read_page(bytes));

  // cbEnt 40: 8 bytes are skipped after each entry.
  const Page wide{Page::NodeBTreeLeaf{40, PageBid{9}, ByteIndex{0}, {node_entry(0x21), node_entry(0x42)}}};
  bytes = page_bytes(wide);
  // With 40-byte entries the second entry starts at 40, and its first byte is the low byte of node
  // id 0x42. With 32-byte steps it would stand at 32.
  EXPECT_EQ(bytes[40], 0x42);
  EXPECT_EQ(read_page(bytes).value(), wide);

  // 16 entries of 32 bytes do not fit in the 488 entry bytes.
  bytes = page_bytes(Page{Page::NodeBTreeLeaf{32, PageBid{9}, ByteIndex{0}, {node_entry(0x21)}}});
  // Byte 488 is the entry count. Fifteen entries take 15 * 32 = 480 bytes, the sixteenth would
  // need 512, so the read of the entries runs out at 488 instead of going on into the page's own
  // counts and trailer.
  bytes[488] = 16;
  EXPECT_EQ(read_page(bytes).error(), NdbError::io(TSIoError::unexpected_eof()));
}

TEST(Page, BlockIdsLoseBitZeroAndZeroMeansAbsent) {
  auto bytes = page_bytes(Page{Page::NodeBTreeLeaf{32, PageBid{9}, ByteIndex{0}, {node_entry(0x21)}}});
  // In a node leaf entry bytes 8 to 15 are the data block id, 16 to 23 the subnode block id and 24
  // to 27 the parent. The order of the steps matters: bit 0 is cleared first and zero is tested
  // afterwards, so a stored 1 counts as absent.
  std::fill(bytes.begin() + 8, bytes.begin() + 24, 0);
  bytes[8] = 0x01;   // bidData 1 -> 0 -> absent
  bytes[16] = 0x09;  // bidSub 9 -> 8
  bytes[24] = bytes[25] = bytes[26] = bytes[27] = 0;  // nidParent 0 -> absent
  const auto page = read_page(bytes).value();
  const auto& entry = std::get<Page::NodeBTreeLeaf>(page.value).entries.at(0);
  EXPECT_FALSE(entry.bid_data);
  EXPECT_EQ(entry.bid_sub, BlockBid{8});
  EXPECT_FALSE(entry.nid_parent);
  EXPECT_EQ(std::get<Page::NodeBTreeLeaf>(page.value).bid, PageBid{9});  // a page bid stays whole
}

TEST(Page, EveryKindRoundTrips) {
  const std::vector<Page> pages = {
      Page{Page::NodeBTreeIntermediate{2, 24, PageBid{0x101}, ByteIndex{0x4600},
                                       {{NodeId{0x21}, {PageBid{0x44}, ByteIndex{0x4800}}},
                                        {NodeId{0x8022}, {PageBid{0x48}, ByteIndex{0x4A00}}}}}},
      Page{Page::NodeBTreeLeaf{32, PageBid{0x105}, ByteIndex{0x4800}, {node_entry(0x21), node_entry(0x122)}}},
      Page{Page::BlockBTreeIntermediate{1, 24, PageBid{0x109}, ByteIndex{0x4C00},
                                        {{BlockBid{4}, {PageBid{0x4C}, ByteIndex{0x5000}}}}}},
      Page{Page::BlockBTreeLeaf{24, PageBid{0x10D}, ByteIndex{0x5000}, {block_entry(4), block_entry(8)}}},
      Page{Page::AllocationMap{ByteIndex{0x4400}, std::vector<std::uint8_t>(496, 0x5A)}},
      Page{Page::PageMap{ByteIndex{0x4600}}},
      Page{Page::FreeMap{ByteIndex{0x4800}}},
      Page{Page::FreePageMap{ByteIndex{0x4A00}}},
      Page{Page::DensityList{PageBid{0x111}, ByteIndex{0x4200}, {{7, 300}, {9, 12}}}},
  };
  for (const auto& page : pages) {
    const auto bytes = page_bytes(page);
    ASSERT_EQ(bytes.size(), 512u);
    // The offset comes from the page that was written, and the whole value is compared, so a field
    // that is lost or reordered in either direction fails here.
    EXPECT_EQ(read_page(bytes, page.ib().value).value(), page) << page.value.index();
    // The CRC covers the 496 data bytes, for every kind.
    EXPECT_EQ(le32(bytes, 500), compute_cyclic_redundancy_check(std::span(bytes).first(496))) << page.value.index();
  }
}

TEST(Page, NodeLeafLayout) {
  const Page page{Page::NodeBTreeLeaf{32, PageBid{0x1234}, ByteIndex{0x98765}, {node_entry(1), node_entry(2), node_entry(3)}}};
  const auto bytes = page_bytes(page);
  // Three entries take 3 * 32 = 96 bytes, and the unused entry space up to 488 is written as zeros
  // rather than left out.
  EXPECT_TRUE(std::all_of(bytes.begin() + 96, bytes.begin() + 488, [](auto b) { return b == 0; }));
  // In order these are the count 3, the most that fit (488 / 32 = 15), the entry size 32, the
  // level 0 of a leaf, four zero bytes and the type written twice.
  EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin() + 488, bytes.begin() + 498)),
            (std::vector<std::uint8_t>{3, 15, 32, 0, 0, 0, 0, 0, 0x81, 0x81}));
  // wSig, worked by hand: ib ^ bid = 0x98765 ^ 0x1234 = 0x99551; its high word 0x0009 ^ its low word 0x9551.
  EXPECT_EQ(bytes[498], 0x58);
  EXPECT_EQ(bytes[499], 0x95);
  EXPECT_EQ(bytes[504], 0x34);
  EXPECT_EQ(bytes[505], 0x12);

  // The map pages: 0xFF data, no signature, their offset as bid.
  const auto map = page_bytes(Page{Page::FreeMap{ByteIndex{0x4600}}});
  EXPECT_TRUE(std::all_of(map.begin(), map.begin() + 496, [](auto b) { return b == 0xFF; }));
  EXPECT_EQ(map[496], 0x82);
  EXPECT_EQ(map[498] | map[499], 0);
  // The offset 0x4600 takes the place of a page id, low byte first: 0x00 and then 0x46.
  EXPECT_EQ(map[504] | map[505] << 8, 0x4600);
}

TEST(Page, TightlyPackedAllocationMap) {
  // The lambda unwraps with value(), which throws if the builder refuses, so the refusal of 3969
  // slots is tested by a direct call instead.
  auto data = [](std::size_t n) {
    return std::get<Page::AllocationMap>(Page::new_tightly_packed_allocation_map(n, ByteIndex{0x4400}).value().value).data;
  };
  EXPECT_EQ(data(0), std::vector<std::uint8_t>(496, 0));
  auto thirteen = std::vector<std::uint8_t>(496, 0);
  // Thirteen slots are eight and five: one full byte, then five bits set from the top of the next,
  // 11111000 = 0xF8. Filling from the low end would give 0x1F.
  thirteen[0] = 0xFF;
  thirteen[1] = 0xF8;
  EXPECT_EQ(data(13), thirteen);
  // 496 bytes of eight bits hold 496 * 8 = 3968 slots. That count fills the map completely, and
  // one more is refused.
  EXPECT_EQ(data(3968), std::vector<std::uint8_t>(496, 0xFF));
  EXPECT_EQ(Page::new_tightly_packed_allocation_map(3969, ByteIndex{0}).error().kind, K::PstBuilderBlockIsTooLarge);
}

TEST(Page, DensityListIsWrittenMostFreeFirst) {
  // A, B, C with free slots 5, 9, 5 are written B, C, A.
  const Page page{Page::DensityList{PageBid{1}, ByteIndex{0x4200}, {{1, 5}, {2, 9}, {3, 5}}}};
  const auto back = std::get<Page::DensityList>(read_page(page_bytes(page)).value().value).entries;
  // Entries with equal counts come out in the reverse of the order they were given: 3 stands
  // before 1, both with 5 free slots. A plain stable sort by falling count would give 1 before 3,
  // and the bytes written would differ.
  EXPECT_EQ(back, (std::vector<DensityListEntry>{{2, 9}, {3, 5}, {1, 5}}));
}

TEST(Page, WritersRefuseWhatDoesNotFit) {
  std::vector<NodeBTreeLeafEntry> sixteen;
  // Sixteen entries of 32 bytes need 512 bytes, one entry more than the 488 bytes can take.
  for (std::uint32_t i = 0; i < 16; ++i) sixteen.push_back(node_entry(i));
  struct Case {
    Page page;
    K expected;
  };
  // An entry size of 24 is too small for a node leaf, a size of 0 is refused even for a block leaf
  // without entries, and the allocation map is one byte over its 496.
  const std::vector<Case> cases = {
      {Page{Page::NodeBTreeLeaf{32, PageBid{1}, ByteIndex{0}, sixteen}}, K::PstBuilderBlockIsTooLarge},
      {Page{Page::NodeBTreeLeaf{24, PageBid{1}, ByteIndex{0}, {node_entry(1)}}}, K::PageBadCBEntValue},
      {Page{Page::BlockBTreeLeaf{0, PageBid{1}, ByteIndex{0}, {}}}, K::PageBadCBEntValue},
      {Page{Page::AllocationMap{ByteIndex{0}, std::vector<std::uint8_t>(497, 0)}}, K::PstBuilderBlockIsTooLarge},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out;
    auto written = c.page.write(out);
    ASSERT_FALSE(written) << c.page.value.index();
    EXPECT_EQ(written.error().kind, c.expected);
    // A refused page must leave the output untouched, so the checks have to come before the first
    // byte is appended.
    EXPECT_TRUE(out.empty());
  }
}

// Pages laid out at multiples of 512 in memory; `pages[i]` is written at 512 * i.
std::vector<std::uint8_t> image(const std::vector<Page>& pages) {
  std::vector<std::uint8_t> bytes;
  for (const auto& p : pages) {
    // Parents name their children by byte offset, so a page whose ib differs from its place in the
    // vector would send the walk to the wrong page and make a test fail for the wrong reason.
    EXPECT_EQ(p.ib().value, bytes.size());
    const auto b = page_bytes(p);
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  return bytes;
}

Page node_intermediate(std::uint64_t ib, std::vector<std::uint64_t> children) {
  Page::NodeBTreeIntermediate page{1, 24, PageBid{ib + 1}, ByteIndex{ib}, {}};
  // The child's page id is its offset plus one, the same rule by which the two page builders here
  // name themselves. The keys are all 0, which suits the walk tests because they go by the offsets
  // and not by the keys.
  for (auto child : children) page.entries.push_back({NodeId{0}, {PageBid{child + 1}, ByteIndex{child}}});
  return Page{page};
}

Page node_leaf(std::uint64_t ib, std::vector<std::uint32_t> nids) {
  Page::NodeBTreeLeaf page{32, PageBid{ib + 1}, ByteIndex{ib}, {}};
  for (auto nid : nids) page.entries.push_back(node_entry(nid));
  return Page{page};
}

std::vector<std::uint32_t> nids_of(const std::vector<NodeBTreeLeafEntry>& entries) {
  std::vector<std::uint32_t> out;
  for (const auto& e : entries) out.push_back(e.nid.value);
  return out;
}

TEST(PageWalk, PreOrderAcrossKindsOfPages) {
  // root -> [leaf A, block-tree intermediate -> leaf B, allocation map, leaf C]
  Page::BlockBTreeIntermediate foreign{1, 24, PageBid{1}, ByteIndex{1024}, {{BlockBid{4}, {PageBid{3}, ByteIndex{1536}}}}};
  // The page at 1024 calls itself 1 while the root lists it as 1025, and the walk is still
  // expected to succeed: it follows offsets and does not compare page ids.
  const auto bytes = image({node_intermediate(0, {512, 1024, 2048, 2560}), node_leaf(512, {1, 2}), Page{foreign},
                            node_leaf(1536, {3}), Page{Page::AllocationMap{ByteIndex{2048}, std::vector<std::uint8_t>(496, 0)}},
                            node_leaf(2560, {4, 5})});
  auto reader = ReadingHead::over_borrowed(bytes);
  std::vector<NodeBTreeLeafEntry> nodes;
  ASSERT_TRUE(Page::depth_first_search(reader, ByteIndex{0}, nodes));
  // The 3 stands between 2 and 4 because the block-tree page's child is finished before the root's
  // next child is started. The allocation map adds nothing and does not end the walk.
  EXPECT_EQ(nids_of(nodes), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));

  // The block form collects nothing from node leaves.
  std::vector<BlockBTreeLeafEntry> blocks;
  // The same reader is used again without a seek, so the walk has to move to the root itself.
  ASSERT_TRUE(Page::depth_first_search(reader, ByteIndex{0}, blocks));
  EXPECT_TRUE(blocks.empty());
}

TEST(PageWalk, DamagedTreesEndWithAnError) {
  struct Case {
    const char* name;
    std::vector<Page> pages;
    K expected;
  };
  std::vector<Page> chain;  // each page the only child of the one before, deeper than any real tree
  // Each link is valid and the chain ends in a proper leaf, so the depth limit is the only thing
  // that can refuse it.
  for (std::uint64_t i = 0; i < kMaxBTreeDepth + 2; ++i) chain.push_back(node_intermediate(512 * i, {512 * (i + 1)}));
  // The size is taken before the push and is the new page's index, so 512 times it is the offset
  // the last intermediate page already names.
  chain.push_back(node_leaf(512 * chain.size(), {1}));

  // Loops, a page reached a second time and too great a depth share one error kind. The leaf
  // listed twice makes no loop and is refused all the same, so a page may be reached only once in
  // a walk. In the last case the image is 512 bytes long, which puts the child exactly at its end.
  const std::vector<Case> cases = {
      {"root lists itself", {node_intermediate(0, {0})}, K::PageBadCBEntValue},
      {"child leads back to the root", {node_intermediate(0, {512}), node_intermediate(512, {0})}, K::PageBadCBEntValue},
      {"leaf listed twice", {node_intermediate(0, {512, 512}), node_leaf(512, {1})}, K::PageBadCBEntValue},
      {"too deep", chain, K::PageBadCBEntValue},
      {"child past the end", {node_intermediate(0, {512})}, K::Io},
  };
  for (const auto& c : cases) {
    const auto bytes = image(c.pages);
    auto reader = ReadingHead::over_borrowed(bytes);
    std::vector<NodeBTreeLeafEntry> out;
    auto walked = Page::depth_first_search(reader, ByteIndex{0}, out);
    // The name goes into the message because all but one of the cases expect the same error kind.
    ASSERT_FALSE(walked) << c.name;
    EXPECT_EQ(walked.error().kind, c.expected) << c.name;
  }
}

}  // namespace
