// Messages, bodies and attachments of the sample PST files through the Pst handle: its error values, an
// attachment checked against an independent reader, and the HTML bodies of real mail as plain text.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "file_format/html/html_to_text.hpp"
#include "file_format/pst/pst.hpp"
#include "file_format/pst/utf8/messaging/message.hpp"
#include "samples.hpp"

namespace velmor::file_format::pst {
namespace {

using test::sample_path;
using utf8::ndb::NodeId;
using Kind = PstError::Kind;

constexpr NodeId kSample1Message{2097188};       // pstsdk-sample1.pst: the one message
constexpr std::uint32_t kSample1Attachment = 32805;  // its 93142-byte JPEG
constexpr NodeId kSample1Folder{32898};          // the folder "Sample1"

// A folder under the system's temporary folder, removed with everything in it when the value goes.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("velmor-msg-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

Pst open_sample(const std::string& name) {
  auto pst = Pst::open(sample_path(name));
  EXPECT_TRUE(pst.has_value()) << name;
  return std::move(*pst);
}

TEST(MessageSamplesTest, TheHandleTellsItsFailuresApart) {
  const auto pst = open_sample("pstsdk-sample1.pst");
  struct Case {
    const char* what;
    PstResult<utf8::messaging::Attachment> result;
    Kind expected;
  };
  const std::vector<Case> cases = {
      {"message id not in the node B-tree", pst.read_attachment(NodeId{0x7FFFFFE4}, kSample1Attachment),
       Kind::DanglingMessageId},
      {"attachment id not a subnode of the message", pst.read_attachment(kSample1Message, 0x7FE5),
       Kind::FailedToReadAttachment},
      {"a folder's subnode-less node as the message", pst.read_attachment(kSample1Folder, kSample1Attachment),
       Kind::FailedToReadAttachment},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.result.has_value());
    EXPECT_EQ(c.result.error(), PstError(c.expected));
  }
  // The cause of a failed read is kept for the log.
  ASSERT_TRUE(cases[1].result.error().cause);
  EXPECT_EQ(*cases[1].result.error().cause, utf8::messaging::MessagingError::Kind::AttachmentIdNotFound);
  EXPECT_EQ(pst.read_normal_message(NodeId{0x7FFFFFE4}).error(), PstError(Kind::DanglingMessageId));
  // The folder's contents table is a table context, whose heap holds no property B-tree.
  const NodeId contents_table{(kSample1Folder.value & ~0x1Fu) | 0x0E};
  const auto not_a_message = pst.read_normal_message(contents_table);
  EXPECT_EQ(not_a_message.error(), PstError(Kind::FailedToReadMessage));
  ASSERT_TRUE(not_a_message.error().cause);
  EXPECT_EQ(not_a_message.error().cause->kind, utf8::messaging::MessagingError::Kind::Ltp);
  EXPECT_EQ(pst.read_attachment(contents_table, kSample1Attachment).error(), PstError(Kind::FailedToReadMessage));

  // Any node reads as a message: a folder gives a message whose message fields are absent.
  auto folder = pst.read_normal_message(kSample1Folder);
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->message_class, std::nullopt);
  EXPECT_EQ(folder->subject, std::nullopt);
  EXPECT_EQ(folder->attachment_previews, std::nullopt);
  EXPECT_FALSE(folder->is_email());
}

// The listing read of every message of every sample gives what the whole read gives of the class, subject,
// sender, display lists, delivery time and attachment names, fails where it fails, and decodes nothing else.
TEST(MessageSamplesTest, TheListingReadGivesWhatTheWholeReadGivesOfItsFields) {
  std::size_t attachment_names = 0;
  for (const auto& name : test::readable_samples()) {
    SCOPED_TRACE(name);
    auto pst = Pst::open(sample_path(name));
    ASSERT_TRUE(pst.has_value());
    std::size_t messages = 0;
    for (const auto& [nid, entry] : pst->node_btree()) {
      const auto tag = nid.node_type().tag;
      if (tag != utf8::ndb::NodeTypeTag::NormalMessage && tag != utf8::ndb::NodeTypeTag::AssocMessage) continue;
      SCOPED_TRACE(nid.debug_text());
      const auto whole = pst->read_normal_message(nid);
      const auto listing = pst->read_message_listing(nid);
      ASSERT_EQ(whole.has_value(), listing.has_value());
      if (!whole) {
        EXPECT_EQ(whole.error(), listing.error());
        continue;
      }
      ++messages;
      EXPECT_EQ(listing->message_class, whole->message_class);
      EXPECT_EQ(listing->subject, whole->subject);
      EXPECT_EQ(listing->sender_name, whole->sender_name);
      EXPECT_EQ(listing->display_to, whole->display_to);
      EXPECT_EQ(listing->display_cc, whole->display_cc);
      EXPECT_EQ(listing->display_bcc, whole->display_bcc);
      EXPECT_EQ(listing->message_delivery_time, whole->message_delivery_time);
      EXPECT_FALSE(listing->attachment_previews || listing->creation_time || listing->conversation_topic ||
                   listing->message_size || listing->importance);
      const auto names = listing->attachment_names(pst->database());
      EXPECT_EQ(names, whole->attachment_names(pst->database()));
      attachment_names += names.size();
      EXPECT_EQ(pst->get_message_normalized_body(*listing), pst->get_message_normalized_body(*whole));
    }
    EXPECT_GT(messages, 0U);
  }
  EXPECT_GT(attachment_names, 0U);
}

TEST(MessageSamplesTest, AFileDeletedAfterOpeningStillReadsThroughTheOpenHandle) {
  TempDir dir;
  const auto copy = dir.path() / "copy.pst";
  std::filesystem::copy_file(sample_path("pstsdk-sample1.pst"), copy);
  auto pst = Pst::open(copy);
  ASSERT_TRUE(pst.has_value());
  auto message = pst->read_normal_message(kSample1Message);
  ASSERT_TRUE(message.has_value());
  const auto body = pst->get_message_normalized_body(*message);
  ASSERT_TRUE(body && *body);
  std::filesystem::remove(copy);

  EXPECT_TRUE(pst->read_normal_message(kSample1Message).has_value());
  EXPECT_EQ(pst->read_normal_message(NodeId{0x7FFFFFE4}).error(), PstError(Kind::DanglingMessageId));
  EXPECT_TRUE(pst->read_attachment(kSample1Message, kSample1Attachment).has_value());
  EXPECT_EQ(pst->get_message_normalized_body(*message), body);
}

TEST(MessageSamplesTest, APstOpenedFromMemoryReadsAsTheFileDoes) {
  const auto bytes = test::read_file_bytes(sample_path("pstsdk-sample1.pst"));
  auto from_memory = Pst::open_memory(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  ASSERT_TRUE(from_memory.has_value());
  EXPECT_TRUE(from_memory->path().empty());
  const auto from_file = open_sample("pstsdk-sample1.pst");
  auto message = from_memory->read_normal_message(kSample1Message);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->subject, from_file.read_normal_message(kSample1Message)->subject);
  EXPECT_EQ(from_memory->get_message_html_body(*message),
            from_file.get_message_html_body(*from_file.read_normal_message(kSample1Message)));
  EXPECT_EQ(from_memory->read_attachment(kSample1Message, kSample1Attachment),
            from_file.read_attachment(kSample1Message, kSample1Attachment));
  EXPECT_EQ(Pst::open_memory({}).error(), PstError(Kind::FailedToReadHeader, utf8::ndb::NdbError::io(util::TSIoError::unexpected_eof())));
}

TEST(MessageSamplesTest, ALargeAttachmentMatchesWhatPffexportExtracts) {
  // pffexport (pff-tools) is a listed dependency: without the reference there is nothing to compare with.
  ASSERT_EQ(std::system("command -v pffexport >/dev/null 2>&1"), 0) << "pffexport is not installed (scripts/packages.txt)";
  TempDir dir;
  const auto command = "pffexport -q -t '" + (dir.path() / "out").string() + "' '" +
                       sample_path("pstsdk-sample1.pst").string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << "pffexport failed: " << command;
  const auto exported = dir.path() / "out.export" / "Top of Outlook data file" / "Sample1" / "Message00001" /
                        "Attachments" / "1_leah_thumper.jpg";
  ASSERT_TRUE(std::filesystem::exists(exported));
  const auto expected = test::read_file_bytes(exported);

  const auto pst = open_sample("pstsdk-sample1.pst");
  auto attachment = pst.read_attachment(kSample1Message, kSample1Attachment);
  ASSERT_TRUE(attachment.has_value());
  ASSERT_TRUE(attachment->data.has_value());
  EXPECT_GT(attachment->data->size(), 8192u);  // spread over several data blocks
  EXPECT_EQ(attachment->data->size(), expected.size());
  EXPECT_TRUE(std::equal(attachment->data->begin(), attachment->data->end(), expected.begin(), expected.end()));
  EXPECT_EQ(attachment->file_name, "leah_t~1.jpg");  // the 8.3 name; libpff's long_filename and display_name:
  EXPECT_EQ(attachment->long_file_name, "leah_thumper.jpg");
  EXPECT_EQ(attachment->display_name, "leah_thumper.jpg");
  EXPECT_EQ(attachment->name(), "leah_thumper.jpg");
  EXPECT_EQ(attachment->size, 96808);
}

// Markup that must never reach the plain text.
bool has_markup(const std::string& text) {
  static const std::vector<std::string> marks = {"<p", "<div", "<span", "<br", "<html", "<body", "<head", "<meta",
                                                 "<style", "<o:p", "<a ", "<font", "<table", "<td", "<img", "</",
                                                 "<!", "&nbsp;", "&amp;", "&lt;", "&#"};
  for (const auto& mark : marks)
    if (text.find(mark) != std::string::npos) return true;
  return false;
}

TEST(MessageSamplesTest, RealHtmlBodiesBecomePlainTextWithoutMarkupOrGluedWords) {
  struct Case {
    const char* file;
    std::uint32_t message;
    std::vector<std::string> present;  // must appear as they are
    std::vector<std::string> glued;    // words of neighbouring blocks run together: must not appear
    // Markup the converter is known to leave in this body, taken out before the markup check so that any
    // other markup is still caught.
    std::vector<std::string> known_leaks = {};
  };
  const std::vector<Case> cases = {
      {"tika-various-bodies.pst", 2097220,
       {"Subject: original email", "This is the original email (html)", "Forwarded (html)"},
       {"emailThis", "(html)Forwarded", "PMTo:"}},
      {"pstsdk-sample1.pst", 2097188, {"With a sample attachment.", "Aren\u2019t they cute?"}, {}},
      {"tika-testpst.pst", 2097348,
       {"LIVE WEBINAR: February 26, 2014 at 10am PST", "Register now", "See you there!", "The Couchbase Team"},
       {"PSTRegister", "now\nCurious", "there!Sincerely", "TeamFree"}},
      {"tika-testpst.pst", 2097380, {"Forwarding mail\u2026"}, {}},
      {"aspose-bref-mismatch.pst", 2097476, {"This message contains multiple attachments"}, {}},
      {"aspose-bref-mismatch.pst", 2097508,
       {"New Prices Launch July 1st - Buy Now To Beat The Increase", "App Stores and the Fun of Buying Software."},
       {"IncreaseOver", "Software.I was"}},
      {"pstsdk-test-unicode.pst", 2097188, {"Test"}, {}},
      {"pstsdk-submessage.pst", 2097188, {"This is the body of the regular message"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.message));
    const auto pst = open_sample(c.file);
    auto message = pst.read_normal_message(NodeId{c.message});
    ASSERT_TRUE(message.has_value());
    const auto html_body = pst.get_message_html_body(*message);
    ASSERT_TRUE(html_body && *html_body);
    const std::string& html = **html_body;
    EXPECT_EQ(html.find("<style"), std::string::npos);
    const auto text = html::html_to_text(html);
    EXPECT_FALSE(text.empty());
    auto checked = text;
    for (const auto& leak : c.known_leaks)
      for (auto at = checked.find(leak); at != std::string::npos; at = checked.find(leak)) checked.erase(at, leak.size());
    EXPECT_FALSE(has_markup(checked)) << text;
    for (const auto& p : c.present) EXPECT_NE(text.find(p), std::string::npos) << p << "\n" << text;
    for (const auto& g : c.glued) EXPECT_EQ(text.find(g), std::string::npos) << g << "\n" << text;
  }
}

TEST(MessageSamplesTest, WindowsCodePageHtmlBodiesAreUnreadableAndThePlainBodyStays) {
  // Both HTML bodies hold bytes such as 0x92 and 0x95 (Windows-1252 punctuation) that are not UTF-8. The
  // preview is the plain body's first 100 characters (not bytes: "\u00ae" is two bytes) and "...", written
  // out from the plain bodies as pffexport exports them.
  struct Case {
    std::string file;
    std::uint32_t id;
    std::string preview;
  };
  for (const auto& [file, id, preview] : std::vector<Case>{
           {"mailbagit-outlook2019.pst", 2097188,
            " <http://emclick.imodules.com/wf/open?upn=2JVxy2TAX-2FENHwDdndd4srYwH3CD-2FI-2BjnlELUaY-2BaKy-2FIxWB..."},
           {"libyal-outlook.pst", 2097188,
            " \tThank you for using Microsoft\u00ae Office Outlook\u00ae 2003! This version of Outlook includes new "
            "capabili..."}}) {
    SCOPED_TRACE(file);
    const auto pst = open_sample(file);
    auto message = pst.read_normal_message(NodeId{id});
    ASSERT_TRUE(message.has_value());
    const auto html = pst.get_message_html_body(*message);
    ASSERT_FALSE(html.has_value());
    EXPECT_EQ(html.error(), utf8::messaging::MessagingError::Kind::BodyNotDecodable);
    const auto plain = pst.get_message_plain_text_body(*message);
    ASSERT_TRUE(plain && *plain);
    EXPECT_EQ(pst.get_message_normalized_body(*message), plain);
    EXPECT_EQ(pst.get_message_preview(*message), preview);
  }
}

}  // namespace
}  // namespace velmor::file_format::pst
