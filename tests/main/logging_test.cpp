/*
 * Tests logging from its small text helpers up to the finished output of a dispatched page
 * command. The formatting, parsing and settings functions are checked on their return values, and
 * the settings tests also read back what was written to a temporary error stream. The last tests
 * go through install_logging, whose settings the emitting code then uses without being handed
 * them. Such a test therefore installs a filter that lets nothing through before it closes its own
 * stream.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "api/root.hpp"
#include "main/commands.hpp"
#include "temp_env.hpp"
#include "util/logging.hpp"

namespace velmor::util {
namespace {

using namespace std::chrono_literals;

// The unit is chosen from the exact duration and rounding to two decimals comes afterwards. That
// is why 999'999ns, still below one millisecond, reads 1000.00µs and not 1.00ms, while
// 12'345'678ns rounds up to 12.35ms. Zero reaches no unit and falls back to nanoseconds.
TEST(FormatDuration, TwoDecimalsInTheLargestUnitThatIsAtLeastOne) {
  const struct {
    std::chrono::nanoseconds duration;
    const char* text;
  } cases[] = {
      {1500us, "1.50ms"},       {12'345'678ns, "12.35ms"}, {850us, "850.00\u00b5s"},
      {999ns, "999.00ns"},      {0ns, "0.00ns"},           {1000ns, "1.00\u00b5s"},
      {2'500'000'000ns, "2.50s"}, {999'999ns, "1000.00\u00b5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_duration(c.duration), c.text) << c.duration.count();
}

// A bare level sets the default and target=level overrides it for that target and those below it.
// With info,velmor::api=debug, velmor::api::root gets Debug, but velmor::apix does not, because a
// prefix counts only up to a :: boundary. Levels ignore case, and spaces around directives are
// skipped.
TEST(LogFilter, DirectivesSelectLevelsByTargetPrefix) {
  const struct {
    const char* directives;
    LogLevel level;
    const char* target;
    bool enabled;
  } cases[] = {
      {"warn", LogLevel::Info, "velmor", false},
      {"warn", LogLevel::Warn, "velmor", true},
      {"info", LogLevel::Debug, "velmor", false},
      {"debug", LogLevel::Debug, "velmor::api", true},
      {"info,velmor::api=debug", LogLevel::Debug, "velmor::api::root", true},
      {"info,velmor::api=debug", LogLevel::Debug, "velmor", false},
      {"info,velmor::api=debug", LogLevel::Debug, "velmor::apix", false},
      {"velmor=off", LogLevel::Error, "velmor", false},
      {"velmor=error", LogLevel::Info, "other", false},  // only named targets are logged
      {" INFO , velmor=Trace ", LogLevel::Trace, "velmor", true},
      {"", LogLevel::Error, "velmor", false},
  };
  for (const auto& c : cases) {
    auto filter = LogFilter::parse(c.directives);
    ASSERT_TRUE(filter) << c.directives;
    EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled) << c.directives << " " << c.target;
  }
}

// One malformed directive gives no filter at all: an unknown level, a missing target, a missing
// level, a space inside a target, and a second equals sign.
TEST(LogFilter, RefusesDirectivesThatDoNotParse) {
  for (const char* bad : {"velmor=loud", "=info", "velmor=", "vel mor=info", "a=b=c"})
    EXPECT_FALSE(LogFilter::parse(bad)) << bad;
}

class LoggingEnvironment : public ::testing::Test {
 protected:
  void SetUp() override { err_ = std::tmpfile(); }
  void TearDown() override { std::fclose(err_); }
  // Flushing and rewinding first lets the same stream be read from its start after the tested code
  // has written to it.
  std::string errors() {
    std::fflush(err_);
    std::rewind(err_);
    std::string text;
    // The int keeps a 0xff byte distinct from EOF, which a char could confuse.
    for (int c; (c = std::fgetc(err_)) != EOF;) text += static_cast<char>(c);
    return text;
  }
  std::FILE* err_ = nullptr;
};

TEST_F(LoggingEnvironment, UnsetVariableLogsInfoWithColour) {
  const auto settings = logging_settings_for(std::nullopt, std::nullopt, err_);
  EXPECT_TRUE(settings.filter.enabled(LogLevel::Info, "velmor"));
  EXPECT_FALSE(settings.filter.enabled(LogLevel::Debug, "velmor"));
  EXPECT_TRUE(settings.colour);
  EXPECT_EQ(errors(), "");
}

// A variable that is set but empty counts as unset, so colour stays on.
TEST_F(LoggingEnvironment, NoColorOnlyWhenNonEmpty) {
  EXPECT_TRUE(logging_settings_for(std::nullopt, std::string_view(""), err_).colour);
  EXPECT_FALSE(logging_settings_for(std::nullopt, std::string_view("1"), err_).colour);
}

// Readable text with a bad directive turns logging off entirely, even for errors, rather than
// falling back to a default. The single line on the error stream names both the variable and the
// refused value.
TEST_F(LoggingEnvironment, UnparsableValueLogsNothingAndSaysSoOnce) {
  const auto settings = logging_settings_for(std::string_view("velmor=loud"), std::nullopt, err_);
  EXPECT_FALSE(settings.filter.enabled(LogLevel::Error, "velmor"));
  const std::string text = errors();
  EXPECT_NE(text.find("VELMOR_LOG"), std::string::npos);
  EXPECT_NE(text.find("velmor=loud"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

// These bytes are not valid UTF-8. Unlike a bad directive, they leave logging at the info default,
// though a message is still written.
TEST_F(LoggingEnvironment, InvalidTextFallsBackToInfo) {
  const auto settings = logging_settings_for(std::string_view("\xff\xfe"), std::nullopt, err_);
  EXPECT_TRUE(settings.filter.enabled(LogLevel::Info, "velmor"));
  EXPECT_NE(errors().find("VELMOR_LOG"), std::string::npos);
}

TEST(LogEvent, FieldsInOrderWithQuotedEscapedText) {
  EXPECT_EQ(format_log_event(LogLevel::Info, "velmor", std::nullopt,
                             {{"function", "dispatch_web_page_action"},
                              {"status", "starting"},
                              {"action", "RemovePstFile { path: \"C:\\a\" }"}},
                             false),
            " INFO velmor: function=\"dispatch_web_page_action\" status=\"starting\" "
            "action=\"RemovePstFile { path: \\\"C:\\\\a\\\" }\"");
  EXPECT_EQ(format_log_event(LogLevel::Warn, "velmor", std::string_view("starting"), {}, false),
            " WARN velmor: starting");
  EXPECT_EQ(escape_log_text("a\nb\x01"), "a\\nb\\u{1}");
}

// The macro checks the filter before it evaluates its field expressions, so a filtered event costs
// no string building. Side effects in such an expression happen only when the event is logged.
TEST(LogEvent, ValuesAreNotBuiltForFilteredEvents) {
  std::FILE* sink = std::tmpfile();
  install_logging(LogSettings{*LogFilter::parse("warn"), false, sink});
  int built = 0;
  auto value = [&] {
    ++built;
    return std::string("x");
  };
  VELMOR_LOG_EVENT(LogLevel::Info, "velmor", std::nullopt, {{"action", value()}});
  EXPECT_EQ(built, 0);
  VELMOR_LOG_EVENT(LogLevel::Warn, "velmor", std::nullopt, {{"action", value()}});
  EXPECT_EQ(built, 1);
  // The settings still point at sink, so they must be replaced before it is closed.
  install_logging(LogSettings{LogFilter::nothing(), false, stdout});
  std::fclose(sink);
}

// What VELMOR_LOG lets through to the output, written by the real emitters: dispatching an empty drop through
// the page command writes the command's INFO lines (target velmor), the root's DEBUG line
// (velmor::api::root) and the sources' DEBUG line (velmor::api::pst_sources).
TEST(VelmorLog, EachTargetWritesTheLevelsItsDirectiveAllows) {
  test::TempFolder vault;
  test::ScopedEnv env;
  // Code following the XDG convention now looks in the temporary folder, which keeps the user's
  // own configuration out of the result.
  env.set("XDG_CONFIG_HOME", vault.path().string());
  const std::string command_start = " INFO velmor: function=\"dispatch_web_page_action\" status=\"starting\"";
  const std::string command_end = " INFO velmor: function=\"dispatch_web_page_action\" status=\"ending\"";
  const std::string root_debug = "DEBUG velmor::api::root: function=\"dispatch_web_page_action\"";
  const std::string sources_debug = "DEBUG velmor::api::pst_sources: function=\"load_pst_files\"";
  // A target without a level lets its DEBUG lines through, as the pst_sources case shows. In
  // debug,velmor::api=warn the more specific directive wins and silences both api lines, while the
  // command's INFO lines pass by the default.
  const struct {
    const char* velmor_log;
    std::vector<std::string> written;
    std::vector<std::string> not_written;
  } cases[] = {
      {"velmor::api=debug", {root_debug, sources_debug}, {command_start, command_end}},
      {"info,velmor::api::root=debug", {command_start, command_end, root_debug}, {sources_debug}},
      {"velmor::api::pst_sources", {sources_debug}, {command_start, root_debug}},
      {"debug,velmor::api=warn", {command_start, command_end}, {root_debug, sources_debug}},
      {"info", {command_start, command_end}, {root_debug, sources_debug}},
      {"velmor=debug", {command_start, command_end, root_debug, sources_debug}, {}},
  };
  for (const auto& c : cases) {
    char* buffer = nullptr;
    std::size_t size = 0;
    // The stream updates buffer and size only on a flush or close, and the caller has to free the
    // buffer.
    std::FILE* out = open_memstream(&buffer, &size);
    ASSERT_NE(out, nullptr);
    // The value "1" switches colour off, since colour codes could break up the expected
    // substrings.
    LogSettings settings = logging_settings_for(std::string_view(c.velmor_log), std::string_view("1"), stderr);
    settings.out = out;
    install_logging(std::move(settings));
    velmor::AppHandle app;
    app.root = api::make_shared_root();
    const auto answer = velmor::dispatch_web_page_action_command(
        app, nlohmann::json{{"action", {{"t", "loadPstFilesFromDragAndDrop"}, {"c", {{"filePaths", nlohmann::json::array()}}}}}});
    // Logging has to leave the stream before it is closed. Closing then settles buffer and size,
    // the text is copied, and only after that is the buffer freed.
    install_logging(LogSettings{LogFilter::nothing(), false, stdout});
    std::fclose(out);
    const std::string log(buffer, size);
    std::free(buffer);
    // A failed assertion returns from the test, so it waits until logging is reset and the buffer
    // is freed.
    ASSERT_TRUE(answer) << answer.error();
    for (const auto& line : c.written) EXPECT_NE(log.find(line), std::string::npos) << c.velmor_log << ": " << line << "\n" << log;
    for (const auto& line : c.not_written) EXPECT_EQ(log.find(line), std::string::npos) << c.velmor_log << ": " << line << "\n" << log;
  }
}

}  // namespace
}  // namespace velmor::util
