// Small builders for node database tests: pages and blocks laid out in memory, temporary files.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "file_format/pst/utf8/ndb/block.hpp"
#include "file_format/pst/utf8/ndb/page.hpp"

namespace velmor::test::ndb_fixture {

using namespace velmor::file_format::pst;
using namespace velmor::file_format::pst::utf8::ndb;

// A failed write is recorded as a non-fatal test failure and whatever reached the vector is still
// returned, so a caller goes on with bytes that may be short.
inline std::vector<std::uint8_t> page_bytes(const Page& page) {
  std::vector<std::uint8_t> out;
  EXPECT_TRUE(page.write(out).has_value());
  return out;
}

inline std::vector<std::uint8_t> block_bytes(const Block& block) {
  std::vector<std::uint8_t> out;
  EXPECT_TRUE(block.write(out).has_value());
  return out;
}

// Blocks written one after another from offset 0, with the block map that finds them.
struct BlockImage {
  std::vector<std::uint8_t> bytes;
  BlockBTree map;

  BlockBid add(BlockPayload payload, std::uint64_t bid) {
    // The block is built with the offset it is about to have, the current end of the image. If the
    // first block is written as 64 bytes, it gets offset 0 and the next one gets 64. Appending
    // before this line would make the offset in the map point past the block.
    Block block{std::move(payload), BlockBid{bid}, ByteIndex{bytes.size()}};
    const auto written = block_bytes(block);
    // The size is asked from the block because the payload argument has been moved from by now. It
    // must fit in 16 bits, the width of the map's size field. Adding a bid twice replaces its map
    // entry, while the earlier bytes stay in the image.
    map[BlockBid{bid}] = {{BlockBid{bid}, ByteIndex{bytes.size()}}, static_cast<std::uint16_t>(block.payload.size()), 1};
    bytes.insert(bytes.end(), written.begin(), written.end());
    return BlockBid{bid};
  }
  BlockBid data(std::vector<std::uint8_t> content, std::uint64_t bid) {
    return add(BlockPayload{BlockPayload::Data{std::move(content)}}, bid);
  }
  // The child ids are stored as given and need not exist in the map, so a test can build a tree
  // with a missing or repeated child. The total length stays 0 unless the test passes one.
  BlockBid xblock(std::vector<BlockBid> bids, std::uint64_t bid, std::uint32_t lcb_total = 0) {
    return add(BlockPayload{BlockPayload::XBlock{lcb_total, std::move(bids)}}, bid);
  }
  BlockBid xxblock(std::vector<BlockBid> bids, std::uint64_t bid) {
    return add(BlockPayload{BlockPayload::XXBlock{0, std::move(bids)}}, bid);
  }
  // Take the reader after the last add, because a later insert can move the vector's storage, and
  // keep this value alive for as long as the reader is in use.
  ReadingHead reader() const { return ReadingHead::over_borrowed(bytes); }
};

// A file under the system's temporary folder, removed when the value goes.
class TempFile {
 public:
  explicit TempFile(const std::vector<std::uint8_t>& bytes) {
    // One counter serves every TempFile of the process, and the process id in the name keeps test
    // programs that run at the same time apart.
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("velmor-ndb-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".pst");
    // The stream is local to the constructor, so it is flushed and closed before a test can open
    // the path.
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ~TempFile() {
    // The overload that takes an error code does not throw when the file cannot be removed, which
    // matters inside a destructor.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  // A copy would hold the same path, and whichever value went first would remove the file under
  // the other.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> as_bytes(const std::vector<unsigned char>& v) { return {v.begin(), v.end()}; }

}  // namespace velmor::test::ndb_fixture
