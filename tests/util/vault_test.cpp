#include "util/vault.hpp"

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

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

TEST(Vault, TemporaryFolderOwnedByAnotherUserIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  test::TempFolder temp;
  const fs::path planted = temp.path() / "velmor";
  ASSERT_EQ(::mkdir(planted.c_str(), 0777), 0);
  ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  const fs::path vault = Vault::path_in(std::nullopt, temp.path());
  EXPECT_NE(vault, planted);
  EXPECT_EQ(vault, temp.path() / ("velmor-" + std::to_string(::geteuid())));
  struct stat st {};
  ASSERT_EQ(::lstat(vault.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

}  // namespace
}  // namespace velmor::util
