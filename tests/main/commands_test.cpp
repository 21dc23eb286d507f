#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include "api/root.hpp"
#include "headless_harness.hpp"
#include "main/commands.hpp"
#include "main/task_runtime.hpp"
#include "main/window_title.hpp"
#include "recording_platform.hpp"
#include "util/logging.hpp"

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

}  // namespace
}  // namespace velmor
