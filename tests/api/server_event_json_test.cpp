/*
 * Fixes the text forms of a server event: the JSON that is written and read back, and the debug
 * text used in logs. Variants without fields are bare JSON strings, and variants with fields are
 * objects with a single key. Reading is lenient about blanks, UUID spelling, key order and unknown
 * keys, but strict about missing, repeated or wrongly typed fields.
 */
#include <string>

#include <gtest/gtest.h>

#include "api/server_event.hpp"

namespace velmor::api {
namespace {

const util::Uuid kUuid = *util::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");

TEST(ServerEventJson, WritesEachVariantExactlyAndReadsItBack) {
  struct Case {
    ServerEvent event;
    std::string text;
  };
  // The first path holds a blank, quotes and a backslash, so escaping is tested in both
  // directions.
  const Case cases[] = {
      {{ServerEvent::PstFileHasBeenAdded{kUuid, "/home/a b/\"q\"\\x.pst"}},
       R"({"PstFileHasBeenAdded":{"pst_uuid":"67e55044-10b1-426f-9247-bb680e5fe0c8","file_path":"/home/a b/\"q\"\\x.pst"}})"},
      {{ServerEvent::PstFileHasBeenRemoved{kUuid}},
       R"({"PstFileHasBeenRemoved":{"pst_uuid":"67e55044-10b1-426f-9247-bb680e5fe0c8"}})"},
      {{ServerEvent::SearchEngineHasBeenRun{}}, R"("SearchEngineHasBeenRun")"},
      {{ServerEvent::FilteredUuidForestHasChanged{}}, R"("FilteredUuidForestHasChanged")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json_text(c.event), c.text);
    auto back = server_event_from_json_text(c.text);
    // Stops before the dereference below and prints the parser's error.
    ASSERT_TRUE(back.has_value()) << c.text << ": " << back.error();
    EXPECT_EQ(*back, c.event) << c.text;
  }
}

TEST(ServerEventJson, ReadsBlanksOtherUuidFormsAndSkipsUnknownKeys) {
  // The UUID is in braces and upper case, yet must equal kUuid.
  auto removed = server_event_from_json_text(
      " { \"PstFileHasBeenRemoved\" : {\"other\":1, \"pst_uuid\":\"{67E55044-10B1-426F-9247-BB680E5FE0C8}\"} } ");
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(*removed, ServerEvent{ServerEvent::PstFileHasBeenRemoved{kUuid}});

  // Fields come in reverse order and the UUID has no hyphens. The unknown "extra" value even
  // repeats the key "a", which is accepted because skipped values are not checked for duplicates.
  auto added = server_event_from_json_text(
      R"({"PstFileHasBeenAdded":{"file_path":"/x.pst","extra":[{"a":1,"a":2}],"pst_uuid":"67e5504410b1426f9247bb680e5fe0c8"}})");
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_EQ(*added, (ServerEvent{ServerEvent::PstFileHasBeenAdded{kUuid, "/x.pst"}}));
}

TEST(ServerEventJson, RejectsWhatIsNotAnEvent) {
  // Besides bad fields, this covers objects with two variants, even the same one twice, text after
  // a complete value, and valid JSON that is no event. A repeated pst_uuid is refused even when
  // both values agree.
  const char* bad[] = {
      R"("PstFileHasBeenAdded")",  // a struct variant as a bare string
      R"("PstFileHasBeenRemoved")",
      R"({"PstFileHasBeenAdded":{"pst_uuid":"67e55044-10b1-426f-9247-bb680e5fe0c8"}})",  // no file_path
      R"({"PstFileHasBeenRemoved":{}})",
      R"({"PstFileHasBeenRemoved":{"pst_uuid":"67e55044-10b1-426f-9247-bb680e5fe0c8","pst_uuid":"67e55044-10b1-426f-9247-bb680e5fe0c8"}})",
      R"({"PstFileHasBeenRemoved":{"pst_uuid":"not-a-uuid"}})",
      R"({"PstFileHasBeenRemoved":{"pst_uuid":7}})",
      R"({"PstFileHasBeenAdded":{"pst_uuid":"67e55044-10b1-426f-9247-bb680e5fe0c8","file_path":3}})",
      R"({"Other":null})",
      R"("Other")",
      R"({"SearchEngineHasBeenRun":null,"FilteredUuidForestHasChanged":null})",
      R"({"SearchEngineHasBeenRun":null,"SearchEngineHasBeenRun":null})",
      R"("SearchEngineHasBeenRun" x)",
      "",
      "null",
      "[]",
  };
  for (const char* text : bad) EXPECT_FALSE(server_event_from_json_text(text).has_value()) << text;
}

TEST(ServerEventJson, ErrorTextNamesWhatWasExpected) {
  // error() is read without checking for failure first; all three texts used here are also in the
  // rejected list above. Only a part of each message is matched, so its remaining wording may
  // change.
  EXPECT_NE(server_event_from_json_text(R"({"Other":null})").error().find("enum ServerEvent"), std::string::npos);
  EXPECT_NE(server_event_from_json_text(R"("PstFileHasBeenAdded")").error().find(
                "struct variant ServerEvent::PstFileHasBeenAdded"),
            std::string::npos);
  EXPECT_NE(server_event_from_json_text(R"({"PstFileHasBeenRemoved":{}})").error().find(
                "struct variant ServerEvent::PstFileHasBeenRemoved"),
            std::string::npos);
}

TEST(ServerEventJson, PathThatIsNotUtf8TravelsUnchanged) {
  // The hex escape ends at the dot, which is no hex digit, so exactly one byte E9 is stored.
  const std::filesystem::path path(std::string("/data/caf\xE9.pst"));  // Latin-1 byte, not UTF-8
  const ServerEvent event{ServerEvent::PstFileHasBeenAdded{kUuid, path}};
  auto back = server_event_from_json_text(to_json_text(event));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, event);
  // The debug form shows that byte as the four characters \xE9, so the log line stays plain ASCII.
  EXPECT_EQ(debug_text(event), "PstFileHasBeenAdded { pst_uuid: 67e55044-10b1-426f-9247-bb680e5fe0c8, file_path: "
                               "\"/data/caf\\xE9.pst\" }");
}

TEST(ServerEventDebugText, MatchesTheLogForm) {
  // The path in memory is C:\a "b".pst; the debug text puts it in quotes and adds a backslash
  // before each inner quote and backslash. The UUID is written without quotes.
  EXPECT_EQ(debug_text({ServerEvent::PstFileHasBeenAdded{kUuid, "C:\\a \"b\".pst"}}),
            "PstFileHasBeenAdded { pst_uuid: 67e55044-10b1-426f-9247-bb680e5fe0c8, file_path: "
            "\"C:\\\\a \\\"b\\\".pst\" }");
  EXPECT_EQ(debug_text({ServerEvent::PstFileHasBeenRemoved{kUuid}}),
            "PstFileHasBeenRemoved { pst_uuid: 67e55044-10b1-426f-9247-bb680e5fe0c8 }");
  // Variants without fields print only their name, with no braces; the bus tests compare their
  // records against these same forms.
  EXPECT_EQ(debug_text({ServerEvent::SearchEngineHasBeenRun{}}), "SearchEngineHasBeenRun");
  EXPECT_EQ(debug_text({ServerEvent::FilteredUuidForestHasChanged{}}), "FilteredUuidForestHasChanged");
}

}  // namespace
}  // namespace velmor::api
