// A new file given its name only when complete: the name must be free (a dangling link counts as taken), the
// staged name is hidden beside the destination, and the move never replaces a file that took the name
// meanwhile.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "temp_env.hpp"
#include "util/new_file.hpp"

namespace velmor::util {
namespace {

namespace fs = std::filesystem;

using Folder = test::TempFolder;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a read on the next line sees the whole text.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(NewFile, ANameIsFreeOnlyWhenNothingHasIt) {
  Folder f;
  write_text(f.path() / "file", "x");
  fs::create_directory(f.path() / "folder");
  // Nothing is ever created at 'nowhere'. A check that follows links, as fs::exists does, would
  // find nothing here and call the name free.
  fs::create_symlink(f.path() / "nowhere", f.path() / "dangling");
  EXPECT_TRUE(check_name_is_free(f.path() / "free.pst"));
  for (const char* taken : {"file", "folder", "dangling"}) {
    const auto free = check_name_is_free(f.path() / taken);
    ASSERT_FALSE(free) << taken;
    EXPECT_EQ(free.error().kind, "AlreadyExists") << taken;
  }
  EXPECT_TRUE(check_name_is_free(f.path() / "missing-folder" / "x.pst")) << "creating it is what fails";
}

TEST(NewFile, TheStagedNameIsHiddenBesideTheDestinationAndFresh) {
  // 250 letters and '.pst' make 254 bytes, just under the 255 that common file systems allow, so a
  // staged name made by adding to this one could be too long to create.
  const fs::path a = staging_path_beside("/some/folder/" + std::string(250, 'n') + ".pst");
  const fs::path b = staging_path_beside("/some/folder/copy.pst");
  EXPECT_EQ(a.parent_path(), "/some/folder");
  EXPECT_EQ(a.filename().string().front(), '.');
  EXPECT_LT(a.filename().string().size(), 64U) << "whatever the destination's name";
  EXPECT_NE(a.filename(), b.filename());
  // A bare name has an empty parent path; the staged name must then carry '.' for the current
  // folder.
  EXPECT_EQ(staging_path_beside("copy.pst").parent_path(), ".");
}

TEST(NewFile, TheMoveNeverReplacesAFile) {
  Folder f;
  write_text(f.path() / ".staged", "new");
  write_text(f.path() / "taken.pst", "old");
  const auto refused = move_into_place(f.path() / ".staged", f.path() / "taken.pst");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, "AlreadyExists");
  EXPECT_EQ(read_text(f.path() / "taken.pst"), "old");
  // A refused move leaves the staged file where it was, so the same file can still be moved to a
  // free name below.
  EXPECT_EQ(read_text(f.path() / ".staged"), "new");

  ASSERT_TRUE(move_into_place(f.path() / ".staged", f.path() / "free.pst"));
  EXPECT_EQ(read_text(f.path() / "free.pst"), "new");
  EXPECT_FALSE(fs::exists(f.path() / ".staged"));
}

}  // namespace
}  // namespace velmor::util
