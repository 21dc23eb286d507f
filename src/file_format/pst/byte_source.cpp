/*
 * Serves the bytes of a regular file or of a memory buffer through one positional read interface.
 * The two factories fill in either the descriptor or the buffer, and the sign of fd_ then decides
 * which branch the const methods take. read_at is built on read_some_at and turns a short count
 * into an error.
 */
#include "file_format/pst/byte_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace velmor::file_format::pst {

using util::TSIoError;

std::expected<std::shared_ptr<const ByteSource>, TSIoError> ByteSource::open_file(const std::filesystem::path& path,
                                                                               int* error_number) {
  // Without O_NONBLOCK the open of a named pipe waits for a writer (forever, when there is none); with it the
  // open returns at once and the check below refuses it. A regular file reads as before.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // errno is copied at once, since later calls may overwrite it.
    const int error = errno;
    if (error_number != nullptr) *error_number = error;
    return std::unexpected(TSIoError::from_errno(error));
  }
  std::shared_ptr<ByteSource> source(new ByteSource());
  // From here the source owns the descriptor, so the early returns below close it through the
  // destructor.
  source->fd_ = fd;
  struct stat status {};
  if (::fstat(fd, &status) < 0) {
    const int error = errno;
    if (error_number != nullptr) *error_number = error;
    return std::unexpected(TSIoError::from_errno(error));
  }
  // A folder, pipe, socket or device has no fixed bytes to read: only a regular file is a source.
  if (!S_ISREG(status.st_mode)) {
    const int error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    if (error_number != nullptr) *error_number = error;
    return std::unexpected(S_ISDIR(status.st_mode) ? TSIoError::from_errno(EISDIR)
                                                   : TSIoError::invalid_input("not a regular file"));
  }
  source->size_ = static_cast<std::uint64_t>(status.st_size);
  return source;
}

std::shared_ptr<const ByteSource> ByteSource::over_memory(std::vector<std::uint8_t> bytes) {
  std::shared_ptr<ByteSource> source(new ByteSource());
  // The size is taken before the move, which leaves `bytes` empty.
  source->size_ = bytes.size();
  source->memory_ = std::move(bytes);
  return source;
}

ByteSource::~ByteSource() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::uint64_t, TSIoError> ByteSource::current_size() const {
  if (is_memory()) return size_;
  struct stat status {};
  if (::fstat(fd_, &status) < 0) return std::unexpected(TSIoError::from_errno(errno));
  return static_cast<std::uint64_t>(status.st_size);
}

std::expected<std::size_t, TSIoError> ByteSource::read_some_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (is_memory()) {
    if (offset >= size_) return 0;
    // The check above keeps size_ - offset from wrapping around. With size_ 10, offset 8 and room
    // for 4 bytes, take is 2.
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
    if (take > 0) std::memcpy(out.data(), memory_.data() + offset, take);
    return take;
  }
  // off_t is signed, so a larger offset could turn negative in the cast below.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return std::unexpected(TSIoError::from_errno(EINVAL));
  std::size_t done = 0;
  while (done < out.size()) {
    // pread may deliver fewer bytes than asked, so each pass asks for the rest, at offset + done.
    const ssize_t got = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got > 0) {
      done += static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0) break;
    if (errno == EINTR) continue;
    return std::unexpected(TSIoError::from_errno(errno));
  }
  return done;
}

std::expected<void, TSIoError> ByteSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  auto got = read_some_at(offset, out);
  if (!got) return std::unexpected(std::move(got.error()));
  // On this error `out` may already hold the bytes that were read.
  if (*got < out.size()) return std::unexpected(TSIoError::unexpected_eof());
  return {};
}

}  // namespace velmor::file_format::pst
