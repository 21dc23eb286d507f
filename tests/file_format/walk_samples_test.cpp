// The whole-file walk of every sample PST compared with the facts an independent reader (libpff) read from
// the same file: folder tree, messages per folder, header fields, bodies and attachments. Lists and maps
// come in no particular order, so everything is keyed by node id.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "pst_walk/pst_walk.hpp"
#include "refused_samples.hpp"
#include "samples.hpp"

namespace velmor::bench {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The facts to compare with. aspose-bref-mismatch.pst: libpff refuses its header's B-tree references
// (their bids differ from the pages' own trailers, which this reader does not compare), so its facts come
// from a copy with only those two header fields corrected.
json expected_for(const std::string& file) {
  if (file == "aspose-bref-mismatch.pst") return test::expected_facts("aspose-bref-mismatch.brefs-fixed.pst");
  return test::expected_facts(file);
}

// Removes U+0000 to U+001F and U+007F to U+009F, as the message reader does with subjects.
std::string without_controls(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c <= 0x1F || c == 0x7F) continue;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// The stored PR_DISPLAY_* text split as the reader splits it: at ";", trimmed, empty pieces dropped.
// The facts give these values as stored, with the terminator enron-lokay.pst writes; the reader drops
// trailing NULs before it splits.
json split_display(const json& stored) {
  if (stored.is_null()) return nullptr;
  json names = json::array();
  auto text = stored.get<std::string>();
  while (!text.empty() && text.back() == '\0') text.pop_back();
  std::size_t start = 0;
  while (start <= text.size()) {
    auto stop = text.find(';', start);
    if (stop == std::string::npos) stop = text.size();
    auto piece = text.substr(start, stop - start);
    const auto first = piece.find_first_not_of(" \t\r\n");
    const auto last = piece.find_last_not_of(" \t\r\n");
    if (first != std::string::npos) names.push_back(piece.substr(first, last - first + 1));
    start = stop + 1;
  }
  return names;
}

template <class Json>
std::map<std::uint64_t, Json> by_identifier(const Json& list) {
  std::map<std::uint64_t, Json> out;
  for (const auto& item : list) out.emplace(item["identifier"].template get<std::uint64_t>(), item);
  return out;
}

template <class Json>
std::set<std::uint64_t> ids(const std::map<std::uint64_t, Json>& items) {
  std::set<std::uint64_t> out;
  for (const auto& [id, item] : items) out.insert(id);
  return out;
}

void compare_attachments(const ordered_json& ours, const json& theirs) {
  const auto our = by_identifier(ours);
  const auto their = by_identifier(theirs);
  EXPECT_EQ(ids(our), ids(their)) << "attachment ids";
  for (const auto& [id, a] : our) {
    const auto found = their.find(id);
    if (found == their.end()) continue;
    const auto& e = found->second;
    SCOPED_TRACE("attachment " + std::to_string(id));
    EXPECT_EQ(json(a["filename"]), e["filename"]);
    EXPECT_EQ(json(a["attach_size"]), e["attach_size"]);
    if (e["method"] == "embedded_message") {
      // An embedded message stores in 0x3701 an object reference (subnode id and size), which is the data
      // this reader gives; libpff gives no data size for it.
      EXPECT_EQ(json(a["data_bytes"]), json(8));
    } else {
      EXPECT_EQ(json(a["data_bytes"]), e["size"]);
      EXPECT_EQ(a["data_sha256"].is_null(), e["size"].is_null());
    }
  }
}

void compare_message(const ordered_json& m, const json& e) {
  EXPECT_EQ(json(m["folder"]), e["folder"]);
  EXPECT_EQ(json(m["message_class"]), e["message_class"]);
  EXPECT_EQ(json(m["subject"]),
            e["subject_stored"].is_null() ? json(nullptr) : json(without_controls(e["subject_stored"].get<std::string>())));
  EXPECT_EQ(json(m["sender_name"]), e["sender_name"]);
  for (const char* key : {"display_to", "display_cc", "display_bcc"}) EXPECT_EQ(json(m[key]), split_display(e[key])) << key;
  EXPECT_EQ(json(m["delivery_time"]), e["delivery_time"]);
  // libpff counts up to the first NUL; this reader drops the NULs that end a stored text (every body of
  // enron-lokay.pst ends with one) and keeps any inside it, which no sample has.
  EXPECT_EQ(json(m["body_text_chars"]), e["body_text_chars"]);
  EXPECT_EQ(json(m["body_html_bytes"]), e["body_html_bytes"]);
  // The normalized body is the plain one whenever there is one.
  if (!m["body_text_chars"].is_null()) EXPECT_EQ(m["normalized_body_chars"], m["body_text_chars"]);
  compare_attachments(m["attachments"], e["attachments"]);
}

class WalkSamplesTest : public ::testing::TestWithParam<std::string> {};

TEST_P(WalkSamplesTest, MatchesTheIndependentlyReadFacts) {
  const auto& file = GetParam();
  const auto walk = walk_pst(test::sample_path(file));
  const auto expected = expected_for(file);
  ASSERT_TRUE(walk["opens"].get<bool>()) << walk["open_error"].dump();
  EXPECT_TRUE(walk["errors"].empty()) << walk["errors"].dump();

  const auto folders = by_identifier(walk["folders"]);
  const auto expected_folders = by_identifier(expected["folders"]);
  EXPECT_EQ(ids(folders), ids(expected_folders)) << "folder ids";
  for (const auto& [id, f] : folders) {
    const auto found = expected_folders.find(id);
    if (found == expected_folders.end()) continue;
    SCOPED_TRACE("folder " + std::to_string(id));
    EXPECT_EQ(json(f["path"]), found->second["path"]);
    EXPECT_EQ(json(f["sub_folders"]), found->second["sub_folders"]);
    EXPECT_EQ(json(f["sub_messages"]), found->second["sub_messages"]);
  }

  const auto messages = by_identifier(walk["messages"]);
  const auto expected_messages = by_identifier(expected["messages"]);
  EXPECT_EQ(ids(messages), ids(expected_messages)) << "message ids";
  std::map<json, std::size_t> per_folder;
  for (const auto& [id, m] : messages) ++per_folder[json(m["folder"])];
  for (const auto& [id, f] : folders)
    EXPECT_EQ(per_folder[json(f["path"])], f["sub_messages"].get<std::size_t>()) << "messages read in " << f["path"];
  for (const auto& [id, m] : messages) {
    const auto found = expected_messages.find(id);
    if (found == expected_messages.end()) continue;
    SCOPED_TRACE("message " + std::to_string(id));
    compare_message(m, found->second);
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, WalkSamplesTest, ::testing::ValuesIn(test::readable_samples()),
                         [](const auto& info) {
                           std::string name = info.param.substr(0, info.param.rfind('.'));
                           for (auto& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// Files that must not open: the walk reports the open error as JSON and reads nothing.
TEST(WalkRefusedSamplesTest, ReportTheirOpenErrorAndNothingElse) {
  for (const auto& refused : test::refused_samples()) {
    SCOPED_TRACE(refused.file);
    const auto walk = walk_pst(test::sample_path(refused.file));
    EXPECT_FALSE(walk["opens"].get<bool>());
    EXPECT_EQ(walk["open_error"].dump(), R"({"t":"failedToReadHeader","c":{"t":")" + refused.header_error_name + R"("}})");
    EXPECT_TRUE(walk["folders"].empty());
    EXPECT_TRUE(walk["messages"].empty());
  }
}

TEST(WalkTimesTest, DeliveryTimesAreRfc3339InUtcWithOnlyTheNeededFractionDigits) {
  using file_format::pst::utf8::messaging::data_to_naive_date_time;
  auto at = [](std::uint64_t filetime) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(filetime >> (8 * i)));
    return rfc3339_utc(*data_to_naive_date_time(bytes));
  };
  EXPECT_EQ(at(116'444'736'000'000'000ull), "1970-01-01T00:00:00Z");
  EXPECT_EQ(at(116'444'736'000'000'001ull), "1970-01-01T00:00:00.0000001Z");
  EXPECT_EQ(at(130'604'389'193'744'384ull), "2014-11-14T11:41:59.3744384Z");
  EXPECT_EQ(at(0), "1601-01-01T00:00:00Z");
}

// The document's shape and key order are what the bench scripts and comparisons read: keep them stable.
TEST(WalkOutputTest, TheDocumentOfASmallSampleIsStable) {
  const std::string expected =
      R"({"file":{"name":"pstsdk-sample1.pst","size":271360},"opens":true,"open_error":null,"folders":[)"
      R"({"identifier":290,"path":[],"name":"","sub_folders":4,"sub_messages":0},)"
      R"({"identifier":8739,"path":["SPAM Search Folder 2"],"name":"SPAM Search Folder 2","sub_folders":0,"sub_messages":0},)"
      R"({"identifier":32802,"path":["Top of Outlook data file"],"name":"Top of Outlook data file","sub_folders":2,"sub_messages":0},)"
      R"({"identifier":32866,"path":["Top of Outlook data file","Deleted Items"],"name":"Deleted Items","sub_folders":0,"sub_messages":0},)"
      R"({"identifier":32898,"path":["Top of Outlook data file","Sample1"],"name":"Sample1","sub_folders":0,"sub_messages":1},)"
      R"({"identifier":32834,"path":["Search Root"],"name":"Search Root","sub_folders":0,"sub_messages":0},)"
      R"({"identifier":524323,"path":["ItemProcSearch"],"name":"ItemProcSearch","sub_folders":0,"sub_messages":0}],)"
      R"("messages":[)"
      R"({"identifier":2097188,"folder":["Top of Outlook data file","Sample1"],"message_class":"IPM.Note","subject":"Here is a sample message","sender_name":"Terry Mahaffey","display_to":["Terry Mahaffey"],"display_cc":null,"display_bcc":null,"delivery_time":"2010-03-15T17:12:07.9515197Z","body_text_chars":79,"body_html_bytes":1701,"normalized_body_chars":79,)"
      R"("attachments":[{"identifier":32805,"filename":"leah_t~1.jpg","attach_size":96808,"data_bytes":93142,"data_sha256":"6cbde5154184f68a2ccefbe1a2d5520efd473576dc60e13665f5706080548f8e"}]}],"errors":[]})";
  EXPECT_EQ(walk_pst(test::sample_path("pstsdk-sample1.pst")).dump(), expected);
}

// bench/pst_walk writes the document as it walks, each path made from the folders' records: the same bytes
// as the document, for every sample, opened or refused.
TEST(WalkOutputTest, TheWrittenDocumentIsTheDocumentForEverySample) {
  std::vector<std::string> files = test::readable_samples();
  for (const auto& refused : test::refused_samples()) files.push_back(refused.file);
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    std::ostringstream written;
    write_walk(test::sample_path(file), written);
    EXPECT_EQ(written.str(), walk_pst(test::sample_path(file)).dump());
  }
}

}  // namespace
}  // namespace velmor::bench
