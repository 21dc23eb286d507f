// Folders: the folder tree of every sample walked from the root folder and compared with the independently
// read facts; damaged or missing tables; the property value converters.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include <unistd.h>

#include "file_format/pst/pst.hpp"
#include "file_format/pst/utf8/messaging/folder.hpp"
#include "file_format/pst/utf8/messaging/property_value_converters.hpp"
#include "samples.hpp"

namespace velmor::file_format::pst::utf8::messaging {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr ndb::NodeId kRootFolder{0x122};

// The facts of a sample; for the file whose header references disagree with its root pages, the facts read
// from a copy with those two references mended (the layout this reader follows opens it as it is).
nlohmann::json facts_of(const std::string& name) {
  if (name == "aspose-bref-mismatch.pst") {
    return nlohmann::json::parse(
        test::read_file_bytes(test::samples_dir() / "EXPECTED" / "aspose-bref-mismatch.brefs-fixed.json"));
  }
  return test::expected_facts(name);
}

void walk(const Pst& pst, ndb::NodeId id, std::map<std::uint32_t, NormalFolder>& out) {
  if (out.contains(id.value)) return;
  auto folder = pst.read_normal_folder(id);
  ASSERT_TRUE(folder.has_value()) << id.debug_text();
  const auto children = folder->child_folder_ids;
  out.emplace(id.value, std::move(*folder));
  for (const auto child : children) walk(pst, child.node_id(), out);
}

TEST(FolderTest, FolderTreesOfTheSamplesMatchTheirFacts) {
  for (const auto& name : test::readable_samples()) {
    SCOPED_TRACE(name);
    auto pst = Pst::open(test::sample_path(name));
    ASSERT_TRUE(pst.has_value());
    std::map<std::uint32_t, NormalFolder> folders;
    walk(*pst, kRootFolder, folders);

    const auto facts = facts_of(name);
    std::set<std::uint32_t> expected_ids;
    for (const auto& f : facts["folders"]) {
      const auto id = f["identifier"].get<std::uint32_t>();
      expected_ids.insert(id);
      SCOPED_TRACE(f["path"].dump());
      ASSERT_TRUE(folders.contains(id));
      const auto& folder = folders.at(id);
      if (!f["name"].is_null()) {
        EXPECT_EQ(folder.display_name, f["name"].get<std::string>());
      }
      EXPECT_EQ(folder.child_folder_ids.size(), f["sub_folders"].get<std::size_t>());
      // Message ids are the rows of the contents table. A search folder ("All Messages", "Reminders") has no
      // contents table of its own (its results live in a search contents table), so it lists no message even
      // where its stored content count is not 0: the count and the list come from different structures.
      EXPECT_EQ(folder.message_ids.size(), f["sub_messages"].get<std::size_t>());
      EXPECT_EQ(folder.content_count, f["content_count"].get<std::int32_t>());
      EXPECT_EQ(folder.content_unread_count, f["content_unread_count"].get<std::int32_t>());
      if (!f["has_subfolders_flag"].is_null()) {
        EXPECT_EQ(folder.has_subfolders, f["has_subfolders_flag"].get<bool>());
      }
      EXPECT_TRUE(std::is_sorted(folder.message_ids.begin(), folder.message_ids.end()));
    }
    std::set<std::uint32_t> walked;
    for (const auto& [id, folder] : folders) walked.insert(id);
    EXPECT_EQ(walked, expected_ids);
  }
}

TEST(FolderTest, MissingOrDamagedTablesLeaveEmptyLists) {
  auto pst = Pst::open(test::sample_path("pstsdk-sample1.pst"));
  ASSERT_TRUE(pst.has_value());
  auto nodes = pst->node_btree();
  const auto root_entry = nodes.at(kRootFolder);
  const ndb::NodeId hierarchy{0x12D};
  const ndb::NodeId contents{0x12E};
  ASSERT_TRUE(nodes.contains(hierarchy) && nodes.contains(contents));

  auto whole = NormalFolder::read(pst->database(), root_entry, nodes);
  ASSERT_TRUE(whole.has_value());
  ASSERT_FALSE(whole->child_folder_ids.empty());

  nodes.erase(hierarchy);                                  // no hierarchy table node
  nodes.at(contents).bid_data = root_entry.bid_data;       // a contents "table" that is really a property context
  auto partial = NormalFolder::read(pst->database(), root_entry, nodes);
  ASSERT_TRUE(partial.has_value());
  EXPECT_TRUE(partial->child_folder_ids.empty());
  EXPECT_TRUE(partial->message_ids.empty());
  EXPECT_EQ(partial->display_name, whole->display_name);
  EXPECT_EQ(partial->content_count, whole->content_count);
}

TEST(FolderTest, FolderReadErrors) {
  const auto copy = std::filesystem::temp_directory_path() / ("velmor-folder-test-" + std::to_string(::getpid()) + ".pst");
  std::filesystem::copy_file(test::sample_path("pstsdk-sample1.pst"), copy, std::filesystem::copy_options::overwrite_existing);
  auto pst = Pst::open(copy);
  ASSERT_TRUE(pst.has_value());
  EXPECT_EQ(pst->read_normal_folder(ndb::NodeId{0x7FFF'FFE2}).error().kind, PstError::Kind::DanglingFolderId);
  // A hierarchy table node has no property context.
  const auto not_a_folder = pst->read_normal_folder(ndb::NodeId{0x12D});
  EXPECT_EQ(not_a_folder.error().kind, PstError::Kind::FailedToReadFolder);
  ASSERT_TRUE(not_a_folder.error().cause);  // the reason, for the log
  EXPECT_EQ(not_a_folder.error().cause->kind, MessagingError::Kind::Ltp);
  // The handle holds the file open: deleted after opening, it still reads.
  std::filesystem::remove(copy);
  EXPECT_EQ(pst->read_normal_folder(ndb::NodeId{0x7FFF'FFE2}).error().kind, PstError::Kind::DanglingFolderId);
  EXPECT_TRUE(pst->read_normal_folder(kRootFolder).has_value());
}

TEST(PropertyValueConvertersTest, IntegersFlagsAndTexts) {
  const std::vector<std::tuple<Bytes, std::optional<std::int32_t>, std::optional<bool>>> integers = {
      {{}, std::nullopt, std::nullopt},
      {{1, 0, 0}, std::nullopt, std::nullopt},
      {{0, 0, 0, 0}, 0, false},
      {{2, 0, 0, 0}, 2, true},
      {{2, 0, 0, 0, 9, 9, 9, 9}, 2, true},  // further bytes are ignored
      {{0xFF, 0xFF, 0xFF, 0xFF}, -1, true},
  };
  for (const auto& [bytes, i32, flag] : integers) {
    EXPECT_EQ(data_to_i32(bytes), i32) << testing::PrintToString(bytes);
    EXPECT_EQ(data_to_bool(bytes), flag) << testing::PrintToString(bytes);
  }

  const std::vector<std::tuple<const char*, Bytes, std::optional<std::string>>> utf16 = {
      {"empty is present", {}, ""},
      {"odd trailing byte ignored", {0x41, 0, 0x42}, "A"},
      {"trailing NULs dropped", {0x41, 0, 0, 0, 0, 0}, "A"},
      {"NUL inside kept", {0x41, 0, 0, 0, 0x42, 0, 0, 0}, std::string("A\0B", 3)},
      {"only NULs", {0, 0, 0, 0}, ""},
      {"odd byte after the terminator", {0x41, 0, 0, 0, 0x42}, "A"},
      {"CJK", {0x36, 0x65, 0xF6, 0x4E, 0xB1, 0x7B}, "\xE6\x94\xB6\xE4\xBB\xB6\xE7\xAE\xB1"},
      {"surrogate pair", {0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},
      {"lone high surrogate at the end", {0x41, 0, 0x3D, 0xD8}, std::nullopt},
      {"lone low surrogate", {0x00, 0xDE, 0x41, 0}, std::nullopt},
      {"high surrogate then a letter", {0x3D, 0xD8, 0x41, 0}, std::nullopt},
      {"pair in reverse order", {0x00, 0xDE, 0x3D, 0xD8}, std::nullopt},
      // Runs of four ASCII units are counted at once: a unit that is not ASCII at any place of a run.
      {"nine ASCII units", {'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0, 'f', 0, 'g', 0, 'h', 0, 'i', 0}, "abcdefghi"},
      {"a high byte in the first run", {'a', 0, 0x41, 0x01, 'c', 0, 'd', 0, 'e', 0}, "a\xC5\x81" "cde"},
      {"U+0080 ending the second run", {'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0, 'f', 0, 'g', 0, 0x80, 0}, "abcdefg\xC2\x80"},
      {"a pair after a run", {'a', 0, 'b', 0, 'c', 0, 'd', 0, 0x3D, 0xD8, 0x00, 0xDE}, "abcd\xF0\x9F\x98\x80"},
      {"a lone surrogate after a run", {'a', 0, 'b', 0, 'c', 0, 'd', 0, 0x00, 0xDE, 'e', 0, 'f', 0, 'g', 0}, std::nullopt},
      // After a unit that is not ASCII the runs go on being taken four at a time.
      {"runs after another character", {0xE9, 0, 'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0}, "\xC3\xA9" "abcde"},
      {"a high byte in a later run", {0xE9, 0, 'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0, 0x41, 0x01, 'f', 0, 'g', 0},
       "\xC3\xA9" "abcde\xC5\x81" "fg"},
      {"a pair across a run's edge", {'a', 0, 'b', 0, 'c', 0, 0x3D, 0xD8, 0x00, 0xDE, 'x', 0, 'y', 0, 'z', 0, 'w', 0},
       "abc\xF0\x9F\x98\x80" "xyzw"},
      {"a lone surrogate after another character and a run", {0xE9, 0, 'a', 0, 'b', 0, 'c', 0, 'd', 0, 0x00, 0xDE},
       std::nullopt},
  };
  for (const auto& [name, bytes, text] : utf16) EXPECT_EQ(data_to_utf16_string(bytes), text) << name;

  const std::vector<std::tuple<const char*, Bytes, std::optional<std::string>>> utf8 = {
      {"empty is present", {}, ""},
      {"accented", {0xC3, 0xA9, 0x74, 0xC3, 0xA9}, "\xC3\xA9t\xC3\xA9"},
      {"four bytes", {0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80"},
      {"overlong", {0xC0, 0xAF}, std::nullopt},
      {"encoded surrogate", {0xED, 0xA0, 0x80}, std::nullopt},
      {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, std::nullopt},
      {"cut short", {0x61, 0xE6, 0x94}, std::nullopt},
      {"stray continuation", {0x61, 0x80}, std::nullopt},
  };
  for (const auto& [name, bytes, text] : utf8) EXPECT_EQ(data_to_utf8_string(bytes), text) << name;
}

TEST(PropertyValueConvertersTest, FileTimes) {
  auto le64 = [](std::uint64_t v) {
    Bytes out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
  };
  struct Case {
    std::uint64_t filetime;
    std::int64_t year;
    int month, day, hour, minute, second;
    std::uint32_t nanosecond;
    std::int64_t unix_seconds;  // worked out from the calendar date
  };
  const std::vector<Case> cases = {
      {0, 1601, 1, 1, 0, 0, 0, 0, -11'644'473'600},
      {116'444'736'000'000'000, 1970, 1, 1, 0, 0, 0, 0, 0},
      {116'444'736'000'000'001, 1970, 1, 1, 0, 0, 0, 100, 0},
      {116'444'735'999'999'999, 1969, 12, 31, 23, 59, 59, 999'999'900, -1},  // before 1970: floor, not truncation
      {130'604'389'193'744'384, 2014, 11, 14, 11, 41, 59, 374'438'400, 1'415'965'319},
      {125'962'560'000'000'000, 2000, 2, 29, 0, 0, 0, 0, 951'782'400},
      {0xFFFF'FFFF'FFFF'FFFF, 60056, 5, 28, 5, 36, 10, 955'161'500, 1'833'029'933'770},  // the largest FILETIME
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filetime);
    auto t = data_to_naive_date_time(le64(c.filetime));
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->year, c.year);
    EXPECT_EQ(t->month, c.month);
    EXPECT_EQ(t->day, c.day);
    EXPECT_EQ(t->hour, c.hour);
    EXPECT_EQ(t->minute, c.minute);
    EXPECT_EQ(t->second, c.second);
    EXPECT_EQ(t->nanosecond, c.nanosecond);
    EXPECT_EQ(t->unix_seconds, c.unix_seconds);
  }
  EXPECT_EQ(data_to_naive_date_time(Bytes(7, 0)), std::nullopt);
  EXPECT_EQ(data_to_naive_date_time(Bytes(9, 0))->year, 1601);
}

}  // namespace
}  // namespace velmor::file_format::pst::utf8::messaging
