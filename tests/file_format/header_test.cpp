// The PST header: validation order, the samples' verdicts, and write -> read.
#include <gtest/gtest.h>

#include <fstream>

#include "api/error_json.hpp"
#include "file_format/pst/utf8/ndb/algorithm.hpp"
#include "file_format/pst/utf8/ndb/header.hpp"
#include "refused_samples.hpp"
#include "samples.hpp"

namespace {

using namespace velmor::file_format::pst;
using namespace velmor::file_format::pst::utf8::ndb;
using velmor::api::to_json;
using velmor::test::expected_facts;
using velmor::test::read_file_bytes;
using velmor::test::sample_path;
using K = NdbError::Kind;

// Checks how a PST header is parsed, refused and written back. Bytes from a sample, often edited,
// go through a borrowed reading head into Header::read, and the outcome is compared with recorded
// facts or an expected error kind. An edit inside a checksummed range makes the stored CRCs stale,
// so tests aimed at a field's own check must call fix_crcs after editing and before reading. The
// writing tests send a header through write and read again, comparing both the parsed values and
// the raw bytes.
NdbResult<Header> read_header_bytes(const std::vector<std::uint8_t>& bytes) {
  auto head = ReadingHead::over_borrowed(bytes);
  return Header::read(head);
}

// Returns fewer than n bytes for a shorter sample. The default has to cover kHeaderSize, because
// the round-trip test indexes the result up to that size.
std::vector<std::uint8_t> first_bytes(const std::string& sample, std::size_t n = 564) {
  auto all = read_file_bytes(sample_path(sample));
  all.resize(std::min(all.size(), n));
  return {all.begin(), all.end()};
}

// Recomputes both header CRCs after a test edited the header bytes.
void fix_crcs(std::vector<std::uint8_t>& bytes) {
  // Needs at least 528 bytes. The partial CRC covers offsets 8 to 478 and the full one 8 to 523;
  // the CRC fields at 4 and 524 lie outside both ranges, so storing one never changes the other.
  std::vector<std::uint8_t> scratch = bytes;
  const std::span<const std::uint8_t> all(scratch);
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(4, compute_cyclic_redundancy_check(all.subspan(8, 471)));
  put(524, compute_cyclic_redundancy_check(all.subspan(8, 516)));
}

TEST(Header, SamplesReadAsTheirFactsSay) {
  struct Case {
    std::string file;
    std::optional<K> error;  // nullopt: the header reads
  };
  std::vector<Case> cases;
  for (const auto& name : velmor::test::readable_samples()) cases.push_back({name, std::nullopt});
  for (const auto& refused : velmor::test::refused_samples()) cases.push_back({refused.file, refused.header_error});

  for (const auto& c : cases) {
    auto head = ReadingHead::open_file(sample_path(c.file)).value();
    auto header = Header::read(head);
    if (!c.error) {
      ASSERT_TRUE(header) << c.file << ": " << to_json(header.error()).dump();
      // Takes a copy of the JSON value, which stays valid even if expected_facts returns a
      // temporary.
      const auto facts = expected_facts(c.file)["header"];
      EXPECT_EQ(header->root.ib_file_eof.value, facts["ibFileEof"].get<std::uint64_t>()) << c.file;
      EXPECT_EQ(static_cast<int>(header->root.f_amap_valid), facts["fAMapValid"].get<int>()) << c.file;
      EXPECT_EQ(header->b_crypt_method.to_byte(), facts["crypt_method"].get<int>()) << c.file;
    } else {
      ASSERT_FALSE(header) << c.file;
      EXPECT_EQ(header.error().kind, *c.error) << c.file << ": " << to_json(header.error()).dump();
    }
  }
}

TEST(Header, ShortFileIsAnIoErrorBeforeAnyCheck) {
  // Only the magic is right; the zeros at 8 and 9 would fail the client check. Getting Io shows
  // that running out of bytes is reported ahead of the field checks.
  std::vector<std::uint8_t> bytes(100, 0);
  bytes[0] = '!', bytes[1] = 'B', bytes[2] = 'D', bytes[3] = 'N';
  auto header = read_header_bytes(bytes);
  ASSERT_FALSE(header);
  // Must hold before the payload is taken out, as std::get throws when the variant holds another
  // type.
  ASSERT_EQ(header.error().kind, K::Io);
  EXPECT_EQ(std::get<velmor::util::TSIoError>(header.error().payload).kind, "UnexpectedEof");
  EXPECT_FALSE(read_header_bytes({}));
}

TEST(Header, ChecksRunInTheirFixedOrder) {
  const auto good = first_bytes("pstsdk-sample1.pst");
  // The unedited bytes must read, or a refusal below could have a cause other than the edit.
  ASSERT_TRUE(read_header_bytes(good));
  struct Case {
    std::string what;
    std::vector<std::pair<std::size_t, std::uint8_t>> edits;
    // False leaves the stored CRCs as they were, so the edit is judged by the CRC checks alone.
    bool recompute_crcs;
    std::optional<K> expected;
  };
  // Rows with two bad fields fix the order: the error must name the one checked first. Offset 300
  // lies in both CRC ranges, yet the partial CRC is reported, so it is compared before the full
  // one. Offset 518 lies only in the full range, and 540 in neither, so that change is accepted.
  const Case cases[] = {
      {"fAMapValid 3 and a bad dwMagic", {{248, 3}, {0, 'X'}}, true, K::HeaderBadFAMapValid},
      {"bad dwMagic", {{0, 'X'}}, true, K::HeaderBadDwMagicValue},
      {"bad wMagicClient and bSentinel", {{9, 'O'}, {512, 0}}, true, K::HeaderBadWMagicClient},
      {"wVer 22", {{10, 22}}, true, K::HeaderBadWVer},
      {"wVer 14 (ANSI)", {{10, 14}}, true, K::HeaderBadWVer},
      {"wVer 24", {{10, 24}}, true, std::nullopt},
      {"wVer 36", {{10, 36}}, true, std::nullopt},
      {"bPlatformCreate", {{14, 2}}, true, K::HeaderBadBPlatformCreate},
      {"bPlatformAccess", {{15, 0}}, true, K::HeaderBadBPlatformAccess},
      {"bSentinel", {{512, 0x81}}, true, K::HeaderBadBSentinel},
      {"rgbFM changed", {{300, 0x12}}, false, K::HeaderBadDwCrcPartial},
      {"bidNextB changed", {{518, 0x12}}, false, K::HeaderBadDwCrcFull},
      {"rgbReserved3 changed", {{540, 0x12}}, false, std::nullopt},
      {"bCryptMethod cyclic", {{513, 0x02}}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto bytes = good;
    for (auto [at, value] : c.edits) bytes[at] = value;
    if (c.recompute_crcs) fix_crcs(bytes);
    auto header = read_header_bytes(bytes);
    if (c.expected) {
      ASSERT_FALSE(header) << c.what;
      EXPECT_EQ(header.error().kind, *c.expected) << c.what;
    } else {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a header that was read.
      EXPECT_TRUE(header) << c.what << ": " << to_json(header.error()).dump();
    }
  }
}

TEST(Header, CryptMethodBytesRoundTrip) {
  // Values without a named method, such as 0x07, must keep their raw byte so that writing restores
  // it.
  for (std::uint8_t b : {0x00, 0x01, 0x02, 0x10, 0x07, 0xFF}) {
    const auto method = HeaderBCryptMethod::from_byte(b);
    EXPECT_EQ(method.to_byte(), b);
  }
  EXPECT_EQ(HeaderBCryptMethod::from_byte(0x02).tag, HeaderBCryptMethod::Tag::Cyclic);
  EXPECT_EQ(HeaderBCryptMethod::from_byte(0x07).tag, HeaderBCryptMethod::Tag::Unknown);
}

// The writer sets these ranges to fixed values whatever the source held (CRCs follow from them).
bool writer_fixes(std::size_t offset) {
  // Ranges are half open: 248 is still compared with the source, while 249 to 511 are excused.
  // Offsets 512 and 513 fall between two ranges and are compared as well.
  const std::pair<std::size_t, std::size_t> fixed[] = {
      {4, 8},     {12, 14},   {16, 32},   {172, 184}, {208, 216},
      {249, 512}, {514, 516}, {524, 564},
  };
  for (auto [lo, hi] : fixed)
    if (offset >= lo && offset < hi) return true;
  return false;
}

TEST(Header, WriteThenReadKeepsEveryKeptField) {
  for (const auto& name : velmor::test::readable_samples()) {
    const auto original = first_bytes(name);
    auto header = read_header_bytes(original).value();
    std::vector<std::uint8_t> written;
    header.write(written);
    ASSERT_EQ(written.size(), kHeaderSize);
    auto again = read_header_bytes(written);
    ASSERT_TRUE(again) << name;
    EXPECT_EQ(*again, header) << name;
    // Comparing parsed headers cannot reveal a field that the reader drops, since both sides would
    // lack it. Comparing with the original bytes does.
    for (std::size_t i = 0; i < kHeaderSize; ++i)
      EXPECT_TRUE(original[i] == written[i] || writer_fixes(i)) << name << " differs at " << i;
  }
}

TEST(Header, WrittenHeaderHasFixedValues) {
  Header header;
  header.bid_next_p = PageBid{0x1234};
  header.bid_next_b = BlockBid{0x5678};
  header.dw_unique = 42;
  header.rgnid[0] = 0x400;
  header.root.f_amap_valid = AMapValidity::ValidAmap2;
  header.b_crypt_method = HeaderBCryptMethod::from_byte(0x07);
  std::vector<std::uint8_t> bytes;
  header.write(bytes);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "!BDN");
  EXPECT_EQ(bytes[8], 'S');
  EXPECT_EQ(bytes[9], 'M');
  EXPECT_EQ(bytes[10], 23);
  EXPECT_EQ(bytes[12], 19);
  EXPECT_EQ(bytes[256], 0xFF);
  EXPECT_EQ(bytes[511], 0xFF);
  EXPECT_EQ(bytes[512], 0x80);
  EXPECT_EQ(bytes[513], 0x07);
  // Also proves the written CRCs, because reading refuses a header whose CRCs do not match.
  EXPECT_EQ(read_header_bytes(bytes).value(), header);
}

}  // namespace
