#include "util/new_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "util/uuid.hpp"

namespace velmor::util {

std::expected<void, TSIoError> check_name_is_free(const std::filesystem::path& destination) {
  struct stat info {};
  if (::lstat(destination.c_str(), &info) == 0) return std::unexpected(TSIoError::from_errno(EEXIST));
  if (errno != ENOENT) return std::unexpected(TSIoError::from_errno(errno));
  return {};
}

std::filesystem::path staging_path_beside(const std::filesystem::path& destination) {
  const std::filesystem::path folder = destination.has_parent_path() ? destination.parent_path() : ".";
  return folder / (".velmor-" + Uuid::new_v4().to_string() + ".part");
}

namespace {

std::expected<void, TSIoError> sync_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(TSIoError::from_errno(errno));
  const int synced = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (synced != 0) return std::unexpected(TSIoError::from_errno(error));
  return {};
}

}  // namespace

std::expected<void, TSIoError> move_into_place(const std::filesystem::path& staged,
                                               const std::filesystem::path& destination) {
  if (auto synced = sync_file(staged); !synced) return synced;
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return std::unexpected(TSIoError::from_errno(errno));
  // No rename without replacing on this file system: a hard link fails just the same on an existing name.
  if (::link(staged.c_str(), destination.c_str()) != 0) return std::unexpected(TSIoError::from_errno(errno));
  ::unlink(staged.c_str());  // the file is in place; a staged name left behind is only a stray hidden link
  return {};
}

}  // namespace velmor::util
