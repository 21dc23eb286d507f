// Little-endian reading over a seekable byte source: a PST file opened read-only, or bytes in memory.
//
// Every PST structure is parsed through a ReadingHead. A file head reads its ByteSource through an 8192-byte
// buffer (one positional read per 8192 bytes consumed), keeping its position to itself, so that any number of
// heads can share one opened file; a memory head reads its bytes in place. Both behave as a
// byte-at-a-time reader would: the same values, the same consumed positions and the same errors. At the end
// of the data every read fails with kind UnexpectedEof, "failed to fill whole buffer".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "file_format/pst/byte_source.hpp"
#include "util/ts_io_error.hpp"

namespace velmor::file_format::pst {

using util::TSIoError;

template <class T>
using IoResult = std::expected<T, TSIoError>;

inline constexpr std::size_t kReadingHeadBufferSize = 8192;

class ReadingHead {
 public:
  // Opens a file for reading only; other programs may keep reading, writing or deleting it.
  static IoResult<ReadingHead> open_file(const std::filesystem::path& path);
  // A head over a source shared with others (a memory source is read in place).
  static ReadingHead over_source(std::shared_ptr<const ByteSource> source);
  // A head over bytes the caller keeps alive for as long as the head is used.
  static ReadingHead over_borrowed(std::span<const std::uint8_t> bytes);
  // A head that owns its bytes.
  static ReadingHead over_owned(std::vector<std::uint8_t> bytes);

  ReadingHead(ReadingHead&& other) noexcept;
  ReadingHead& operator=(ReadingHead&& other) noexcept;
  ReadingHead(const ReadingHead&) = delete;
  ReadingHead& operator=(const ReadingHead&) = delete;
  ~ReadingHead();

  IoResult<std::uint8_t> next_byte();

  // The total size of the source in bytes (a file's current size), whatever the position.
  IoResult<std::uint64_t> source_size() const;

  // Seeks; the buffer is emptied. A relative seek counts from the logical position (what was consumed).
  IoResult<void> seek_from_start(std::uint64_t position);
  IoResult<void> seek_from_end(std::int64_t offset);
  IoResult<void> seek_relative(std::int64_t offset);

  // Exactly n bytes. The vector grows as bytes arrive: a huge n over a short source fails at the end of the
  // data without reserving n bytes first.
  IoResult<std::vector<std::uint8_t>> next_byte_vector(std::size_t n);
  // Fills `out` completely, or fails (the bytes taken so far are consumed).
  IoResult<void> next_bytes_into(std::span<std::uint8_t> out);

  IoResult<std::uint16_t> next_little_endian_2bytes();
  IoResult<std::uint32_t> next_little_endian_4bytes();
  IoResult<std::uint64_t> next_little_endian_8bytes();
  IoResult<std::vector<std::uint16_t>> next_little_endian_2bytes_vector(std::size_t n);

  // Skips n bytes by reading them (so that a short source fails as a read would).
  IoResult<void> skip(std::size_t n);

 private:
  ReadingHead() = default;
  const std::uint8_t* memory_data() const { return owned_.empty() ? borrowed_ : owned_.data(); }
  // File heads: refills the buffer; 0 bytes delivered means the end of the data.
  IoResult<void> refill();
  template <class T>
  IoResult<T> next_little_endian();

  // File source: the next refill reads from file_position_.
  std::shared_ptr<const ByteSource> source_;
  std::uint64_t file_position_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t filled_ = 0;
  std::size_t position_in_buffer_ = 0;

  // Memory source
  bool is_memory_ = false;
  std::vector<std::uint8_t> owned_;
  const std::uint8_t* borrowed_ = nullptr;
  std::uint64_t memory_size_ = 0;
  std::uint64_t memory_position_ = 0;
};

}  // namespace velmor::file_format::pst
