/*
 * Chooses the vault folder and tries to create it. The user's configuration folder is preferred,
 * taken from the environment or from the home folder. Without one, the vault goes under the
 * temporary folder, where other users may own entries too, so candidate names are tried in turn
 * and checked for type, owner and permissions. Callers get a path and no error, so they must be
 * ready for file operations in it to fail.
 */
#include "util/vault.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace velmor::util {

namespace {

constexpr const char* kFolderName = "velmor";

// Unset, empty and relative values all count as absent; a relative one would make the vault's
// place depend on the working directory.
std::optional<std::string> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

// HOME wins over the password database, which is asked for the effective user. An entry too large
// for the buffer makes the lookup fail and gives none.
std::optional<std::string> home_folder() {
  if (auto home = absolute_env("HOME")) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return std::string(found->pw_dir);
  return std::nullopt;
}

// Makes `path` a private folder of this user, or says it cannot be one: it must be a real directory (not a
// link) owned by the effective user; looser permissions on our own folder are tightened to 0700.
bool make_private_folder(const std::filesystem::path& path) {
  ::mkdir(path.c_str(), 0700);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  // The mask picks the group and other bits: 0755 leaves 055 and is tightened, 0700 leaves 0 and
  // needs no chmod.
  if ((st.st_mode & 0077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

// A private folder of random name in `temp`, made once per temporary folder and process.
std::optional<std::filesystem::path> random_private_folder(const std::filesystem::path& temp) {
  static std::mutex mutex;
  static std::map<std::string, std::filesystem::path> made;
  std::lock_guard lock(mutex);
  // The remembered folder is checked again on each call; if it was deleted in the meantime, the
  // check recreates it under the same name.
  if (auto it = made.find(temp.native()); it != made.end() && make_private_folder(it->second)) return it->second;
  std::string pattern = (temp / (std::string(kFolderName) + "-" + std::to_string(::geteuid()) + "-XXXXXX")).native();
  // mkdtemp creates the folder with mode 0700 and writes the chosen name over the X's, so
  // `pattern` then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  made[temp.native()] = pattern;
  return std::filesystem::path(pattern);
}

}  // namespace

std::optional<std::filesystem::path> Vault::config_folder() {
  if (auto config = absolute_env("XDG_CONFIG_HOME")) return std::filesystem::path(*config);
  if (auto home = home_folder()) return std::filesystem::path(*home) / ".config";
  return std::nullopt;
}

std::filesystem::path Vault::temp_folder() {
  if (auto temp = absolute_env("TMPDIR")) return std::filesystem::path(*temp);
  return "/tmp";
}

std::filesystem::path Vault::path_in(const std::optional<std::filesystem::path>& config_folder,
                                     const std::filesystem::path& temp_folder) {
  std::error_code ignored;
  if (config_folder) {
    std::filesystem::path vault = *config_folder / kFolderName;
    // The parents come first because mkdir makes only the last level.
    std::filesystem::create_directories(*config_folder, ignored);
    ::mkdir(vault.c_str(), 0700);
    return vault;
  }
  std::filesystem::create_directories(temp_folder, ignored);
  std::filesystem::path vault = temp_folder / kFolderName;
  // For user 1000 the order is "velmor", "velmor-1000", then a random name; a "velmor" owned by
  // someone else fails the check and leads to the second.
  if (make_private_folder(vault)) return vault;
  std::filesystem::path own = temp_folder / (std::string(kFolderName) + "-" + std::to_string(::geteuid()));
  if (make_private_folder(own)) return own;
  if (auto random = random_private_folder(temp_folder)) return *random;
  return own;
}

std::filesystem::path Vault::path_buf() { return path_in(config_folder(), temp_folder()); }

}  // namespace velmor::util
