// The filter query: word lists, the widened delivery-time range, and the page form's JSON and debug text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/filter_query.hpp"

namespace velmor::api {
namespace {

using Words = std::vector<std::string>;

TEST(FilterQueryWords, SplitAtUnicodeBlanksAndSortLongestFirst) {
  struct Case {
    std::string text;
    Words words;
  };
  // Words are ordered by length in bytes, so été with 5 bytes goes before ete with 3, although
  // both show three letters. The sort has to be stable for the equal-length cases.
  const std::vector<Case> cases = {
      {"  q3   quarterly\t summary  ", {"quarterly", "summary", "q3"}},
      {"ab cd e", {"ab", "cd", "e"}},                 // equal lengths keep their order
      {"ete été", {"été", "ete"}},                    // é counts two bytes
      {"a\u00a0bb\u3000ccc\u2028d", {"ccc", "bb", "a", "d"}},  // no-break, ideographic, line separator
      {"x x", {"x", "x"}},                            // duplicates stay
      {"Mixed CASE", {"Mixed", "CASE"}},              // nothing lowercased
      {"", {}},
      {" \n\t ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_filter_words(c.text), c.words);
  }
}

TEST(FilterQueryDates, ReadsRfc3339WithOffsets) {
  const auto midnight = parse_rfc3339("2024-05-03T00:00:00.000Z");
  // Stops the test here, because the lines below dereference the result.
  ASSERT_TRUE(midnight);
  EXPECT_EQ(midnight->unix_seconds, 1714694400);
  const auto east = parse_rfc3339("2024-05-03T02:00:00+02:00");
  ASSERT_TRUE(east);
  // 02:00 at +02:00 is 7,200 s ahead of UTC, so both texts name the same instant. The offset is
  // kept beside the instant because writing the text back needs it.
  EXPECT_EQ(east->unix_seconds, midnight->unix_seconds);
  EXPECT_EQ(east->offset_seconds, 7200);
  // Also covers a lower-case t, a negative offset and a fraction: .5 is scaled to nine digits,
  // 500,000,000 ns.
  EXPECT_EQ(parse_rfc3339("2024-05-03t00:00:00.5-01:30")->nanoseconds, 500'000'000u);
  EXPECT_EQ(to_rfc3339(*east), "2024-05-03T02:00:00+02:00");
  // A zero offset is written as Z and a zero fraction is dropped, so the text can differ from the
  // one read.
  EXPECT_EQ(to_rfc3339(*midnight), "2024-05-03T00:00:00Z");
  // Beyond the plainly unreadable texts, these cover a date without a time, a day, month or hour
  // out of range, a missing offset, an offset without its colon, a dot without digits and trailing
  // text.
  for (const char* bad : {"", "tomorrow", "2024-05-03", "2024-02-30T00:00:00Z", "2024-05-03T24:00:00Z",
                          "2024-05-03T00:00:00", "2024-05-03T00:00:00+0200", "2024-05-03T00:00:00.Z",
                          "2024-05-03T00:00:00Zjunk", "2024-13-01T00:00:00Z"}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
}

// Leaves the word fields at their defaults, so a query built here depends on its bounds alone. An
// empty string means no bound on that side.
RootWebPageStateFilterQuery dates(std::string from, std::string to) {
  RootWebPageStateFilterQuery q;
  q.from_delivery_time = std::move(from);
  q.to_delivery_time = std::move(to);
  return q;
}

TEST(FilterQueryDates, BoundsAreWidened) {
  // Worked by hand: 2024-05-03T00:00Z is 1,714,694,400 s; one day is 86,400 s; an open range is 365,000 days
  // (31,536,000,000 s), which from 2024-05-03 reaches 3023-09-04 and back from 2024-05-04 reaches 1025-01-02.
  const std::string may3 = "2024-05-03T00:00:00.000Z";
  const std::int64_t may3_s = 1714694400;

  const auto lower_only = RootServerStateFilterQuery::from_page(dates(may3, ""));
  EXPECT_EQ(lower_only.from->unix_seconds, may3_s);
  // The missing upper bound is counted from the lower one: 1,714,694,400 + 31,536,000,000 =
  // 33,250,694,400.
  EXPECT_EQ(lower_only.to->unix_seconds, 33'250'694'400);
  EXPECT_EQ(to_rfc3339(*lower_only.to), "3023-09-04T00:00:00Z");
  EXPECT_FALSE(lower_only.has_incorrect_delivery_time_range());

  const auto upper_only = RootServerStateFilterQuery::from_page(dates("", may3));
  // The given upper bound moves one day later, 1,714,694,400 + 86,400, so that the chosen day
  // itself falls inside the range.
  EXPECT_EQ(upper_only.to->unix_seconds, 1'714'780'800);
  // The missing lower bound is counted back from the upper bound after its widening: 1,714,780,800
  // - 31,536,000,000. Starting from the unwidened one would give a result a day earlier.
  EXPECT_EQ(upper_only.from->unix_seconds, -29'821'219'200);
  EXPECT_EQ(to_rfc3339(*upper_only.from), "1025-01-02T00:00:00Z");

  // With a +02:00 offset the widened bound keeps that offset.
  const auto offset_upper = RootServerStateFilterQuery::from_page(dates("", "2024-05-03T00:00:00+02:00"));
  // The bound the page left empty takes its offset from the one it gave.
  EXPECT_EQ(offset_upper.from->offset_seconds, 7200);
  EXPECT_EQ(to_rfc3339(*offset_upper.to), "2024-05-04T00:00:00+02:00");

  const auto same_day = RootServerStateFilterQuery::from_page(dates(may3, may3));
  EXPECT_EQ(same_day.to->unix_seconds - same_day.from->unix_seconds, 86'400);
  EXPECT_FALSE(same_day.has_incorrect_delivery_time_range());

  // A lower bound one day after the upper one makes an empty range.
  const auto day_after = RootServerStateFilterQuery::from_page(dates("2024-05-04T00:00:00Z", may3));
  // The upper bound widens to 2024-05-04T00:00Z, exactly the lower one. Equal bounds count as
  // incorrect, so the check has to be from >= to, not from > to.
  EXPECT_EQ(day_after.from, day_after.to);
  EXPECT_TRUE(day_after.has_incorrect_delivery_time_range());
  EXPECT_TRUE(
      RootServerStateFilterQuery::from_page(dates("2024-05-05T00:00:00Z", may3)).has_incorrect_delivery_time_range());

  // Instants compare whatever their offsets: 01:00+02:00 on the 4th is 23:00Z on the 3rd, inside the range.
  EXPECT_FALSE(RootServerStateFilterQuery::from_page(dates("2024-05-04T01:00:00+02:00", may3))
                   .has_incorrect_delivery_time_range());

  // Unreadable text counts as no bound rather than as an error, and with the other side empty no
  // open range is built either.
  const auto unreadable = RootServerStateFilterQuery::from_page(dates("yesterday", ""));
  EXPECT_FALSE(unreadable.from);
  EXPECT_FALSE(unreadable.to);
  EXPECT_TRUE(unreadable.is_empty());

  // The extremes of the text form stay representable.
  const auto far = RootServerStateFilterQuery::from_page(dates("9999-12-31T23:59:59Z", ""));
  // The upper bound lands past year 9999, which four digits cannot write, so the seconds are
  // compared instead of the text.
  EXPECT_LT(far.from->unix_seconds, far.to->unix_seconds);
}

TEST(FilterQuery, IsEmptyOnlyWithoutWordsAndBounds) {
  EXPECT_TRUE(RootServerStateFilterQuery{}.is_empty());
  RootWebPageStateFilterQuery blanks;
  // Blanks split into no words, so emptiness is judged on the prepared words, not on the raw text.
  blanks.subject = "   ";
  EXPECT_TRUE(RootServerStateFilterQuery::from_page(blanks).is_empty());
  RootWebPageStateFilterQuery one_word;
  one_word.attachment_file_name = "x.pdf";
  EXPECT_FALSE(RootServerStateFilterQuery::from_page(one_word).is_empty());
  EXPECT_FALSE(RootServerStateFilterQuery::from_page(dates("", "2024-05-03T00:00:00Z")).is_empty());
}

TEST(FilterQuery, PageFormRoundTripsWithTheFlagRecomputed) {
  // The upper bound widens to the 4th and meets the lower one, so the recomputed flag must be true
  // although the page sends false below.
  RootWebPageStateFilterQuery q = dates("2024-05-04T00:00:00Z", "2024-05-03T00:00:00Z");
  q.subject = "  a  b ";
  q.incorect_delivery_time_range = false;  // what the page sent is ignored
  q.search_mode = RootWebPageStateFilterMode::Regular;
  const auto prepared = RootServerStateFilterQuery::from_page(q);
  EXPECT_EQ(prepared.search_mode, RootWebPageStateFilterMode::Regular);
  const auto json = prepared.to_web_page_json();
  // The page gets back its own text, with the subject's blanks and the dates before widening, so
  // its form does not change under the user. Comparing the dump also fixes the key order and the
  // spelling of incorectDeliveryTimeRange.
  EXPECT_EQ(json.dump(),
            R"({"subject":"  a  b ","body":"","senderName":"","recipientName":"",)"
            R"("fromDeliveryTime":"2024-05-04T00:00:00Z","toDeliveryTime":"2024-05-03T00:00:00Z",)"
            R"("incorectDeliveryTimeRange":true,"attachmentFileName":"","searchMode":{"t":"regular"}})");
  // A plain nlohmann::json keeps its keys sorted, so the fields of this object have to be found by
  // name, not by position.
  const auto back = read_filter_query(nlohmann::json::parse(json.dump()));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->subject, q.subject);
  // The flag is read as it stands in the JSON; recomputing it happens in from_page.
  EXPECT_TRUE(back->incorect_delivery_time_range);
  EXPECT_EQ(to_json(RootWebPageStateFilterQuery{})["searchMode"].dump(), R"({"t":"caseInsensitive"})");
}

TEST(FilterQuery, DebugText) {
  RootWebPageStateFilterQuery q;
  // The value holds a backslash followed by the letters now, not a line break. The debug text
  // escapes the quotes and the backslash, and unlike the JSON it uses snake_case names and a bare
  // mode name.
  q.subject = "say \"hi\"\\now";
  EXPECT_EQ(debug_text(q),
            R"(RootWebPageStateFilterQuery { subject: "say \"hi\"\\now", body: "", sender_name: "", )"
            R"(recipient_name: "", from_delivery_time: "", to_delivery_time: "", )"
            R"(incorect_delivery_time_range: false, attachment_file_name: "", search_mode: CaseInsensitive })");
}

}  // namespace
}  // namespace velmor::api
