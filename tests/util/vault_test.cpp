#include "util/vault.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "temp_env.hpp"

namespace velmor::util {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(Vault, IsVelmorInTheConfigurationFolderMadeWithItsParents) {
  test::TempFolder temp;
  test::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", (temp.path() / "a" / "b").native());
  const fs::path vault = Vault::path_buf();
  EXPECT_EQ(vault, temp.path() / "a" / "b" / "velmor");
  EXPECT_TRUE(fs::is_directory(vault));
  EXPECT_EQ(Vault::path_buf(), vault);  // an existing folder is fine
}

TEST(Vault, ConfigurationFolderComesFromXdgThenHome) {
  test::ScopedEnv env;
  env.set("HOME", "/home/someone");
  env.set("XDG_CONFIG_HOME", "relative/ignored");
  EXPECT_EQ(Vault::config_folder(), fs::path("/home/someone/.config"));
  env.set("XDG_CONFIG_HOME", "/cfg");
  EXPECT_EQ(Vault::config_folder(), fs::path("/cfg"));
}

TEST(Vault, WithoutAConfigurationFolderItIsAPrivateFolderInTheTemporaryFolder) {
  test::TempFolder temp;
  const fs::path vault = Vault::path_in(std::nullopt, temp.path());
  EXPECT_EQ(vault, temp.path() / "velmor");
  EXPECT_TRUE(fs::is_directory(vault));
  EXPECT_EQ(mode_of(vault), 0700u);

  // An own folder left open to others is closed again.
  ::chmod(vault.c_str(), 0777);
  EXPECT_EQ(Vault::path_in(std::nullopt, temp.path()), vault);
  EXPECT_EQ(mode_of(vault), 0700u);
}

TEST(Vault, TemporaryFolderPlantedByOthersIsNotUsed) {
  test::TempFolder temp;
  const std::string own_name = "velmor-" + std::to_string(::geteuid());

  // A link in place of the folder, even to a folder of ours.
  fs::create_directory(temp.path() / "elsewhere");
  fs::create_directory_symlink(temp.path() / "elsewhere", temp.path() / "velmor");
  fs::path vault = Vault::path_in(std::nullopt, temp.path());
  EXPECT_EQ(vault, temp.path() / own_name);
  EXPECT_EQ(mode_of(vault), 0700u);

  // A file in place of both names: a fresh folder of random name, the same one on every call.
  fs::remove_all(vault);
  fs::remove(temp.path() / "velmor");
  std::FILE* f = std::fopen((temp.path() / "velmor").c_str(), "w");
  std::fclose(f);
  f = std::fopen((temp.path() / own_name).c_str(), "w");
  std::fclose(f);
  vault = Vault::path_in(std::nullopt, temp.path());
  EXPECT_TRUE(vault.filename().native().starts_with(own_name + "-")) << vault;
  EXPECT_EQ(mode_of(vault), 0700u);
  EXPECT_EQ(Vault::path_in(std::nullopt, temp.path()), vault);
}

bool write_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// In a child process: a new user and mount namespace in which this user keeps its own id, where `planted` is
// covered, read-only, by root's home folder /root (private, mode 0700, so a vault that skipped the owner
// check would take it as it is), or by "/" where there is no /root; neither is this user's (their owner is
// not mapped here). Then the vault is looked for in `temp`. The vault's path comes back, or nullopt when the system gives no user
// namespaces. Only the child sees the mount; the parent's `planted` stays an empty folder.
std::optional<std::string> vault_beside_a_folder_of_another_user(const fs::path& temp, const fs::path& planted) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return std::nullopt;
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write_file("/proc/self/setgroups", "deny") ||
        !write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1") ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(::access("/root", F_OK) == 0 ? "/root" : "/", planted.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        ::mount(nullptr, planted.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      ::_exit(77);
    struct stat st {};
    if (::lstat(planted.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid == ::geteuid()) ::_exit(78);
    const std::string vault = Vault::path_in(std::nullopt, temp).native();
    const bool sent = ::write(pipe_ends[1], vault.data(), vault.size()) == static_cast<ssize_t>(vault.size());
    ::_exit(sent ? 0 : 79);
  }
  ::close(pipe_ends[1]);
  std::string vault;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) vault.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_ends[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return "(the child failed)";
  if (WEXITSTATUS(status) == 77) return std::nullopt;
  if (WEXITSTATUS(status) != 0) return "(the child ended with " + std::to_string(WEXITSTATUS(status)) + ")";
  return vault;
}

TEST(Vault, TemporaryFolderOwnedByAnotherUserIsNotUsed) {
  test::TempFolder temp;
  const fs::path planted = temp.path() / "velmor";
  const fs::path own = temp.path() / ("velmor-" + std::to_string(::geteuid()));
  ASSERT_EQ(::mkdir(planted.c_str(), 0777), 0);
  if (::geteuid() == 0) {
    // Root gives the folder to another user.
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    const fs::path vault = Vault::path_in(std::nullopt, temp.path());
    EXPECT_EQ(vault, own);
  } else {
    // An ordinary user covers the folder with one of another user, in a namespace of its own.
    const auto vault = vault_beside_a_folder_of_another_user(temp.path(), planted);
    if (!vault) GTEST_SKIP() << "this system gives no user namespaces to build a folder of another user";
    EXPECT_EQ(*vault, own.native());
  }
  struct stat st {};
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

}  // namespace
}  // namespace velmor::util
