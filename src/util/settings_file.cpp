/*
 * Reads a small file whole or not at all, and replaces a file by renaming a finished temporary one
 * over it, so a reader opening the target finds either the old content or the new.
 */
#include "util/settings_file.hpp"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor::util {

namespace {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part of the data; the next turn sends the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::string> read_small_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the fstat below then turns
  // away anything but a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= max_bytes) {
    std::string text;
    char buffer[4096];
    bool ok = true;
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      text.append(buffer, static_cast<std::size_t>(n));
      // The file may grow while it is read.
      if (text.size() > max_bytes) {
        ok = false;
        break;
      }
    }
    if (ok) out = std::move(text);
  }
  ::close(fd);
  return out;
}

bool replace_file_atomically(const std::filesystem::path& target, std::string_view content) {
  // In the target's own folder, because rename cannot cross file systems; mkstemp overwrites the
  // XXXXXX in place.
  std::string temp = (target.parent_path() / ("." + target.filename().native() + ".XXXXXX")).native();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  // Synced before the rename, so the target's name is not given to content still unwritten.
  const bool written = write_all(fd, content) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace velmor::util
