// The file a new PST is written to, behind one write buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "file_format/pst/utf8/pst_mapper/pst_mapper_error.hpp"

namespace velmor::file_format::pst::utf8::pst_mapper {

// The destination file behind one write buffer. Bytes written right after the previous ones join the
// buffer; a write elsewhere first sends the buffer out. Writes go to their absolute offsets (pwrite), so
// there is no file position to move. Dropping the writer sends out what it still holds, ignoring a failure
// then, and closes the file.
class PstFileWriter {
 public:
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

  // Creates the file; it must not exist yet (an existing file is left untouched, kind AlreadyExists).
  static PstMapperResult<PstFileWriter> create_new(const std::filesystem::path& path);
  // Creates the file or empties an existing one.
  static PstMapperResult<PstFileWriter> create_or_truncate(const std::filesystem::path& path);

  PstFileWriter(PstFileWriter&& other) noexcept;
  PstFileWriter& operator=(PstFileWriter&& other) noexcept;
  PstFileWriter(const PstFileWriter&) = delete;
  PstFileWriter& operator=(const PstFileWriter&) = delete;
  ~PstFileWriter();

  PstMapperResult<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  PstMapperResult<void> flush();
  // How often the buffer was sent out because a write did not follow the previous one.
  std::uint64_t repositionings() const { return repositionings_; }

 private:
  explicit PstFileWriter(int fd);
  PstMapperResult<void> send(const std::uint8_t* data, std::size_t size, std::uint64_t offset);

  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t buffer_offset_ = 0;  // the file offset of buffer_[0]
  std::uint64_t repositionings_ = 0;
};

}  // namespace velmor::file_format::pst::utf8::pst_mapper
