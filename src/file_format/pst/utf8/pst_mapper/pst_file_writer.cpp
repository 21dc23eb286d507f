/*
 * Gathers writes at absolute file offsets into large pwrite calls. write_at collects adjoining
 * bytes in buffer_, flush hands them to send, and send loops until the kernel has taken them all.
 * A byte joins the buffer only if it lands at buffer_offset_ plus buffer_.size(). A caller that
 * must learn of a failed last write has to call flush itself, since the destructor drops the
 * result.
 */
#include "file_format/pst/utf8/pst_mapper/pst_file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "util/try.hpp"

namespace velmor::file_format::pst::utf8::pst_mapper {

namespace {

PstMapperError io_error_from_errno(int error_number) {
  return PstMapperError::io(util::TSIoError::from_errno(error_number));
}

}  // namespace

PstFileWriter::PstFileWriter(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }

PstMapperResult<PstFileWriter> PstFileWriter::create_new(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(io_error_from_errno(errno));
  return PstFileWriter(fd);
}

PstMapperResult<PstFileWriter> PstFileWriter::create_or_truncate(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(io_error_from_errno(errno));
  return PstFileWriter(fd);
}

// Leaves -1 in the source's fd_, which makes its destructor return early, so the descriptor is
// closed once.
PstFileWriter::PstFileWriter(PstFileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      buffer_offset_(other.buffer_offset_),
      repositionings_(other.repositionings_) {
  other.buffer_.clear();
}

PstFileWriter& PstFileWriter::operator=(PstFileWriter&& other) noexcept {
  if (this != &other) {
    // Bytes still pending belong to the old file, so they go out before its descriptor is closed
    // and replaced.
    if (fd_ >= 0) {
      (void)flush();
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    other.buffer_.clear();
    buffer_offset_ = other.buffer_offset_;
    repositionings_ = other.repositionings_;
  }
  return *this;
}

PstFileWriter::~PstFileWriter() {
  if (fd_ < 0) return;
  (void)flush();
  ::close(fd_);
}

PstMapperResult<void> PstFileWriter::send(const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error_from_errno(errno));
    }
    if (n == 0) return std::unexpected(io_error_from_errno(EIO));
    // pwrite may take less than asked: if it takes 60 of 100 bytes at offset 500, 40 remain for
    // offset 560.
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

PstMapperResult<void> PstFileWriter::flush() {
  if (buffer_.empty()) return {};
  auto sent = send(buffer_.data(), buffer_.size(), buffer_offset_);
  // Runs even when send failed, so a later flush does not repeat these bytes.
  buffer_offset_ += buffer_.size();
  buffer_.clear();
  return sent;
}

PstMapperResult<void> PstFileWriter::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  if (!buffer_.empty() && offset != buffer_offset_ + buffer_.size()) {
    ++repositionings_;
    VELMOR_TRY_VOID(flush());
  }
  if (buffer_.empty()) buffer_offset_ = offset;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (buffer_.empty() && bytes.size() - pos >= kBufferSize) {
      VELMOR_TRY_VOID(send(bytes.data() + pos, bytes.size() - pos, offset + pos));
      buffer_offset_ = offset + bytes.size();
      return {};
    }
    // With 1,000,000 bytes buffered and 100,000 arriving, 48,576 fill the buffer, flush empties it
    // and moves buffer_offset_ on, and the other 51,424 start the next one.
    const std::size_t n = std::min(kBufferSize - buffer_.size(), bytes.size() - pos);
    buffer_.insert(buffer_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                   bytes.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
    if (buffer_.size() == kBufferSize) VELMOR_TRY_VOID(flush());
  }
  return {};
}

}  // namespace velmor::file_format::pst::utf8::pst_mapper
