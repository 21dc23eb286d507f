/*
 * Checks which entries of a dropped URI list become local paths.
 */
#include <gtest/gtest.h>

#include "shell/drop_paths.hpp"

namespace velmor::shell {
namespace {

TEST(DroppedPaths, LocalFilesInOrderOthersLeftOut) {
  // A null pointer ends the list. %C3%A9 decodes to é, but %FF is not valid UTF-8, so that entry
  // is dropped.
  const char* uris[] = {"file:///home/u/mail/archive%202024.pst",
                        "https://example.com/x.pst",
                        "file:///home/u/%C3%A9t%C3%A9.pst",
                        "file:///home/u/bad%FF.pst",
                        "not a uri",
                        "file:///tmp/b.pst",
                        nullptr};
  EXPECT_EQ(dropped_paths(uris),
            (std::vector<std::string>{"/home/u/mail/archive 2024.pst", "/home/u/\u00e9t\u00e9.pst", "/tmp/b.pst"}));
  EXPECT_TRUE(dropped_paths(nullptr).empty());
}

}  // namespace
}  // namespace velmor::shell
