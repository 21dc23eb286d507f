// Node ids, block and page ids, and the PST CRC.
#include <gtest/gtest.h>

#include <random>

#include "file_format/pst/utf8/ndb/algorithm.hpp"
#include "file_format/pst/utf8/ndb/block_id.hpp"
#include "file_format/pst/utf8/ndb/ndb_error.hpp"
#include "file_format/pst/utf8/ndb/node_id.hpp"

namespace {

using namespace velmor::file_format::pst;
using namespace velmor::file_format::pst::utf8::ndb;

TEST(NodeId, TypeIndexAndDebugText) {
  struct Case {
    std::uint32_t value;
    std::string type_text;
    std::uint32_t index;
  };
  // The low five bits of the value are the type and the rest is the index. 0x122 is 290, which
  // gives type 290 & 31 = 2 and index 290 >> 5 = 9. 0x34 is 52, which gives type 20, a number
  // without a name, and index 1.
  const Case cases[] = {
      {0x22, "NormalFolder", 1}, {0x29, "Unknown(9)", 1},  {0x3F, "Ltp", 1},
      {0x122, "NormalFolder", 9}, {0x2D, "HierarchyTable", 1}, {0x34, "Unknown(20)", 1},
      {0x00, "Hid", 0},
  };
  for (const auto& c : cases) {
    NodeId id{c.value};
    EXPECT_EQ(id.node_type().debug_text(), c.type_text) << c.value;
    EXPECT_EQ(id.index(), c.index) << c.value;
  }
  EXPECT_EQ(NodeId{34}.debug_text(), "NodeId { id: 34, node_type: NormalFolder, index: 1 }");
  EXPECT_EQ(NodeId{41}.debug_text(), "NodeId { id: 41, node_type: Unknown(9), index: 1 }");
}

TEST(NodeId, FromTypeAndIndexWrapsLikeThirtyTwoBitArithmetic) {
  // The index is shifted up by five and the type fills the low bits: (1 << 5) + 0x0D = 0x2D.
  EXPECT_EQ(NodeId::from_node_type_and_index(NodeType{NodeTypeTag::HierarchyTable}, 1).value, 0x2Du);
  // 0x08000001 << 5 is 0x100000020, whose bit 32 does not fit. What stays is 0x20, and type 4
  // makes it 0x24. An index with any of its top five bits set therefore does not come back from
  // index().
  EXPECT_EQ(NodeId::from_node_type_and_index(NodeType{NodeTypeTag::NormalMessage}, 0x08000001).value, 0x24u);
  EXPECT_EQ(NodeId::from_node_type_and_index(NodeType::unknown(9), 2).value, (2u << 5) + 9);
}

TEST(NdbIds, ReadsKeepOrDropBitsAsStored) {
  const std::vector<std::uint8_t> nid8 = {0x22, 0, 0, 0, 0x01, 0, 0, 0};
  auto r = ReadingHead::over_borrowed(nid8);
  EXPECT_EQ(NodeId::read_8bytes(r).value().value, 34u);  // the high half is dropped

  const std::vector<std::uint8_t> five = {0x05, 0, 0, 0, 0, 0, 0, 0};
  auto rb = ReadingHead::over_borrowed(five);
  // A block id loses bit 0 when it is read, so 5 becomes 4, while the page id read from the same
  // bytes below stays 5. Code that compares a stored block id with one that was read must allow
  // for this.
  EXPECT_EQ(BlockBid::read(rb).value().value, 4u);
  auto rp = ReadingHead::over_borrowed(five);
  EXPECT_EQ(PageBid::read(rp).value().value, 5u);

  // A reference is two little-endian 64-bit numbers, the id and then the offset. The block id 7 is
  // read as 6, and the bytes 00 10 at position 8 give the offset 0x1000.
  const std::vector<std::uint8_t> bref = {0x07, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x10, 0, 0, 0, 0, 0, 0};
  auto rr = ReadingHead::over_borrowed(bref);
  auto block_ref = Bref<BlockBid>::read(rr).value();
  EXPECT_EQ(block_ref.bid.value, 6u);
  EXPECT_EQ(block_ref.ib.value, 0x1000u);

  // Twelve bytes hold the whole id but only four of the offset's eight, so the failure comes in
  // the second field and must still fail the whole reference.
  auto short_read = ReadingHead::over_borrowed(std::span(bref).first(12));
  auto failed = Bref<PageBid>::read(short_read);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, NdbError::Kind::Io);
  EXPECT_EQ(std::get<velmor::util::TSIoError>(failed.error().payload).kind, "UnexpectedEof");
}

TEST(Crc, KnownValues) {
  // Values computed independently (zlib's CRC-32 with the register started at 0 and no final inversion).
  struct Case {
    std::string input;
    std::uint32_t crc;
  };
  // The two binary inputs state their length, because a string built from the bare literal would
  // end at the leading zero byte and test nothing but the empty input.
  const Case cases[] = {
      {"", 0x0},
      {"a", 0x3ab551ce},
      {"123456789", 0x2dfd2d88},
      {std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b", 12), 0xe9a50f0a},  // a group and a tail
      {std::string("\x00\x01\x02\x03\x04\x05\x06", 7), 0x3034d687},                      // tail bytes only
      {"The quick brown fox jumps over the lazy dog", 0xb9c60808},
  };
  for (const auto& c : cases) {
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(c.input.data()), c.input.size());
    EXPECT_EQ(compute_cyclic_redundancy_check(bytes), c.crc) << c.input;
    // The byte-at-a-time form is held to the same constants, which is what lets the tests below
    // use it as the reference for random data.
    EXPECT_EQ(compute_cyclic_redundancy_check_bytewise(bytes), c.crc) << c.input;
  }
}

TEST(Crc, EightByteStepsAgreeWithByteAtATime) {
  // The fixed seed gives the same bytes on every run, so a length that fails once fails again.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> bytes(1000);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  // Lengths 0 to 64 pair each tail of 0 to 7 bytes with zero up to seven whole groups of eight,
  // and end with eight full groups.
  for (std::size_t len = 0; len <= 64; ++len) {
    const std::span s(bytes.data(), len);
    ASSERT_EQ(compute_cyclic_redundancy_check(s), compute_cyclic_redundancy_check_bytewise(s)) << len;
  }
  EXPECT_EQ(compute_cyclic_redundancy_check(bytes), compute_cyclic_redundancy_check_bytewise(bytes));
}

// Long runs take the folding path where the processor has carry-less multiplication: every start alignment,
// every length around the 64-byte and 16-byte steps, and whole blocks.
TEST(Crc, LongRunsAgreeWithByteAtATime) {
  std::mt19937 rng(11);
  // The longest run below starts at 1 and takes 69999 bytes, so it ends exactly at the end of this
  // buffer.
  std::vector<std::uint8_t> bytes(70000);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  // Sixteen starts in a row meet each remainder of the address modulo 16, wherever the vector's
  // storage happens to begin.
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t len = 60; len <= 400; ++len) {
      const std::span s(bytes.data() + offset, len);
      // The assertion stops at the first mismatch, since one wrong step would otherwise report
      // thousands of lengths.
      ASSERT_EQ(compute_cyclic_redundancy_check(s), compute_cyclic_redundancy_check_bytewise(s)) << offset << " " << len;
    }
  }
  // 8176 is a multiple of 16, while 65535 and 69999 both leave 15 bytes after the last 16-byte
  // step. With the start at 1 the long loop runs together with both kinds of ending.
  for (const std::size_t len : {std::size_t{8176}, std::size_t{65535}, std::size_t{69999}}) {
    const std::span s(bytes.data() + 1, len);
    EXPECT_EQ(compute_cyclic_redundancy_check(s), compute_cyclic_redundancy_check_bytewise(s)) << len;
  }
}

}  // namespace
