// Shared page helpers: list windows on page-supplied starts, floats as the page reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "api/common.hpp"

namespace velmor::api {
namespace {

TEST(ListWindow, SaturatesOnPageSuppliedStarts) {
  // Unsigned addition wraps, so kMax - 5 + 20 would be 14. An end computed as above + window would
  // then land before begin.
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t above, window, rows;
    ListWindow expected;
  };
  // Expected values read begin, end, items_above, items_below. With 40 rows above, a window of 20
  // and 50 rows, 40 + 20 = 60 is cut to 50, so rows 40 to 49 are sent and none remain below.
  const std::vector<Case> cases = {
      {0, 20, 0, {0, 0, 0, 0}},
      {0, 20, 50, {0, 20, 0, 30}},
      {40, 20, 50, {40, 50, 40, 0}},
      {50, 20, 50, {50, 50, 50, 0}},
      {70, 20, 50, {50, 50, 50, 0}},              // past the end: nothing sent, nothing below
      {kMax - 5, 20, 50, {50, 50, 50, 0}},        // near 2^64: no wrap-around
      {kMax, kMax, kMax, {kMax, kMax, kMax, 0}},
      {kMax - 5, 20, kMax, {kMax - 5, kMax, kMax - 5, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.above);
    const ListWindow w = list_window(c.above, c.window, c.rows);
    EXPECT_EQ(w.begin, c.expected.begin);
    EXPECT_EQ(w.end, c.expected.end);
    EXPECT_EQ(w.items_above, c.expected.items_above);
    EXPECT_EQ(w.items_below, c.expected.items_below);
  }
}

TEST(PageFloats, ShortestFormAndNeverNull) {
  EXPECT_EQ(float_to_json(275.0f).dump(), "275.0");
  // Widened to double, 12.3f would print as 12.300000190734863, so the text has to come from the
  // shortest form of the float.
  EXPECT_EQ(float_to_json(12.3f).dump(), "12.3");
  EXPECT_EQ(float_to_json(0.0f).dump(), "0.0");
  // JSON has no infinity or NaN and nlohmann dumps them as null, so both must become 0.0 first.
  EXPECT_EQ(float_to_json(std::numeric_limits<float>::infinity()).dump(), "0.0");
  EXPECT_EQ(float_to_json(std::nanf("")).dump(), "0.0");
  EXPECT_EQ(float_debug_text(275.0f), "275.0");
  EXPECT_EQ(float_debug_text(-0.5f), "-0.5");
}

}  // namespace
}  // namespace velmor::api
