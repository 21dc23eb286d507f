// The bytes of one PST: a file opened once, read with positional reads, or bytes held in memory.
//
// A source keeps no position: every read names its offset, so one source serves any number of reading heads
// and threads at once. A file source holds its descriptor until it is destroyed; the file stays readable
// through it when it is renamed or deleted afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "util/ts_io_error.hpp"

namespace velmor::file_format::pst {

class ByteSource {
 public:
  // Opens a regular file for reading only; other programs may keep reading, writing or deleting it. Anything
  // else (a folder, named pipe, socket or device) is refused without waiting. On a failure `error_number`,
  // when given, receives the errno value (EISDIR for a folder, EINVAL for any other file that is not regular).
  static std::expected<std::shared_ptr<const ByteSource>, util::TSIoError> open_file(
      const std::filesystem::path& path, int* error_number = nullptr);
  // A source that owns these bytes.
  static std::shared_ptr<const ByteSource> over_memory(std::vector<std::uint8_t> bytes);

  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  ~ByteSource();

  bool is_memory() const { return fd_ < 0; }
  // The bytes in memory (empty for a file source).
  std::span<const std::uint8_t> memory() const { return memory_; }
  // The size when the source was opened.
  std::uint64_t size() const { return size_; }
  // A file's size now (it may have changed since it was opened); a memory source's size.
  std::expected<std::uint64_t, util::TSIoError> current_size() const;

  // Up to out.size() bytes from `offset`; fewer only at the end of the data (0 past it).
  std::expected<std::size_t, util::TSIoError> read_some_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // Exactly out.size() bytes from `offset`, or UnexpectedEof ("failed to fill whole buffer").
  std::expected<void, util::TSIoError> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

 private:
  ByteSource() = default;

  int fd_ = -1;
  std::vector<std::uint8_t> memory_;
  std::uint64_t size_ = 0;
};

}  // namespace velmor::file_format::pst
