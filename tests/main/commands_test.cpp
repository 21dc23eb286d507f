#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "api/root.hpp"
#include "file_format/pst/pst_error.hpp"
#include "headless_harness.hpp"
#include "main/commands.hpp"
#include "main/task_runtime.hpp"
#include "main/window_title.hpp"
#include "recording_platform.hpp"
#include "samples.hpp"
#include "util/logging.hpp"
#include "util/ts_io_error.hpp"
#include "util/utf8.hpp"

namespace velmor {
namespace {

using namespace std::chrono_literals;

// Captures the log lines written while it lives.
class LogCapture {
 public:
  LogCapture() : file_(std::tmpfile()) { util::install_logging(util::LogSettings{util::LogFilter::info_default(), false, file_}); }
  ~LogCapture() {
    util::install_logging(util::LogSettings{util::LogFilter::nothing(), false, stdout});
    std::fclose(file_);
  }
  std::string text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    for (int c; (c = std::fgetc(file_)) != EOF;) out += static_cast<char>(c);
    return out;
  }

 private:
  std::FILE* file_;
};

// A platform whose file dialog stays open until the test closes it.
class BlockingDialogPlatform : public test::RecordingPlatform {
 public:
  std::optional<std::vector<std::filesystem::path>> pick_files(bool) override {
    opened_.set_value();
    close_.get_future().wait();
    return std::nullopt;
  }
  std::promise<void> opened_;
  std::promise<void> close_;
};

struct Fixture {
  explicit Fixture(std::shared_ptr<test::RecordingPlatform> recording = std::make_shared<test::RecordingPlatform>())
      : platform(std::move(recording)) {
    app.platform = platform;
    app.root = api::make_shared_root();
    app.make_refresh = [this] { return api::RootRefresh([this] { ++refreshes; }); };
    app.send_server_event = [](const api::ServerEvent&) {};
    app.spawn = [this](std::function<void()> task) { runtime.spawn(std::move(task)); };
  }
  std::shared_ptr<test::RecordingPlatform> platform;
  std::atomic<int> refreshes = 0;
  TaskRuntime runtime{2, 16};
  AppHandle app;
};

// Hands a call to the handler and returns the future answer.
std::future<std::expected<std::string, std::string>> call(const AppHandle& app, std::string command,
                                                          nlohmann::json argument, bool* handled = nullptr) {
  auto promise = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
  auto future = promise->get_future();
  PageCall page_call{std::move(command), std::move(argument),
                     [promise](std::expected<std::string, std::string> result) { promise->set_value(std::move(result)); }};
  const bool was_handled = command_handler(app, page_call);
  if (handled) *handled = was_handled;
  return future;
}

class Commands : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", vault_.path().c_str(), 1); }
  test::TempFolder vault_;
};

TEST_F(Commands, HandlerTakesExactlyTheTwoNames) {
  Fixture f;
  for (const char* name : {"get_web_page_state ", "Get_web_page_state", "dispatch_web_page_actio",
                           "dispatch_web_page_action\n", "plugin:event|emit", ""}) {
    bool answered = false;
    PageCall page_call{name, nlohmann::json::object(), [&](auto) { answered = true; }};
    EXPECT_FALSE(command_handler(f.app, page_call)) << name;
    EXPECT_EQ(page_call.command, name);  // released untouched for the shell
    EXPECT_TRUE(page_call.answer);
    EXPECT_FALSE(answered);
  }
  bool handled = false;
  auto answer = call(f.app, "get_web_page_state", nlohmann::json::object(), &handled);
  EXPECT_TRUE(handled);
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
}

TEST_F(Commands, GetWebPageStateSetsTheTitleAndLogsBothEvents) {
  Fixture f;
  LogCapture log;
  auto answer = call(f.app, "get_web_page_state", nlohmann::json::object()).get();
  ASSERT_TRUE(answer);
  const auto state = nlohmann::json::parse(*answer);
  EXPECT_EQ(state["popUp"], nlohmann::json({{"t", "disclaimer"}}));
  EXPECT_EQ(state["mainpanel"]["t"], "home");
  EXPECT_EQ(f.platform->window_titles(), std::vector<std::string>{window_title()});
  const std::string text = log.text();
  EXPECT_NE(text.find(" INFO velmor: function=\"get_web_page_state\" status=\"starting\"\n"), std::string::npos);
  EXPECT_NE(text.find(" INFO velmor: function=\"get_web_page_state\" status=\"ending\" duration=\""), std::string::npos);
}

// "heldPieces" asks for the text for a holder of pieces; anything but a list of decimal keys is refused.
TEST_F(Commands, GetWebPageStateReadsTheHeldPieces) {
  Fixture f;
  auto holder = call(f.app, "get_web_page_state", {{"heldPieces", {"1", "18446744073709551615"}}}).get();
  ASSERT_TRUE(holder) << holder.error();
  EXPECT_TRUE(nlohmann::json::parse(*holder)["$pieces"].is_array());
  for (const auto& argument :
       {nlohmann::json{{"heldPieces", "1"}}, nlohmann::json{{"heldPieces", {1}}},
        nlohmann::json{{"heldPieces", {"-1"}}}, nlohmann::json{{"heldPieces", {"18446744073709551616"}}},
        nlohmann::json{{"heldPieces", {"1x"}}}, nlohmann::json{{"heldPieces", {""}}}}) {
    auto answer = call(f.app, "get_web_page_state", argument).get();
    ASSERT_FALSE(answer) << argument.dump();
    EXPECT_NE(answer.error().find("`heldPieces`"), std::string::npos) << answer.error();
  }
}

TEST_F(Commands, DispatchAnswersNullAfterTheRootHandledTheAction) {
  Fixture f;
  LogCapture log;
  auto answer = call(f.app, "dispatch_web_page_action", {{"action", {{"t", "closePopUp"}}}}).get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "null");
  EXPECT_TRUE(api::get_web_page_state(f.app.root)["popUp"].is_null());
  EXPECT_GE(f.refreshes.load(), 1);
  const std::string text = log.text();
  EXPECT_NE(text.find("function=\"dispatch_web_page_action\" status=\"starting\" action=\"ClosePopUp\"\n"),
            std::string::npos);
  EXPECT_NE(text.find("function=\"dispatch_web_page_action\" status=\"ending\" action=\"ClosePopUp\" duration=\""),
            std::string::npos);
}

TEST_F(Commands, DispatchRefusesAnArgumentThatIsNotAnActionAndRunsNothing) {
  Fixture f;
  LogCapture log;
  for (const auto& argument : {nlohmann::json::object(), nlohmann::json{{"action", {{"t", "noSuchAction"}}}},
                               nlohmann::json{{"action", nullptr}}}) {
    auto answer = call(f.app, "dispatch_web_page_action", argument).get();
    ASSERT_FALSE(answer) << argument.dump();
    EXPECT_NE(answer.error().find("`action`"), std::string::npos);
    EXPECT_NE(answer.error().find("dispatch_web_page_action"), std::string::npos);
  }
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(f.refreshes.load(), 0);
  EXPECT_EQ(api::get_web_page_state(f.app.root)["popUp"], nlohmann::json({{"t", "disclaimer"}}));
}

TEST_F(Commands, ABlockedDispatchDoesNotHoldBackThePageState) {
  auto platform = std::make_shared<BlockingDialogPlatform>();
  Fixture f(platform);
  auto opened = platform->opened_.get_future();
  auto dispatch = call(f.app, "dispatch_web_page_action", {{"action", {{"t", "loadPstFilesFromFileExplorer"}}}});
  ASSERT_EQ(opened.wait_for(5s), std::future_status::ready);
  // The dialog is open: the dispatch has not answered, but the page state still comes.
  EXPECT_EQ(dispatch.wait_for(50ms), std::future_status::timeout);
  for (int i = 0; i < 4; ++i) {
    auto state = call(f.app, "get_web_page_state", nlohmann::json::object());
    ASSERT_EQ(state.wait_for(5s), std::future_status::ready);
  }
  platform->close_.set_value();
  ASSERT_EQ(dispatch.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(*dispatch.get(), "null");
}


// A platform whose title request throws, standing in for any fault inside a command's task.
class ThrowingTitlePlatform : public test::RecordingPlatform {
 public:
  void set_window_title(std::string_view) override { throw std::runtime_error("the title request broke"); }
};

TEST_F(Commands, ATaskThatThrowsIsLoggedAndAnsweredWithAnErrorAndTheProcessGoesOn) {
  Fixture f(std::make_shared<ThrowingTitlePlatform>());
  LogCapture log;
  auto answer = call(f.app, "get_web_page_state", nlohmann::json::object()).get();
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("get_web_page_state"), std::string::npos) << answer.error();
  EXPECT_NE(answer.error().find("the title request broke"), std::string::npos) << answer.error();
  EXPECT_NE(log.text().find("ERROR velmor: The command failed function=\"get_web_page_state\" "
                            "error=\"the title request broke\"\n"),
            std::string::npos)
      << log.text();
  // The runtime's workers are still there for the next command.
  auto next = call(f.app, "dispatch_web_page_action", {{"action", {{"t", "closePopUp"}}}}).get();
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, "null");
}

// The state may hold text that is not UTF-8 (here a message as strerror gives it in ISO-8859-1): the command
// still writes the page state, with U+FFFD in place of the invalid bytes.
TEST_F(Commands, ThePageStateIsWrittenWhateverBytesItsTextsHold) {
  Fixture f;
  {
    namespace pst = file_format::pst;
    std::unique_lock lock(f.app.root->lock);
    auto& source = f.app.root->state.sidepanel.sources["/tmp/a.pst"];
    source.status = api::RootServerStateSidepanelSource::Status::FailedToLoad;
    source.error = pst::PstError(pst::PstError::Kind::FailedToReadHeader,
                                 pst::utf8::ndb::NdbError::io({"PermissionDenied", "Permission non accord\xE9" "e"}));
  }
  auto answer = call(f.app, "get_web_page_state", nlohmann::json::object()).get();
  ASSERT_TRUE(answer) << answer.error();
  const auto state = nlohmann::json::parse(*answer);
  EXPECT_EQ(state["sidepanel"]["content"]["c"]["sources"][0]["status"]["c"]["c"]["c"]["message"],
            "Permission non accord\uFFFDe")
      << *answer;
}

// The process in French with the ISO-8859-1 character set, so that the system's messages are not UTF-8
// (EACCES reads "Permission non accord\xE9e"). The locale is built for the test with localedef into a folder of
// its own (LOCPATH); the messages are glibc's own translations.
class Latin1FrenchLocale {
 public:
  Latin1FrenchLocale() {
    const std::string command = "localedef -c -i fr_FR -f ISO-8859-1 '" + (folder_.path() / kName).string() +
                                "' >/dev/null 2>&1";
    (void)std::system(command.c_str());
    ::setenv("LOCPATH", folder_.path().c_str(), 1);
    active_ = std::setlocale(LC_ALL, kName) != nullptr;
  }
  ~Latin1FrenchLocale() {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
  }
  Latin1FrenchLocale(const Latin1FrenchLocale&) = delete;
  Latin1FrenchLocale& operator=(const Latin1FrenchLocale&) = delete;

  // Whether strerror now gives text that is not UTF-8.
  bool active() const { return active_ && util::lossy_utf8(std::strerror(EACCES)) != std::strerror(EACCES); }

 private:
  static constexpr const char* kName = "fr_FR.ISO-8859-1";
  test::TempFolder folder_;
  bool active_ = false;
};

// Lowers the effective capabilities of the calling thread, and so of every thread it starts, while it lives:
// a folder without write permission then refuses root as it refuses anyone else.
class WithoutCapabilities {
 public:
  WithoutCapabilities() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective = lowered[1].effective = 0;
    (void)::syscall(SYS_capset, &header_, lowered);
  }
  ~WithoutCapabilities() { (void)::syscall(SYS_capset, &header_, saved_); }
  WithoutCapabilities(const WithoutCapabilities&) = delete;
  WithoutCapabilities& operator=(const WithoutCapabilities&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

// The commands on the whole back end, its events on the real bus.
struct BackEnd {
  BackEnd() {
    f.app.root = h.root();
    f.app.send_server_event = [this](const api::ServerEvent& event) { h.send(event); };
  }
  nlohmann::json state() {
    auto answer = call(f.app, "get_web_page_state", nlohmann::json::object());
    EXPECT_EQ(answer.wait_for(60s), std::future_status::ready);
    auto text = answer.get();
    EXPECT_TRUE(text) << text.error();
    return text ? nlohmann::json::parse(*text) : nlohmann::json();
  }
  void dispatch(const nlohmann::json& action) {
    auto answer = call(f.app, "dispatch_web_page_action", {{"action", action}});
    ASSERT_EQ(answer.wait_for(120s), std::future_status::ready);
    auto result = answer.get();
    ASSERT_TRUE(result) << result.error();
  }
  void drop(const std::filesystem::path& path) {
    dispatch({{"t", "loadPstFilesFromDragAndDrop"}, {"c", {{"filePaths", {path.string()}}}}});
  }
  test::HeadlessHarness h;
  Fixture f;
};

// In a locale whose messages are not UTF-8, a source that fails to load and an export into a folder that
// cannot be written carry the system's message into the page state; the page state is still written (the
// message made UTF-8), the back end goes on, and the red mark set before is still there.
TEST_F(Commands, SystemMessagesInANonUtf8LocaleReachThePageAsUtf8AndTheBackEndGoesOn) {
  WithoutCapabilities no_override;  // first: every thread of the test inherits it
  Latin1FrenchLocale locale;
  ASSERT_TRUE(locale.active()) << "the fr_FR.ISO-8859-1 locale or glibc's French messages are missing "
                                  "(Debian packages locales and libc-l10n, scripts/packages.txt)";
  test::TempFolder work;
  const auto read_only = work.path() / "read-only";
  std::filesystem::create_directory(read_only);
  ASSERT_EQ(::chmod(read_only.c_str(), 0555), 0);
  ASSERT_LT(::open((read_only / "probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600), 0) << "the folder is writable";

  BackEnd b;
  b.drop(test::sample_path("tika-various-bodies.pst"));
  nlohmann::json state = b.state();
  ASSERT_EQ(state["mainpanel"]["t"], "inbox") << state.dump();
  const std::string message = state["mainpanel"]["c"]["selectedFolder"]["content"]["c"]["messages"][0]["uuid"];
  b.dispatch({{"t", "inboxChangeMessageColor"}, {"c", {{"messageUuid", message}, {"color", {{"t", "red"}}}}}});

  // The process's own memory file is a regular file that opens but cannot be read at offset 0 (nothing is
  // mapped there): EIO, whose French message has an accent.
  b.drop("/proc/self/mem");

  const std::string pst_uuid = b.h.root()->state.psts.begin()->first.to_string();
  b.dispatch({{"t", "openPopUp"}, {"c", {{"popUp", {{"t", "exportersPstCompressor"}}}}}});
  b.f.platform->set_save_path(read_only / "copy.pst");
  b.dispatch({{"t", "exportersPstCompressorSelectPst"}, {"c", {{"pstUuid", pst_uuid}}}});

  state = b.state();
  const auto expected = [](int error) { return util::lossy_utf8(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; };
  nlohmann::json failed;
  for (const auto& source : state["sidepanel"]["content"]["c"]["sources"])
    if (source["status"]["t"] == "failedToLoad") failed = source["status"]["c"];
  EXPECT_EQ(failed, nlohmann::json::parse(R"({"t":"failedToReadHeader","c":{"t":"io","c":{"kind":"Uncategorized","message":)" +
                                          nlohmann::json(expected(EIO)).dump() + "}}}"))
      << state["sidepanel"].dump();
  EXPECT_EQ(state["popUp"]["c"],
            nlohmann::json::parse(R"({"t":"error","c":{"error":{"t":"failedToMapPst","c":{"t":"io","c":{"kind":"PermissionDenied","message":)" +
                                  nlohmann::json(expected(EACCES)).dump() + "}}}}}"))
      << state["popUp"].dump();
  EXPECT_NE(expected(EACCES).find("\uFFFD"), std::string::npos);
  // The message is made UTF-8 where it enters, not only when the state is written.
  EXPECT_EQ(util::TSIoError::from_errno(EACCES).message, expected(EACCES));

  // The mark set before both failures is still there.
  b.dispatch({{"t", "closePopUp"}});
  state = b.state();
  EXPECT_EQ(state["mainpanel"]["c"]["selectedFolder"]["content"]["c"]["messages"][0]["messageColor"],
            nlohmann::json({{"t", "red"}}))
      << state["mainpanel"].dump();
}

}  // namespace
}  // namespace velmor
