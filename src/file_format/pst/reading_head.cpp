/*
 * Delivers bytes and little-endian integers in sequence from one of two backings, told apart by
 * is_memory_. A memory head moves memory_position_ over bytes in place; a file head consumes
 * buffer_ through position_in_buffer_ and calls refill once it runs out. file_position_ is the
 * source offset just past the buffered bytes, so the logical position is file_position_ minus the
 * bytes still unread. Seeks read no data, so a position past the end shows up only at the next
 * read that needs a byte.
 */
#include "file_format/pst/reading_head.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace velmor::file_format::pst {

namespace {
TSIoError bad_memory_seek() {
  return TSIoError::invalid_input("invalid seek to a negative or overflowing position");
}
}  // namespace

IoResult<ReadingHead> ReadingHead::open_file(const std::filesystem::path& path) {
  auto source = ByteSource::open_file(path);
  if (!source) return std::unexpected(std::move(source.error()));
  return over_source(std::move(*source));
}

ReadingHead ReadingHead::over_source(std::shared_ptr<const ByteSource> source) {
  ReadingHead head;
  if (source->is_memory()) {
    head.is_memory_ = true;
    head.borrowed_ = source->memory().data();
    head.memory_size_ = source->memory().size();
  } else {
    head.buffer_ = std::make_unique<std::uint8_t[]>(kReadingHeadBufferSize);
  }
  // Moved last, because the branch above still reads through `source`. A memory head keeps the
  // source as well, since borrowed_ points at that source's bytes.
  head.source_ = std::move(source);
  return head;
}

ReadingHead ReadingHead::over_borrowed(std::span<const std::uint8_t> bytes) {
  ReadingHead head;
  head.is_memory_ = true;
  head.borrowed_ = bytes.data();
  head.memory_size_ = bytes.size();
  return head;
}

ReadingHead ReadingHead::over_owned(std::vector<std::uint8_t> bytes) {
  ReadingHead head;
  head.is_memory_ = true;
  // The size is taken before the vector is moved away. borrowed_ stays null: memory_data() asks
  // owned_ for its address on each call, so no pointer has to be adjusted when the head moves.
  head.memory_size_ = bytes.size();
  head.owned_ = std::move(bytes);
  return head;
}

ReadingHead::ReadingHead(ReadingHead&& other) noexcept { *this = std::move(other); }

// The moved-from head becomes a file head with no source and an empty buffer, so its next byte
// read reaches refill and fails with EBADF instead of touching the null buffer_.
ReadingHead& ReadingHead::operator=(ReadingHead&& other) noexcept {
  if (this == &other) return *this;
  source_ = std::move(other.source_);
  other.source_.reset();
  file_position_ = std::exchange(other.file_position_, 0);
  buffer_ = std::move(other.buffer_);
  filled_ = std::exchange(other.filled_, 0);
  position_in_buffer_ = std::exchange(other.position_in_buffer_, 0);
  is_memory_ = std::exchange(other.is_memory_, false);
  owned_ = std::move(other.owned_);
  other.owned_.clear();
  borrowed_ = std::exchange(other.borrowed_, nullptr);
  memory_size_ = std::exchange(other.memory_size_, 0);
  memory_position_ = std::exchange(other.memory_position_, 0);
  return *this;
}

ReadingHead::~ReadingHead() = default;

IoResult<void> ReadingHead::refill() {
  // Emptied before anything can fail: after an error the head holds no stale bytes, and
  // file_position_ is unchanged, so a later read tries the same offset again.
  position_in_buffer_ = 0;
  filled_ = 0;
  if (!source_) return std::unexpected(TSIoError::from_errno(EBADF));  // a head moved from
  auto got = source_->read_some_at(file_position_, std::span(buffer_.get(), kReadingHeadBufferSize));
  if (!got) return std::unexpected(std::move(got.error()));
  if (*got == 0) return std::unexpected(TSIoError::unexpected_eof());
  // The source may deliver less than a full buffer; filled_ records what came, and both positions
  // advance by that amount only.
  filled_ = *got;
  file_position_ += *got;
  return {};
}

IoResult<std::uint64_t> ReadingHead::source_size() const {
  if (is_memory_) return memory_size_;
  if (!source_) return std::unexpected(TSIoError::from_errno(EBADF));
  return source_->current_size();
}

IoResult<std::uint8_t> ReadingHead::next_byte() {
  if (is_memory_) {
    if (memory_position_ >= memory_size_) return std::unexpected(TSIoError::unexpected_eof());
    return memory_data()[memory_position_++];
  }
  if (position_in_buffer_ >= filled_) {
    if (auto r = refill(); !r) return std::unexpected(r.error());
  }
  return buffer_[position_in_buffer_++];
}

IoResult<void> ReadingHead::next_bytes_into(std::span<std::uint8_t> out) {
  if (is_memory_) {
    // A seek may have left the position past the end, where a plain subtraction would wrap:
    // position 12 in 10 bytes must give 0 available.
    const std::uint64_t available = memory_position_ < memory_size_ ? memory_size_ - memory_position_ : 0;
    if (out.size() > available) {
      if (available > 0) std::memcpy(out.data(), memory_data() + memory_position_, available);
      // The failed read consumes the rest of the data, as a file head does; max keeps a position
      // already past the end where it is.
      memory_position_ = std::max(memory_position_, memory_size_);
      return std::unexpected(TSIoError::unexpected_eof());
    }
    if (!out.empty()) std::memcpy(out.data(), memory_data() + memory_position_, out.size());
    memory_position_ += out.size();
    return {};
  }
  std::size_t done = 0;
  while (done < out.size()) {
    if (position_in_buffer_ >= filled_) {
      if (auto r = refill(); !r) return std::unexpected(r.error());
    }
    // A successful refill delivers at least one byte, so `take` is never 0 here and the loop
    // always advances.
    const std::size_t take = std::min(out.size() - done, filled_ - position_in_buffer_);
    std::memcpy(out.data() + done, buffer_.get() + position_in_buffer_, take);
    position_in_buffer_ += take;
    done += take;
  }
  return {};
}

IoResult<std::vector<std::uint8_t>> ReadingHead::next_byte_vector(std::size_t n) {
  std::vector<std::uint8_t> bytes;
  if (n == 0) return bytes;
  if (is_memory_) {
    const std::uint64_t available = memory_position_ < memory_size_ ? memory_size_ - memory_position_ : 0;
    if (n > available) {
      memory_position_ = std::max(memory_position_, memory_size_);
      return std::unexpected(TSIoError::unexpected_eof());
    }
    const auto* begin = memory_data() + memory_position_;
    bytes.assign(begin, begin + n);
    memory_position_ += n;
    return bytes;
  }
  // Grow in steps so that a size read from a damaged file cannot reserve more than the file delivers.
  constexpr std::size_t kStep = 1 << 20;
  while (bytes.size() < n) {
    const std::size_t old = bytes.size();
    // The first step is at most 1 MiB, and later ones at most double the vector: for n = 5 MiB the
    // size goes 1, 2, 4, 5 MiB.
    const std::size_t take = std::min(n - old, old == 0 ? kStep : std::max(kStep, old));
    bytes.resize(old + take);
    if (auto r = next_bytes_into(std::span(bytes).subspan(old)); !r) return std::unexpected(r.error());
  }
  return bytes;
}

IoResult<void> ReadingHead::skip(std::size_t n) {
  std::uint8_t scratch[256];
  while (n > 0) {
    const std::size_t take = std::min(n, sizeof scratch);
    if (auto r = next_bytes_into(std::span(scratch, take)); !r) return r;
    n -= take;
  }
  return {};
}

template <class T>
IoResult<T> ReadingHead::next_little_endian() {
  std::uint8_t bytes[sizeof(T)];
  // The first two branches copy directly when the whole value is at hand. Otherwise
  // next_bytes_into joins a value split across two refills, such as 4 bytes with 2 left in the
  // buffer, or reports the end of the data.
  if (is_memory_ && memory_position_ < memory_size_ && memory_size_ - memory_position_ >= sizeof(T)) {
    std::memcpy(bytes, memory_data() + memory_position_, sizeof(T));
    memory_position_ += sizeof(T);
  } else if (!is_memory_ && filled_ - position_in_buffer_ >= sizeof(T)) {
    std::memcpy(bytes, buffer_.get() + position_in_buffer_, sizeof(T));
    position_in_buffer_ += sizeof(T);
  } else if (auto r = next_bytes_into(std::span(bytes)); !r) {
    return std::unexpected(r.error());
  }
  T value = 0;
  // Assembled by shifts, so the result does not depend on the host's byte order: bytes 34 12 (hex)
  // give 0x1234.
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(bytes[i]) << (8 * i);
  return value;
}

IoResult<std::uint16_t> ReadingHead::next_little_endian_2bytes() { return next_little_endian<std::uint16_t>(); }
IoResult<std::uint32_t> ReadingHead::next_little_endian_4bytes() { return next_little_endian<std::uint32_t>(); }
IoResult<std::uint64_t> ReadingHead::next_little_endian_8bytes() { return next_little_endian<std::uint64_t>(); }

IoResult<std::vector<std::uint16_t>> ReadingHead::next_little_endian_2bytes_vector(std::size_t n) {
  std::vector<std::uint16_t> values;
  if (n == 0) return values;
  if (is_memory_) {
    const std::uint64_t available = memory_position_ < memory_size_ ? memory_size_ - memory_position_ : 0;
    // Dividing avoids the overflow that n * 2 could have. With 5 bytes available, n = 2 passes and
    // n = 3 fails, leaving the position at the end as value-by-value reading would.
    if (n > available / 2) {
      memory_position_ = std::max(memory_position_, memory_size_);
      return std::unexpected(TSIoError::unexpected_eof());
    }
    // Reserved only here, where n is known to fit the data; a file head lets the vector grow as
    // values arrive.
    values.reserve(n);
  }
  for (std::size_t i = 0; i < n; ++i) {
    auto v = next_little_endian_2bytes();
    if (!v) return std::unexpected(v.error());
    values.push_back(*v);
  }
  return values;
}

IoResult<void> ReadingHead::seek_from_start(std::uint64_t position) {
  if (is_memory_) {
    memory_position_ = position;
    return {};
  }
  if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return std::unexpected(TSIoError::from_errno(EINVAL));
  // A position inside the buffered bytes is reached without reading again.
  const std::uint64_t buffer_start = file_position_ - filled_;
  // With file_position_ 16384 and filled_ 8192 the buffer starts at 8192, so a seek to 8200 just
  // sets position_in_buffer_ to 8.
  if (filled_ > 0 && position >= buffer_start && position < file_position_) {
    position_in_buffer_ = static_cast<std::size_t>(position - buffer_start);
    return {};
  }
  filled_ = position_in_buffer_ = 0;
  file_position_ = position;
  return {};
}

IoResult<void> ReadingHead::seek_from_end(std::int64_t offset) {
  if (is_memory_) {
    // Adding 1 before negating keeps the smallest int64 value representable; for offset -3 this
    // gives 2 + 1 = 3.
    if (offset < 0 && static_cast<std::uint64_t>(-(offset + 1)) + 1 > memory_size_)
      return std::unexpected(bad_memory_seek());
    if (offset > 0 && static_cast<std::uint64_t>(offset) > std::numeric_limits<std::uint64_t>::max() - memory_size_)
      return std::unexpected(bad_memory_seek());
    // A negative offset relies on unsigned wraparound: size 10 and offset -3 give 7. The checks
    // above rule out unintended wraps.
    memory_position_ = memory_size_ + static_cast<std::uint64_t>(offset);
    return {};
  }
  auto size = source_size();
  if (!size) return std::unexpected(std::move(size.error()));
  const auto end = static_cast<std::int64_t>(*size);
  if (offset < 0 ? -(offset + 1) + 1 > end : offset > std::numeric_limits<off_t>::max() - end)
    return std::unexpected(TSIoError::from_errno(EINVAL));
  return seek_from_start(static_cast<std::uint64_t>(end + offset));
}

IoResult<void> ReadingHead::seek_relative(std::int64_t offset) {
  if (is_memory_) {
    if (offset < 0 && static_cast<std::uint64_t>(-(offset + 1)) + 1 > memory_position_)
      return std::unexpected(bad_memory_seek());
    if (offset > 0 &&
        static_cast<std::uint64_t>(offset) > std::numeric_limits<std::uint64_t>::max() - memory_position_)
      return std::unexpected(bad_memory_seek());
    memory_position_ += static_cast<std::uint64_t>(offset);
    return {};
  }
  // The logical position lags the source position by the bytes still unread in the buffer.
  const std::uint64_t logical = file_position_ - (filled_ - position_in_buffer_);
  // For example, 8192 bytes buffered from offset 0 with 100 consumed give logical 100: an offset
  // of -30 leads to 70, while -101 is refused.
  if (offset < 0 && static_cast<std::uint64_t>(-(offset + 1)) + 1 > logical)
    return std::unexpected(TSIoError::from_errno(EINVAL));
  if (offset > 0 && static_cast<std::uint64_t>(offset) > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - logical)
    return std::unexpected(TSIoError::from_errno(EINVAL));
  // Going through seek_from_start lets a short move stay within the buffered bytes.
  return seek_from_start(logical + static_cast<std::uint64_t>(offset));
}

}  // namespace velmor::file_format::pst
