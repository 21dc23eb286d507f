// Byte heads: buffered little-endian reading over files and memory, and in-place patching of written bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "file_format/pst/reading_head.hpp"
#include "file_format/pst/writing_head.hpp"
#include "samples.hpp"

namespace {

using velmor::file_format::pst::ByteSource;
using velmor::file_format::pst::ReadingHead;
using velmor::file_format::pst::WritingHead;

// Exercises reading heads over borrowed memory, owned memory and files, and a writing head over a
// caller's vector. The read tests lay down a known byte pattern, open a head on it directly or
// through a temporary file, and check values, positions and error kinds, so file buffering must
// stay invisible in the results. A head moves forward with each read, which makes the order of
// calls inside a test part of what is tested. The writing test looks at the vector itself after
// appends and patches.
std::vector<std::uint8_t> counting_bytes(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  // The value wraps modulo 256: index 36 gives 255 and index 37 gives 262, stored as 6. As 7 is
  // odd, 256 successive bytes all differ, so a position that is off by a few bytes shows up as a
  // wrong value.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

// Owns a file on disk for its own scope. The process id separates test processes running side by
// side, and the counter separates instances within one process.
struct TempFile {
  std::filesystem::path path;
  explicit TempFile(const std::vector<std::uint8_t>& bytes) {
    path = std::filesystem::temp_directory_path() /
           ("velmor-byte-heads-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // The stream is local to the constructor, so it is flushed and closed before a test can open
    // the path; a head then sees the complete contents.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ~TempFile() { std::filesystem::remove(path); }
  static inline int counter = 0;
};

TEST(ReadingHead, LittleEndianValuesAndEndOfData) {
  const std::vector<std::uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B};
  auto head = ReadingHead::over_borrowed(bytes);
  // The lowest address holds the least significant byte, so 01 02 reads as 0x0201. The next read
  // goes on at offset 2, takes 03 to 0A and leaves only 0B.
  EXPECT_EQ(head.next_little_endian_2bytes().value(), 0x0201);
  EXPECT_EQ(head.next_little_endian_8bytes().value(), 0x0A09080706050403ull);
  // One byte left: a 4-byte read fails at the end of the data.
  auto v = head.next_little_endian_4bytes();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind, "UnexpectedEof");
  EXPECT_EQ(v.error().message, "failed to fill whole buffer");
  // An empty vector needs no byte, even from an exhausted source.
  auto empty = head.next_byte_vector(0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(ReadingHead, ThreeByteSourceFailsFourByteRead) {
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  // Runs the same short read over owned memory and over a file, because both must report the end
  // of data with the same kind.
  for (bool from_file : {false, true}) {
    TempFile file(bytes);
    auto head = from_file ? ReadingHead::open_file(file.path).value() : ReadingHead::over_owned(bytes);
    auto v = head.next_little_endian_4bytes();
    ASSERT_FALSE(v) << from_file;
    EXPECT_EQ(v.error().kind, "UnexpectedEof");
  }
}

TEST(ReadingHead, HugeVectorRequestFailsWithoutReservingIt) {
  const auto bytes = counting_bytes(100);
  TempFile file(bytes);
  auto head = ReadingHead::open_file(file.path).value();
  // The length has to be met with an error value once the 100 bytes run out. Allocating the full
  // 2^40 bytes first could throw instead of returning.
  auto v = head.next_byte_vector(std::size_t{1} << 40);  // a terabyte, read from a damaged length field
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind, "UnexpectedEof");
  auto mem = ReadingHead::over_borrowed(bytes);
  EXPECT_FALSE(mem.next_byte_vector(std::size_t{1} << 40));
  // The count is in elements of two bytes, so this asks for 2^41 bytes.
  EXPECT_FALSE(mem.next_little_endian_2bytes_vector(std::size_t{1} << 40));
}

TEST(ReadingHead, SeekingFromStartPastTheEndThenReadingFails) {
  const auto bytes = counting_bytes(16);
  auto head = ReadingHead::over_borrowed(bytes);
  // Moving past the end is allowed; only the read that follows fails. The later seek to 15 shows
  // that the failure does not leave the head stuck.
  ASSERT_TRUE(head.seek_from_start(1000));
  auto b = head.next_byte();
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind, "UnexpectedEof");
  ASSERT_TRUE(head.seek_from_start(15));
  EXPECT_EQ(head.next_byte().value(), bytes[15]);
}

TEST(ReadingHead, MemorySeeksBeforeStartOrPastRangeAreInvalidInput) {
  const auto bytes = counting_bytes(16);
  auto head = ReadingHead::over_borrowed(bytes);
  ASSERT_TRUE(head.skip(4));
  // Both targets are position -1: 4 - 5 from the current position, and 16 - 17 from the end.
  for (auto r : {head.seek_relative(-5), head.seek_from_end(-17)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, "InvalidInput");
    EXPECT_EQ(r.error().message, "invalid seek to a negative or overflowing position");
  }
  // Lands on 0 only if the two refused seeks left the position at 4.
  EXPECT_TRUE(head.seek_relative(-4));
  EXPECT_EQ(head.next_byte().value(), bytes[0]);
  EXPECT_TRUE(head.seek_from_end(-1));
  EXPECT_EQ(head.next_byte().value(), bytes[15]);
}

TEST(ReadingHead, RelativeSeekCountsFromTheLogicalPosition) {
  // After 10 bytes of a large file, 8182 bytes are still buffered; a relative seek must not count them.
  const auto bytes = counting_bytes(3 * 8192 + 5);
  TempFile file(bytes);
  auto head = ReadingHead::open_file(file.path).value();
  ASSERT_TRUE(head.skip(10));
  // Counting from the end of the 8192 buffered bytes would land on 8292, where the pattern holds
  // another value than at 110.
  ASSERT_TRUE(head.seek_relative(100));
  EXPECT_EQ(head.next_byte().value(), bytes[110]);
  // The one-byte read moved the head to 111, so -11 leads to 100.
  ASSERT_TRUE(head.seek_relative(-11));
  EXPECT_EQ(head.next_byte().value(), bytes[100]);
}

TEST(ReadingHead, FileHeadsSharingOneSourceKeepTheirOwnPositions) {
  const auto bytes = counting_bytes(3 * 8192 + 5);
  TempFile file(bytes);
  const auto source = ByteSource::open_file(file.path).value();
  auto a = ReadingHead::over_source(source);
  auto b = ReadingHead::over_source(source);
  // Moving one head far into the shared source must not disturb the other, which still starts at
  // byte 0.
  ASSERT_TRUE(a.seek_from_start(9000));
  EXPECT_EQ(b.next_byte().value(), bytes[0]);
  EXPECT_EQ(a.next_byte().value(), bytes[9000]);
  ASSERT_TRUE(a.seek_from_start(8999));  // back inside the buffered bytes
  EXPECT_EQ(a.next_byte().value(), bytes[8999]);
  EXPECT_EQ(b.next_byte().value(), bytes[1]);
  // Before the start is refused (as the operating system refuses it), whatever the buffer holds.
  EXPECT_FALSE(b.seek_relative(-3));
  // The size is made signed before it is negated, since negating an unsigned size would wrap to a
  // huge positive number. The target is one byte before the start; the next seek, one byte less,
  // is accepted.
  EXPECT_FALSE(b.seek_from_end(-static_cast<std::int64_t>(bytes.size()) - 1));
  ASSERT_TRUE(b.seek_from_end(-static_cast<std::int64_t>(bytes.size())));
  EXPECT_EQ(b.next_byte().value(), bytes[0]);
  // A positional read past the end is short; the source's size is the file's.
  std::vector<std::uint8_t> tail(10);
  // Ten bytes are wanted and four remain: read_some_at succeeds with 4, while read_at needs the
  // whole span filled and fails.
  EXPECT_EQ(source->read_some_at(bytes.size() - 4, tail).value(), 4u);
  EXPECT_EQ(source->read_at(bytes.size() - 4, tail).error().kind, "UnexpectedEof");
  EXPECT_EQ(source->size(), bytes.size());
}

TEST(ReadingHead, FileAndMemoryHeadsReadTheSameValuesAcrossBufferBoundaries) {
  const auto bytes = counting_bytes(3 * 8192 + 7);
  TempFile file(bytes);
  auto from_file = ReadingHead::open_file(file.path).value();
  auto from_memory = ReadingHead::over_borrowed(bytes);
  // Values that straddle the 8192-byte buffer boundary come out whole.
  ASSERT_TRUE(from_file.seek_from_start(8189));
  ASSERT_TRUE(from_memory.seek_from_start(8189));
  EXPECT_EQ(from_file.next_little_endian_8bytes().value(), from_memory.next_little_endian_8bytes().value());
  EXPECT_EQ(from_file.next_byte_vector(9000).value(), from_memory.next_byte_vector(9000).value());
  EXPECT_EQ(from_file.next_little_endian_2bytes_vector(5).value(),
            from_memory.next_little_endian_2bytes_vector(5).value());
  ASSERT_TRUE(from_file.seek_from_end(-3));
  EXPECT_EQ(from_file.next_byte_vector(3).value(), std::vector<std::uint8_t>(bytes.end() - 3, bytes.end()));
}

TEST(ReadingHead, MissingFileIsNotFound) {
  auto head = ReadingHead::open_file("/nonexistent/velmor/none.pst");
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().kind, "NotFound");
}

TEST(WritingHead, LittleEndianAppendsAndPatchesThatNeverGrowTheVector) {
  std::vector<std::uint8_t> bytes;
  // The head works directly on this vector, so the test can inspect the bytes between calls
  // without a flush.
  WritingHead w(bytes);
  w.next_byte(0xAA);
  w.next_little_endian_2bytes(0x0102);
  w.next_little_endian_4bytes(0x03040506);
  w.next_little_endian_8bytes(0x0708090A0B0C0D0Eull);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0xAA, 0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x0E, 0x0D, 0x0C, 0x0B,
                                             0x0A, 0x09, 0x08, 0x07}));
  const auto len = bytes.size();
  w.write_little_endian_4bytes_at(len - 2, 0x11223344);  // straddles the end: only two bytes written
  EXPECT_EQ(bytes.size(), len);
  // 0x11223344 is laid out as 44 33 22 11; offsets 13 and 14 take the first two bytes, and the
  // rest is dropped.
  EXPECT_EQ(bytes[len - 2], 0x44);
  EXPECT_EQ(bytes[len - 1], 0x33);
  const auto before = bytes;
  w.write_little_endian_4bytes_at(len, 0xFFFFFFFF);  // at the end: nothing
  w.write_little_endian_4bytes_at(len + 100, 0xFFFFFFFF);
  EXPECT_EQ(bytes, before);
}

}  // namespace
