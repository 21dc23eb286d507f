/*
 * Follows the window geometry from JSON text to the requests made of a window. decode, encode and
 * fit_to_monitor are checked on plain values, without touching the disk. The fixture tests use a
 * real file in a folder of their own: load tells its two errors apart, on_window_event merges a
 * new size or position into the stored record, and setup fits that record to the monitor and asks
 * for the size, then the position. A missing or undecodable record is replaced by 1200 by 800 at
 * 0, 0.
 */
#include "dbi/window_settings.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_env.hpp"

namespace velmor::dbi::window_settings {
namespace {

namespace fs = std::filesystem;
// The ends of the field ranges: x and y are signed 32-bit numbers, width and height unsigned ones.
constexpr auto kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr auto kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr auto kU32Max = std::numeric_limits<std::uint32_t>::max();

TEST(WindowSettingsText, DecodesTheRecordStrictly) {
  // An `expected` of nullopt means that decode must refuse the text with Undecodable.
  struct Case {
    std::string text;
    std::optional<WindowSettings> expected;
  };
  // Keys may come in any order, and unknown ones are skipped whatever their type. Numbers must be
  // written as integers, so 1.0 and 1e3 are refused although their values are whole. The range
  // cases lie one step outside: 4294967296 is kU32Max + 1 and -2147483649 is kI32Min - 1. An
  // invalid UTF-8 byte refuses the text even inside an unknown key.
  const std::vector<Case> cases = {
      {R"({"V1":{"width":1200,"height":800,"x":0,"y":0}})", WindowSettings{1200, 800, 0, 0}},
      {" \n{ \"V1\" :\t{\"y\":10,\"x\":-8,\"height\":768,\"width\":1024} }\r\n ", WindowSettings{1024, 768, -8, 10}},
      {R"({"V1":{"width":0,"height":4294967295,"x":-2147483648,"y":2147483647}})",
       WindowSettings{0, kU32Max, kI32Min, kI32Max}},
      {R"({"V1":{"width":1,"height":2,"x":3,"y":4,"maximised":true,"extra":{"a":[1]}}})", WindowSettings{1, 2, 3, 4}},
      {R"({"V1":{"width":1,"height":2,"x":-0,"y":4}})", WindowSettings{1, 2, 0, 4}},
      // Refused:
      {R"({"V2":{"width":1,"height":2,"x":3,"y":4}})", std::nullopt},
      {R"({"V1":{"width":1,"height":2,"x":3,"y":4},"V0":{}})", std::nullopt},
      {R"({"V1":{"width":1,"height":2,"x":3,"y":4},"V1":{"width":1,"height":2,"x":3,"y":4}})", std::nullopt},
      {R"("V1")", std::nullopt},
      {R"([{"V1":{"width":1,"height":2,"x":3,"y":4}}])", std::nullopt},
      {R"({"V1":[1,2,3,4]})", std::nullopt},
      {R"({"V1":{"width":-1,"height":2,"x":3,"y":4}})", std::nullopt},
      {R"({"V1":{"width":4294967296,"height":2,"x":3,"y":4}})", std::nullopt},
      {R"({"V1":{"width":1,"height":2,"x":2147483648,"y":4}})", std::nullopt},
      {R"({"V1":{"width":1,"height":2,"x":3,"y":-2147483649}})", std::nullopt},
      {R"({"V1":{"width":1.5,"height":2,"x":3,"y":4}})", std::nullopt},
      {R"({"V1":{"width":1.0,"height":2,"x":3,"y":4}})", std::nullopt},
      {R"({"V1":{"width":1e3,"height":2,"x":3,"y":4}})", std::nullopt},
      {R"({"V1":{"width":"1","height":2,"x":3,"y":4}})", std::nullopt},
      {R"({"V1":{"width":1,"height":2,"x":3}})", std::nullopt},
      {R"({"V1":{"width":1,"width":1,"height":2,"x":3,"y":4}})", std::nullopt},
      {R"({"V1":{"width":1,"height":2,"x":3,"y":4}} x)", std::nullopt},
      {R"({"V1":{"width":1,"height":2,"x":3,"y":4}}{})", std::nullopt},
      {"{\"V1\":{\"width\":1,\"height\":2,\"x\":3,\"y\":4,\"n\":\"\xff\"}}", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto decoded = decode(c.text);
    if (c.expected) {
      // ASSERT, not EXPECT: the next line dereferences the result, which needs a value.
      ASSERT_TRUE(decoded.has_value()) << c.text;
      EXPECT_EQ(*decoded, *c.expected) << c.text;
    } else {
      // Likewise error() may be read only when there is no value.
      ASSERT_FALSE(decoded.has_value()) << c.text;
      EXPECT_EQ(decoded.error(), WindowSettingsLoadError::Undecodable) << c.text;
    }
  }
}

TEST(WindowSettingsText, EncodesOneCompactLineThatReadsBack) {
  // Pins the key order and the absence of spaces and of a final newline, on which the file
  // comparisons below rely.
  EXPECT_EQ(encode({1024, 768, -8, 10}), R"({"V1":{"width":1024,"height":768,"x":-8,"y":10}})");
  const WindowSettings extreme{kU32Max, 0, kI32Min, kI32Max};
  // Equal only if decode succeeded, so a refusal of the extreme values fails here too.
  EXPECT_EQ(decode(encode(extreme)), extreme);
}

TEST(WindowSettingsFit, FitsTheSavedGeometryOntoTheMonitor) {
  struct Case {
    const char* what;
    WindowSettings saved;
    // Mind the field order: a MonitorArea starts with x and y, a WindowSettings with width and
    // height.
    MonitorArea monitor;
    WindowSettings expected;
  };
  // The size is raised to at least 320 by 240 first and cut to the monitor second, so a 200 by 100
  // monitor gives 200 by 100. The position is then held between the monitor's corner and the last
  // place where the window still fits: x 1500 becomes 1920 - 800 = 1120 and y 900 becomes 1080 -
  // 600 = 480. In the overflow case the right edge is kI32Max - 99 + 100, one more than 32 signed
  // bits hold.
  const Case cases[] = {
      {"default on a large primary monitor", {1200, 800, 0, 0}, {0, 0, 1920, 1080}, {1200, 800, 0, 0}},
      {"default cut to a small monitor", {1200, 800, 0, 0}, {0, 0, 1024, 600}, {1024, 600, 0, 0}},
      {"left of and above the monitor", {800, 600, -50, -20}, {0, 0, 1920, 1080}, {800, 600, 0, 0}},
      {"past the right and bottom edges", {800, 600, 1500, 900}, {0, 0, 1920, 1080}, {800, 600, 1120, 480}},
      {"inside a monitor right of the first", {800, 600, 2000, 100}, {1920, 0, 2560, 1440}, {800, 600, 2000, 100}},
      {"onto a monitor right of the first", {800, 600, 10, 10}, {1920, 0, 2560, 1440}, {800, 600, 1920, 10}},
      {"onto a monitor at negative coordinates", {3000, 600, 0, 0}, {-1280, -1024, 1280, 1024},
       {1280, 600, -1280, -600}},
      {"zero size raised to the usable minimum", {0, 0, 100, 100}, {0, 0, 1920, 1080}, {320, 240, 100, 100}},
      {"small size kept above the minimum", {500, 400, 0, 0}, {0, 0, 1920, 1080}, {500, 400, 0, 0}},
      {"minimum cut to a tiny monitor", {0, 0, 0, 0}, {0, 0, 200, 100}, {200, 100, 0, 0}},
      {"extreme values do not overflow", {kU32Max, kU32Max, kI32Max, kI32Min}, {kI32Max - 99, kI32Min, 100, kU32Max},
       {100, kU32Max, kI32Max - 99, kI32Min}},
      {"a monitor without area", {800, 600, 50, 50}, {10, 20, 0, 0}, {0, 0, 10, 20}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_to_monitor(c.saved, c.monitor), c.expected) << c.what;
}

// Each test gets its own vault.
class WindowSettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("XDG_CONFIG_HOME", config_.path().native()); }
  // Spelled out here rather than taken from File::path(), so that the two can be compared.
  fs::path file() const { return config_.path() / "velmor" / "window_settings.json"; }
  void write_file(const std::string& text) {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string read_file() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Must stay before env_: members are destroyed in reverse order, so the folder goes last.
  test::TempFolder config_;
  test::ScopedEnv env_;
};

TEST_F(WindowSettingsFileTest, LoadTellsAMissingFileFromAnUndecodableOne) {
  EXPECT_EQ(File::path(), file());
  EXPECT_EQ(WindowSettings::load().error(), WindowSettingsLoadError::Unreadable);
  fs::create_directories(file());  // a folder in the file's place
  EXPECT_EQ(WindowSettings::load().error(), WindowSettingsLoadError::Unreadable);
  fs::remove(file());
  // Well-formed JSON with a width out of range: the file was read, so the error is now
  // Undecodable.
  write_file(R"({"V1":{"width":-1,"height":2,"x":3,"y":4}})");
  EXPECT_EQ(WindowSettings::load().error(), WindowSettingsLoadError::Undecodable);
}

TEST_F(WindowSettingsFileTest, FirstEventsWithoutAFileTakeTheDefaultsOfTheOtherHalf) {
  // A Resized event supplies only width and height; its zeros for x and y are not taken as a
  // position.
  on_window_event({WindowEvent::Kind::Resized, 1000, 700, 0, 0});
  EXPECT_EQ(read_file(), R"({"V1":{"width":1000,"height":700,"x":0,"y":0}})");
  // Without this the Moved event would keep the stored 1000 by 700 instead of showing the default
  // size.
  fs::remove(file());
  on_window_event({WindowEvent::Kind::Moved, 0, 0, -8, 10});
  EXPECT_EQ(read_file(), R"({"V1":{"width":1200,"height":800,"x":-8,"y":10}})");
  // With a file present the other half comes from it: x -8 and y 10 stay, although the event
  // carries zeros.
  on_window_event({WindowEvent::Kind::Resized, 1024, 768, 0, 0});
  EXPECT_EQ(read_file(), R"({"V1":{"width":1024,"height":768,"x":-8,"y":10}})");
  // The ones would show up in the file if an event of another kind were stored.
  on_window_event({WindowEvent::Kind::Other, 1, 1, 1, 1});
  EXPECT_EQ(read_file(), R"({"V1":{"width":1024,"height":768,"x":-8,"y":10}})");
}

TEST_F(WindowSettingsFileTest, AWriteDropsUnknownKeysAndLeavesNoTemporaryFile) {
  write_file(R"({"V1":{"width":1,"height":2,"x":3,"y":4,"extra":5}})");
  on_window_event({WindowEvent::Kind::Moved, 0, 0, 30, 40});
  EXPECT_EQ(read_file(), R"({"V1":{"width":1,"height":2,"x":30,"y":40}})");
  write_file(R"({"V1":{"width":1,"height":2,"x":3,"y":4},"V2":{}})");  // counts as missing
  on_window_event({WindowEvent::Kind::Moved, 0, 0, 5, 6});
  // The stored size of 1 by 2 is not rescued from the refused record; the default size takes its
  // place.
  EXPECT_EQ(read_file(), R"({"V1":{"width":1200,"height":800,"x":5,"y":6}})");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file().parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// Records the requests made of it, in order.
class FakeWindow : public RestorableWindow {
 public:
  explicit FakeWindow(std::optional<MonitorArea> monitor) : monitor_(monitor) {}
  // nullopt plays a window for which no monitor is known.
  std::optional<MonitorArea> current_monitor() override { return monitor_; }
  bool request_size(std::uint32_t width, std::uint32_t height) override {
    requests.push_back(fmt("size", width, height));
    return false;  // a refused request does not stop the next one
  }
  bool request_position(std::int32_t x, std::int32_t y) override {
    requests.push_back(fmt("position", x, y));
    return false;
  }
  std::vector<std::string> requests;

 private:
  // A template so that std::to_string gets the argument's own type: sizes print as unsigned,
  // positions as signed.
  template <typename A, typename B>
  static std::string fmt(const char* what, A a, B b) {
    return std::string(what) + " " + std::to_string(a) + " " + std::to_string(b);
  }
  std::optional<MonitorArea> monitor_;
};

TEST_F(WindowSettingsFileTest, SetupRequestsTheFittedSizeThenPositionAndWritesNothing) {
  FakeWindow fresh(MonitorArea{0, 0, 1920, 1080});
  setup(fresh);
  // One comparison checks the values, the order and that nothing else was requested.
  EXPECT_EQ(fresh.requests, (std::vector<std::string>{"size 1200 800", "position 0 0"}));
  EXPECT_FALSE(fs::exists(file()));

  write_file(R"({"V1":{"width":2500,"height":0,"x":-300,"y":1000}})");
  FakeWindow restored(MonitorArea{0, 0, 1920, 1080});
  setup(restored);
  // Width 2500 is cut to 1920 and height 0 raised to 240; x -300 moves to 0 and y 1000 to 1080 -
  // 240 = 840.
  EXPECT_EQ(restored.requests, (std::vector<std::string>{"size 1920 240", "position 0 840"}));

  // The file from above still exists, yet without a monitor there is nothing to fit it to, so no
  // request is made.
  FakeWindow headless(std::nullopt);
  setup(headless);
  EXPECT_TRUE(headless.requests.empty());
}

}  // namespace
}  // namespace velmor::dbi::window_settings
