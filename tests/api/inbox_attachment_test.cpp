// Opening attachments: the copy's name and place whatever the stored name says, its mode, its bytes against
// an independent reader's export, the fallback to a chosen program, the failures shown to the page, and no
// root lock held while the program picker is open.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "api/attachment_opening.hpp"
#include "util/logging.hpp"
#include "captured_log.hpp"
#include "inbox_test_support.hpp"

namespace velmor::test {
namespace {

using api::OpenAttachmentError;
using util::Uuid;
using Json = nlohmann::ordered_json;

std::vector<std::uint8_t> bytes_of(const std::filesystem::path& path) {
  const auto raw = read_file_bytes(path);
  return {raw.begin(), raw.end()};
}

void expect_private_copy(const std::filesystem::path& copy, const std::filesystem::path& folder,
                         const std::string& name) {
  EXPECT_EQ(copy.parent_path(), folder);
  EXPECT_TRUE(std::regex_match(copy.filename().string(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}-(.*)")))
      << copy;
  EXPECT_EQ(copy.filename().string().substr(37), name);
  struct stat st {};
  ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(AttachmentCopy, StoredNamesNeverLeaveTheFolder) {
  TempFolder temp;
  const auto folder = temp.path() / "tmp";  // made by the first write
  const std::string long_stem(300, 'a');
  std::string accented;
  for (int i = 0; i < 150; ++i) accented += "\xC3\xA9";  // 300 bytes of é
  struct Case {
    std::string stored;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"invoice.pdf", "invoice.pdf"},
      {"../../x", "x"},
      {"a/b\\c", "c"},
      {"..\\..\\name.exe", "name.exe"},
      {"/etc/passwd", "passwd"},
      {"C:\\Windows\\evil.dll", "evil.dll"},
      {"", "attachment"},
      {".", "attachment"},
      {"..", "attachment"},
      {"x/..", "attachment"},
      {"dir/", "attachment"},
      {std::string("a\0b.txt", 7), "attachment"},
      {std::string("report.pdf\0\0", 12), "report.pdf"},  // stored terminators
      {std::string("\0", 1), "attachment"},
      {long_stem + ".pdf", std::string(196, 'a') + ".pdf"},
      {accented, accented.substr(0, 200)},
      {accented.substr(1), accented.substr(1, 199)},  // cut before a split character
  };
  const std::vector<std::uint8_t> data = {0x25, 0x50, 0x44, 0x46, 0x00, 0xFF};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const auto copy = api::write_attachment_copy(folder, c.stored, data);
    ASSERT_TRUE(copy) << copy.error();
    expect_private_copy(*copy, folder, c.name);
    EXPECT_LE(copy->filename().string().size(), 255u);
    EXPECT_EQ(bytes_of(*copy), data);
  }
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(AttachmentCopy, UnwritableFolderFailsAndEmptyDataGivesAnEmptyFile) {
  TempFolder temp;
  std::ofstream(temp.path() / "tmp") << "a file where the folder should be";
  EXPECT_FALSE(api::write_attachment_copy(temp.path() / "tmp", "x.txt", std::vector<std::uint8_t>{1}));

  const auto empty = api::write_attachment_copy(temp.path() / "other", "empty.bin", {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::filesystem::file_size(*empty), 0u);
}

// The attachments of the loaded sample's first message, as the page lists them.
Json loaded_attachments(HeadlessHarness& h, const std::string& sample) {
  drop_file(h, sample_path(sample));
  return h.state()["mainpanel"]["c"]["selectedMessage"]["content"]["c"]["attachments"];
}

std::string uuid_of_attachment(const Json& attachments, const std::string& name) {
  for (const auto& a : attachments) {
    if (a["fileName"] == name) return a["uuid"];
  }
  return "";
}

std::string open_action(const std::string& uuid) {
  return nlohmann::json{{"t", "inboxOpenAttachment"}, {"c", {{"attachmentUuid", uuid}}}}.dump();
}

TEST(AttachmentOpening, CopyInTheVaultHoldsTheBytesAnIndependentReaderExports) {
  TempFolder exported;
  const std::string command = "pffexport -q -t '" + (exported.path() / "out").string() + "' '" +
                              sample_path("rubymsg-attach-and-inline.pst").string() + "' >/dev/null 2>&1";
  // pffexport (pff-tools) is a listed dependency: without the reference there is nothing to compare with.
  ASSERT_EQ(std::system("command -v pffexport >/dev/null 2>&1"), 0) << "pffexport is not installed (scripts/packages.txt)";
  ASSERT_EQ(std::system(command.c_str()), 0) << "pffexport failed: " << command;
  std::map<std::string, std::filesystem::path> reference;  // attach.png -> its export
  for (const auto& entry : std::filesystem::recursive_directory_iterator(exported.path())) {
    const std::string name = entry.path().filename().string();
    if (entry.path().parent_path().filename() == "Attachments") reference[name.substr(name.find('_') + 1)] = entry.path();
  }
  ASSERT_EQ(reference.size(), 2u);

  HeadlessHarness h;
  const Json attachments = loaded_attachments(h, "rubymsg-attach-and-inline.pst");
  ASSERT_EQ(attachments.size(), 2u);
  const auto tmp = h.vault_home() / "velmor" / "tmp";
  for (const auto& [name, path] : reference) {
    SCOPED_TRACE(name);
    const auto refreshes = h.dispatch(open_action(uuid_of_attachment(attachments, name)));
    ASSERT_TRUE(refreshes);
    EXPECT_EQ(refreshes->action, 0u);  // a success with no error shown changes nothing
    const auto opened = h.platform().opened_with_default();
    ASSERT_FALSE(opened.empty());
    expect_private_copy(opened.back(), tmp, name);
    EXPECT_EQ(bytes_of(opened.back()), bytes_of(path));
  }
  // Each opening writes a new copy.
  ASSERT_TRUE(h.dispatch(open_action(uuid_of_attachment(attachments, "attach.png"))));
  const auto opened = h.platform().opened_with_default();
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_NE(opened[0], opened[2]);
  EXPECT_EQ(h.state()["mainpanel"]["c"]["openAttachmentError"], nullptr);
  EXPECT_TRUE(h.platform().opened_with_chosen().empty());
}

// The copy is named as the chip: the long file name where the attachment table holds an 8.3 name (Enron,
// pstsdk-sample1.pst) or nothing (libyal-outlook.pst). Names and data lengths are the independent reader's.
TEST(AttachmentOpening, CopyIsNamedAfterTheLongFileName) {
  struct Case {
    const char* sample;
    std::uint32_t message;
    const char* name;
    std::uintmax_t bytes;
  };
  const std::vector<Case> cases = {
      {"enron-lokay.pst", 2097188, "OBA_27602_Citizens.doc", 53760},  // 0x3704 "OBA_2760.doc"
      {"libyal-outlook.pst", 2097188, "1.jpg", 1969},                 // 0x3704 empty
      {"pstsdk-sample1.pst", 2097188, "leah_thumper.jpg", 93142},     // 0x3704 "leah_t~1.jpg"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    HeadlessHarness h;
    drop_file(h, sample_path(c.sample));
    util::Uuid pst_uuid;
    {
      std::shared_lock lock(h.root()->lock);
      pst_uuid = h.root()->state.psts.begin()->first;
    }
    select_message(h, h.root()->state.uuid_ledger.message_ledger.get_uuid({pst_uuid, {c.message}}));
    const Json attachments = h.state()["mainpanel"]["c"]["selectedMessage"]["content"]["c"]["attachments"];
    ASSERT_FALSE(attachments.empty());
    ASSERT_EQ(attachments[0]["fileName"], c.name);
    ASSERT_TRUE(h.dispatch(open_action(attachments[0]["uuid"])));
    ASSERT_EQ(h.platform().opened_with_default().size(), 1u);
    const auto copy = h.platform().opened_with_default()[0];
    expect_private_copy(copy, h.vault_home() / "velmor" / "tmp", c.name);
    EXPECT_EQ(std::filesystem::file_size(copy), c.bytes);
  }
}

// An embedded message (attach method 5) is listed by its name; it is no file, so opening it writes no copy
// and shows failedToWriteTmpFile, with a log line that says why. A file attachment beside it still opens.
TEST(AttachmentOpening, EmbeddedMessageIsListedButNotWrittenOut) {
  struct Case {
    const char* sample;
    const char* name;     // the independent reader's name of the embedded message
    const char* sibling;  // a file attachment of the same message, or ""
  };
  const std::vector<Case> cases = {
      {"rubymsg-msg-in-msg.pst", "Microsoft Outlook \u30C6\u30B9\u30C8 \u30E1\u30C3\u30BB\u30FC\u30B8", "green.png"},
      {"pstsdk-submessage.pst", "This is an embedded message", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    HeadlessHarness h;
    const Json attachments = loaded_attachments(h, c.sample);
    const std::string uuid = uuid_of_attachment(attachments, c.name);
    ASSERT_FALSE(uuid.empty()) << attachments.dump();
    std::optional<std::size_t> action;
    const auto log = test::log_of("info", [&] {
      const auto refreshes = h.dispatch(open_action(uuid));
      if (refreshes) action = refreshes->action;
    });
    EXPECT_EQ(action, 1u);
    EXPECT_EQ(h.state()["mainpanel"]["c"]["openAttachmentError"].dump(), R"({"t":"failedToWriteTmpFile"})");
    for (const std::string expected : {"an attachment is not opened", "an embedded message is not written out as a file",
                                       "attachment=\"0x8025\""}) {
      EXPECT_NE(log.find(expected), std::string::npos) << expected << "\nin:\n" << log;
    }
    EXPECT_TRUE(h.platform().opened_with_default().empty());
    EXPECT_FALSE(std::filesystem::exists(h.vault_home() / "velmor" / "tmp") &&
                 !std::filesystem::is_empty(h.vault_home() / "velmor" / "tmp"));
    if (*c.sibling != '\0') {
      ASSERT_TRUE(h.dispatch(open_action(uuid_of_attachment(attachments, c.sibling))));
      EXPECT_EQ(h.state()["mainpanel"]["c"]["openAttachmentError"], nullptr);
      ASSERT_EQ(h.platform().opened_with_default().size(), 1u);
      EXPECT_EQ(std::filesystem::file_size(h.platform().opened_with_default()[0]), 134u);
    }
  }
}

TEST(AttachmentOpening, FailuresAreShownUntilClosedOrClearedBySuccess) {
  HeadlessHarness h;
  const Json attachments = loaded_attachments(h, "pstsdk-sample1.pst");
  ASSERT_EQ(attachments.size(), 1u);
  const std::string uuid = attachments[0]["uuid"];
  const auto error_shown = [&] { return h.state()["mainpanel"]["c"]["openAttachmentError"].dump(); };

  // Neither the default application nor a chosen program: the copy stays.
  h.platform().set_launch_result(std::unexpected(std::string("no program")));
  auto refreshes = h.dispatch(open_action(uuid));
  ASSERT_TRUE(refreshes);
  EXPECT_EQ(refreshes->action, 1u);
  EXPECT_EQ(error_shown(), R"({"t":"failedToOpenTmpFile"})");
  ASSERT_EQ(h.platform().opened_with_chosen().size(), 1u);
  EXPECT_EQ(h.platform().opened_with_chosen()[0], h.platform().opened_with_default()[0]);
  EXPECT_TRUE(std::filesystem::exists(h.platform().opened_with_chosen()[0]));

  // Closing the box clears it.
  refreshes = h.dispatch(R"({"t": "inboxCloseOpenAttachmentErrorPopUp"})");
  EXPECT_EQ(refreshes->action, 1u);
  EXPECT_EQ(error_shown(), "null");

  // An unknown uuid; then a success clears the error with one refresh.
  ASSERT_TRUE(h.dispatch(open_action(Uuid::new_v4().to_string())));
  EXPECT_EQ(error_shown(), R"({"t":"attachmentNotFound"})");
  h.platform().set_launch_result({});
  refreshes = h.dispatch(open_action(uuid));
  EXPECT_EQ(refreshes->action, 1u);
  EXPECT_EQ(error_shown(), "null");

  // The PST removed: its attachment uuids are forgotten.
  remove_file(h, sample_path("pstsdk-sample1.pst"));
  ASSERT_TRUE(h.dispatch(open_action(uuid)));
  EXPECT_EQ(h.root()->state.inbox.open_attachment_error, OpenAttachmentError::AttachmentNotFound);

  // A vault whose tmp folder cannot be made.
  HeadlessHarness blocked;
  const std::string blocked_uuid = loaded_attachments(blocked, "pstsdk-sample1.pst")[0]["uuid"];
  std::filesystem::create_directories(blocked.vault_home() / "velmor");
  std::ofstream(blocked.vault_home() / "velmor" / "tmp") << "not a folder";
  ASSERT_TRUE(blocked.dispatch(open_action(blocked_uuid)));
  EXPECT_EQ(blocked.state()["mainpanel"]["c"]["openAttachmentError"].dump(), R"({"t":"failedToWriteTmpFile"})");
  EXPECT_TRUE(blocked.platform().opened_with_default().empty());
}

// A desktop whose default application always fails, and whose program picker looks at the root lock and
// answers as told.
using ChosenProgram = api::Platform::ChosenProgram;
class PickerPlatform : public RecordingPlatform {
 public:
  PickerPlatform(api::SharedRoot root, std::expected<ChosenProgram, std::string> answer)
      : root_(std::move(root)), answer_(std::move(answer)) {}
  std::expected<void, std::string> open_with_default_application(const std::filesystem::path&) override {
    return std::unexpected(std::string("no default application"));
  }
  std::expected<ChosenProgram, std::string> open_with_chosen_program(const std::filesystem::path& path,
                                                                     std::string_view shown_name) override {
    lock_was_free = root_->lock.try_lock();
    if (lock_was_free) root_->lock.unlock();
    picked = path;
    shown = shown_name;
    return answer_;
  }
  bool lock_was_free = false;
  std::filesystem::path picked;
  std::string shown;

 private:
  api::SharedRoot root_;
  std::expected<ChosenProgram, std::string> answer_;
};

// The picker names the attachment by its own name, not by the copy's (which starts with a uuid); closing it
// without a choice is no failure, a program that does not start is one.
TEST(AttachmentOpening, ChosenProgramOpensTheCopyWithNoRootLockHeld) {
  HeadlessHarness h;
  const Json attachment = loaded_attachments(h, "pstsdk-sample1.pst")[0];
  const std::string uuid = attachment["uuid"];
  struct Case {
    std::expected<ChosenProgram, std::string> answer;
    std::optional<OpenAttachmentError> error;
  };
  const std::vector<Case> cases = {
      {ChosenProgram::Opened, std::nullopt},
      {ChosenProgram::NoneChosen, std::nullopt},
      {std::unexpected(std::string("the program cannot be started")), OpenAttachmentError::FailedToOpenTmpFile},
  };
  for (const auto& c : cases) {
    PickerPlatform desktop(h.root(), c.answer);
    const auto opened = api::open_attachment(h.root(), *Uuid::parse(uuid), desktop);
    EXPECT_EQ(opened.has_value(), !c.error.has_value());
    if (c.error) {
      EXPECT_EQ(opened.error(), *c.error);
    }
    EXPECT_TRUE(desktop.lock_was_free);
    EXPECT_EQ(desktop.picked.parent_path(), h.vault_home() / "velmor" / "tmp");
    EXPECT_EQ(std::filesystem::file_size(desktop.picked), 93142u);  // the JPEG's data, as libpff reads it
    EXPECT_EQ(desktop.shown, attachment["fileName"].get<std::string>());
    EXPECT_NE(desktop.picked.filename().string(), desktop.shown);
  }
}

}  // namespace
}  // namespace velmor::test
