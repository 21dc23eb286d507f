// The timeline view: local dates of delivery times (daylight-saving days, offsets, the FILETIME range), the
// counting from the message summaries, the saturation bounds, the calendar grids, the page state, and the
// rebuild that shown views share (only when shown and out of date, the newer result kept when two overlap).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/message_summaries/message_summaries.hpp"
#include "api/root.hpp"
#include "api/server_event.hpp"
#include "api/timeline/timeline.hpp"
#include "api/view_rebuild.hpp"
#include "api/web_page_action.hpp"
#include "view_test_root.hpp"
#include "file_format/pst/utf8/messaging/property_value_converters.hpp"

namespace velmor::api::timeline {
namespace {

using message_summaries::MessageFields;
using message_summaries::PstMessageSummaries;
using file_format::pst::utf8::messaging::NaiveDateTime;
using file_format::pst::utf8::ndb::NodeId;
using Json = nlohmann::ordered_json;

// Sets TZ for the life of the object and puts the old value back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  std::optional<std::string> old_;
};

constexpr std::int64_t kFiletimeToUnix = 11'644'473'600;

std::uint64_t ticks(std::int64_t unix_seconds, std::uint32_t nanoseconds = 0) {
  return static_cast<std::uint64_t>(unix_seconds + kFiletimeToUnix) * 10'000'000 + nanoseconds / 100;
}

// Seconds since 1970 of a UTC civil time.
std::int64_t utc(std::int64_t y, std::uint32_t mo, std::uint32_t d, int h = 0, int mi = 0, int s = 0) {
  return days_from_civil(y, mo, d) * 86'400 + h * 3600 + mi * 60 + s;
}

NaiveDateTime naive_of(std::uint64_t filetime) {
  std::array<std::uint8_t, 8> bytes{};
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(filetime >> (8 * i));
  return *file_format::pst::utf8::messaging::data_to_naive_date_time(bytes);
}

struct Mail {
  std::optional<std::string> message_class;
  std::optional<std::uint64_t> filetime;
};

Mail note(std::int64_t unix_seconds) { return {"IPM.Note", ticks(unix_seconds)}; }

std::shared_ptr<const PstMessageSummaries> summaries_of(const std::vector<Mail>& mails) {
  PstMessageSummaries::Builder builder;
  for (std::size_t i = 0; i < mails.size(); ++i) {
    MessageFields fields;
    fields.nid = test::message_nid(i);
    fields.message_class = mails[i].message_class;
    if (mails[i].filetime) fields.delivery_time = naive_of(*mails[i].filetime);
    builder.add_message(fields);
  }
  return std::make_shared<const PstMessageSummaries>(std::move(builder).finish());
}

ViewRebuildInput input_of(const std::vector<Mail>& mails) {
  ViewRebuildInput input;
  input.psts.push_back(test::view_input_pst(summaries_of(mails), mails.size()));
  return input;
}

TimelineResults results_of(const std::vector<Mail>& mails) {
  return TimelineResults::from_counts(*count_deliveries(input_of(mails), [] { return false; }));
}

TEST(TimelineLocalTime, WallClockFieldsAcrossZonesAndDaylightSavingDays) {
  struct Case {
    const char* zone;
    std::int64_t instant;
    std::int64_t year;
    std::uint32_t month, day, weekday, hour;
    std::int32_t offset;
  };
  const std::vector<Case> cases = {
      // 31 Dec 2023 23:30 UTC is already Monday 1 January 2024 one hour or more east of UTC.
      {"Europe/Paris", utc(2023, 12, 31, 23, 30), 2024, 1, 1, 0, 0, 3600},
      {"Asia/Kolkata", utc(2023, 12, 31, 23, 30), 2024, 1, 1, 0, 5, 19800},
      {"UTC", utc(2023, 12, 31, 23, 30), 2023, 12, 31, 6, 23, 0},
      // Spring forward (31 March 2024, 23 hours): 01:30 UTC is 03:30 local; an afternoon stays the afternoon.
      {"Europe/Paris", utc(2024, 3, 31, 0, 59), 2024, 3, 31, 6, 1, 3600},
      {"Europe/Paris", utc(2024, 3, 31, 1, 30), 2024, 3, 31, 6, 3, 7200},
      {"Europe/Paris", utc(2024, 3, 31, 13, 0), 2024, 3, 31, 6, 15, 7200},
      // Fall back (27 October 2024, 25 hours): the late evening is hour 23, not 24; 02:30 comes twice.
      {"Europe/Paris", utc(2024, 10, 27, 0, 30), 2024, 10, 27, 6, 2, 7200},
      {"Europe/Paris", utc(2024, 10, 27, 1, 30), 2024, 10, 27, 6, 2, 3600},
      {"Europe/Paris", utc(2024, 10, 27, 22, 59), 2024, 10, 27, 6, 23, 3600},
      // FILETIME 0 is 1 January 1601, a Monday.
      {"UTC", -kFiletimeToUnix, 1601, 1, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.instant));
    ZoneScope zone(c.zone);
    const auto time = local_delivery_time(ticks(c.instant));
    EXPECT_EQ(time.offset_seconds, c.offset);
    const auto f = local_fields(time);
    EXPECT_EQ(f.year, c.year);
    EXPECT_EQ(f.month, c.month);
    EXPECT_EQ(f.day, c.day);
    EXPECT_EQ(f.weekday, c.weekday);
    EXPECT_EQ(f.hour, c.hour);
  }
}

TEST(TimelineLocalTime, Rfc3339TextKeepsTheLocalOffset) {
  {
    ZoneScope zone("Europe/Paris");
    EXPECT_EQ(to_rfc3339_local(local_delivery_time(ticks(utc(2021, 6, 1, 7, 15)))), "2021-06-01T09:15:00+02:00");
    EXPECT_EQ(to_rfc3339_local(local_delivery_time(ticks(utc(2021, 12, 1, 8, 15)))), "2021-12-01T09:15:00+01:00");
    EXPECT_EQ(to_rfc3339_local(local_delivery_time(ticks(utc(2021, 12, 1, 8, 15), 120'000'000))),
              "2021-12-01T09:15:00.120+01:00");
    EXPECT_EQ(to_rfc3339_local(local_delivery_time(ticks(utc(2021, 12, 1, 8, 15), 120'500'000))),
              "2021-12-01T09:15:00.120500+01:00");
    EXPECT_EQ(to_rfc3339_local(local_delivery_time(ticks(utc(2021, 12, 1, 8, 15), 100))),
              "2021-12-01T09:15:00.000000100+01:00");
  }
  {
    ZoneScope zone("Asia/Kolkata");
    EXPECT_EQ(to_rfc3339_local(local_delivery_time(ticks(utc(2023, 12, 31, 23, 30)))), "2024-01-01T05:00:00+05:30");
  }
  {
    ZoneScope zone("UTC");
    EXPECT_EQ(to_rfc3339_local(local_delivery_time(0)), "1601-01-01T00:00:00+00:00");
    // The largest FILETIME, in year 60056.
    const auto last = local_delivery_time(UINT64_MAX);
    EXPECT_EQ(local_fields(last).year, 60056);
    EXPECT_EQ(to_rfc3339_local(last), "+60056-05-28T05:36:10.955161500+00:00");
  }
  // A local mean time offset with seconds is written to the minute, the clock moved with it.
  EXPECT_EQ(to_rfc3339_local({utc(1601, 1, 1), 0, 561}), "1601-01-01T00:09:00+00:09");
  EXPECT_EQ(to_rfc3339_local({utc(1601, 1, 1), 0, -(5 * 3600 + 30 * 60)}), "1600-12-31T18:30:00-05:30");
}

TEST(TimelineSaturation, BoundsOfTheGroups) {
  const auto eleven_zeros_and_120 = [] {
    std::vector<std::uint64_t> v(11, 0);
    v.push_back(120);
    return v;
  }();
  const std::vector<std::pair<std::vector<std::uint64_t>, std::pair<double, double>>> cases = {
      {{}, {0.0, 0.0}},
      {{5}, {5.0, 5.0}},
      {{0, 0, 0}, {0.0, 0.0}},
      {{2, 4, 4, 4, 5, 5, 7, 9}, {2.0, 9.0}},
      {eleven_zeros_and_120, {0.0, 109.49874371066201}},
  };
  for (const auto& [counts, expected] : cases) {
    const auto got = saturation(counts);
    EXPECT_DOUBLE_EQ(got.first, expected.first);
    EXPECT_DOUBLE_EQ(got.second, expected.second);
  }
}

// "day:on" per cell, on = 1 when on the month.
std::vector<std::string> cells(const TimelineServerStateCalendarMonth& month) {
  std::vector<std::string> out;
  for (const auto& d : month.days) out.push_back(std::to_string(d.day) + (d.on_month ? ":1" : ":0"));
  return out;
}

std::vector<std::string> run(std::uint32_t from, std::uint32_t to, bool on) {
  std::vector<std::string> out;
  for (std::uint32_t d = from; d <= to; ++d) out.push_back(std::to_string(d) + (on ? ":1" : ":0"));
  return out;
}

std::vector<std::string> join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(TimelineCalendar, MonthGridsStartOnMondayAndHold42Cells) {
  EXPECT_EQ(cells(make_calendar_month(2024, 3, {})), join({run(26, 29, false), run(1, 31, true), run(1, 7, false)}));
  EXPECT_EQ(cells(make_calendar_month(2021, 2, {})), join({run(1, 28, true), run(1, 14, false)}));
  EXPECT_EQ(cells(make_calendar_month(2023, 12, {})), join({run(27, 30, false), run(1, 31, true), run(1, 7, false)}));
  EXPECT_EQ(cells(make_calendar_month(1601, 1, {})), join({run(1, 31, true), run(1, 11, false)}));
}

TEST(TimelineCounting, DecemberMailOfTheNextYearCountsInItsOwnCalendar) {
  ZoneScope zone("UTC");
  const auto r = results_of({note(utc(2023, 12, 5, 10)), note(utc(2024, 1, 1, 9)), note(utc(2024, 1, 1, 10))});
  ASSERT_EQ(r.calendar.size(), 2u);
  const auto& december = r.calendar[0].months[11];
  EXPECT_FALSE(december.is_empty);
  for (std::size_t k = 35; k < 42; ++k) {
    EXPECT_FALSE(december.days[k].on_month);
    EXPECT_EQ(december.days[k].count, 0u);
  }
  EXPECT_EQ(december.days[0 + 4 + 4].count, 1u);  // the 5th: the 1st is a Friday, cell 4
  EXPECT_EQ(r.calendar[1].year, 2024);
  EXPECT_EQ(r.calendar[1].months[0].days[0].count, 2u);  // 1 January 2024 is a Monday
}

TEST(TimelineCounting, OnlyEmailsWithADeliveryTimeCount) {
  ZoneScope zone("Europe/Paris");
  const auto t = ticks(utc(2024, 5, 14, 10));
  const auto r = results_of({
      {"IPM.Note", t},
      {std::string("IPM.Note\0\0", 10), t},  // stored with its terminators
      {"IPM.Note.SMIME", t},
      {"ipm.note", t},
      {"IPM.Appointment", t},
      {std::nullopt, t},
      {"IPM.Note", std::nullopt},
  });
  ASSERT_EQ(r.years.size(), 1u);
  EXPECT_EQ(r.years[0], (TimelineServerStateYear{2024, 2}));
  // A year with mail only in May: 11 empty months, 11 zeros in its overview row.
  ASSERT_EQ(r.overview_of_years.size(), 1u);
  EXPECT_EQ(r.overview_of_years[0].months, (std::array<std::uint64_t, 12>{0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(r.calendar.size(), 1u);
  for (std::size_t m = 0; m < 12; ++m) {
    EXPECT_EQ(r.calendar[0].months[m].is_empty, m != 4) << m;
    std::uint64_t sum = 0;
    for (const auto& d : r.calendar[0].months[m].days) sum += d.count;
    EXPECT_EQ(sum, m == 4 ? 2u : 0u);
  }
  EXPECT_EQ(r.weekdays, (std::vector<std::uint64_t>{0, 2, 0, 0, 0, 0, 0}));  // a Tuesday
  EXPECT_EQ(r.morning[11], 0u);
  EXPECT_EQ(r.afternoon[0], 2u);  // 10:00 UTC is 12:00 in Paris in May
  // The calendar's bounds run over 12 x 42 cells, the overview's over 12.
  std::vector<std::uint64_t> calendar_cells(12 * 42, 0);
  calendar_cells[4 * 42 + 2 + 13] = 2;  // May 2024 starts on a Wednesday: cell 2 is the 1st
  EXPECT_EQ(r.calendar_saturation, saturation(calendar_cells));
}

TEST(TimelineCounting, DaylightSavingDaysKeepEveryHourInRange) {
  ZoneScope zone("Europe/Paris");
  std::vector<Mail> mails;
  // Every half hour through the 23-hour and the 25-hour day, by UTC instant.
  for (int k = 0; k < 48; ++k) {
    mails.push_back(note(utc(2024, 3, 30, 23) + k * 1800));
    mails.push_back(note(utc(2024, 10, 26, 22) + k * 1800));
  }
  const auto r = results_of(mails);
  std::vector<std::uint64_t> hours = r.morning;
  hours.insert(hours.end(), r.afternoon.begin(), r.afternoon.end());
  // 31 March (23 hours, 02:00 skipped): 00:00 CET to 00:59 CEST on 1 April. 27 October (25 hours, 02:00
  // twice): 00:00 CEST to 22:59 CET. Nothing lands on hour 24 or shifts by an hour in the afternoon.
  std::vector<std::uint64_t> expected(24, 4);
  expected[0] = 6;   // 31 March, 1 April, 27 October
  expected[23] = 2;  // 31 March only
  EXPECT_EQ(hours, expected);
  ASSERT_EQ(r.calendar.size(), 1u);
  EXPECT_EQ(r.calendar[0].months[2].days[34].count, 46u);  // 31 March
  EXPECT_EQ(r.calendar[0].months[3].days[0].count, 2u);    // 1 April
  EXPECT_EQ(r.calendar[0].months[9].days[27].count, 48u);  // 27 October
}

// A root whose filtered forest holds one PST with these mails, summarised, at the given forest version.
void set_forest(SharedRootState& root, const std::vector<Mail>& mails, std::uint64_t version) {
  test::set_filtered_forest(root, summaries_of(mails), mails.size(), version);
}

SharedRoot test_root() { return test::view_test_root(); }

Json page_of(const SharedRoot& root) {
  std::shared_lock lock(root->lock);
  return root->state.timeline.get_web_page_state(TimelinePlace::of(root->state));
}

using Counter = test::RefreshCounter;

WebPageAction select(WebPageActionViewName view) { return WebPageAction{WebPageAction::SelectView{view}}; }
const ServerEvent kForestChanged{ServerEvent::FilteredUuidForestHasChanged{}};

TEST(TimelineView, RebuildsOnlyWhileShownAndOutOfDate) {
  ZoneScope zone("Europe/Paris");
  const auto root = test_root();
  Counter refreshes;
  const auto context = refreshes.context(root);
  set_forest(*root, {note(utc(2021, 6, 1, 7, 15)), note(utc(2019, 2, 1, 7, 15))}, 1);

  // Before the first rebuild: empty lists, empty times, zero bounds.
  const Json initial = page_of(root);
  EXPECT_EQ(initial["months"].dump(), "[]");
  EXPECT_EQ(initial["maxDeliveryTime"], "");

  // Hidden: the forest's change rebuilds nothing but still refreshes once.
  TimelineServerState::on_server_event(context, kForestChanged);
  EXPECT_EQ(*refreshes, 1u);
  EXPECT_EQ(page_of(root)["months"].dump(), "[]");

  TimelineServerState::dispatch_web_page_action(context, select(WebPageActionViewName::Timeline));
  EXPECT_EQ(*refreshes, 2u);
  Json page = page_of(root);
  EXPECT_EQ(page["maxDeliveryTime"], "2021-06-01T09:15:00+02:00");
  EXPECT_EQ(page["minDeliveryTime"], "2019-02-01T08:15:00+01:00");
  EXPECT_EQ(page["years"].dump(), R"([{"year":2019,"count":1},{"year":2021,"count":1}])");
  std::vector<std::string> keys;
  for (const auto& [key, value] : page.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "maxDeliveryTime", "minDeliveryTime", "yearsLowerSaturation", "yearsUpperSaturation", "years",
                      "monthsLowerSaturation", "monthsUpperSaturation", "months", "weekdaysLowerSaturation",
                      "weekdaysUpperSaturation", "weekdays", "hoursLowerSaturation", "hoursUpperSaturation",
                      "morning", "afternoon", "overviewLowerSaturation", "overviewUpperSaturation", "overviewOfYears",
                      "calendarLowerSaturation", "calendarUpperSaturation", "calendar", "scrollTopInPx"}));
  EXPECT_EQ(page["calendar"][0]["months"][0]["days"][0].dump(), R"({"onMonth":false,"day":31,"count":0})");
  EXPECT_EQ(page["calendar"].size(), 2u);
  EXPECT_EQ(root->state.timeline.status.built_version, 1u);

  // The scroll offset: stored, no refresh, kept by rebuilds.
  TimelineServerState::dispatch_web_page_action(context, WebPageAction{WebPageAction::TimelineUpdateScrollTopInPx{250.5F}});
  EXPECT_EQ(*refreshes, 2u);
  EXPECT_EQ(page_of(root)["scrollTopInPx"].dump(), "250.5");

  // Up to date: no rebuild (the summaries are gone, a rebuild would empty the view), one refresh.
  {
    std::unique_lock lock(root->lock);
    root->state.message_summaries.psts.clear();
  }
  TimelineServerState::dispatch_web_page_action(context, select(WebPageActionViewName::Timeline));
  EXPECT_EQ(*refreshes, 3u);
  EXPECT_EQ(page_of(root)["years"].size(), 2u);

  // Another view: hidden, results kept; a changed forest is built when the timeline is shown again.
  TimelineServerState::dispatch_web_page_action(context, select(WebPageActionViewName::Inbox));
  EXPECT_FALSE(root->state.timeline.status.is_selected);
  set_forest(*root, {}, 2);
  TimelineServerState::on_server_event(context, kForestChanged);
  EXPECT_EQ(*refreshes, 5u);
  EXPECT_EQ(page_of(root)["years"].size(), 2u);
  TimelineServerState::dispatch_web_page_action(context, select(WebPageActionViewName::Timeline));
  page = page_of(root);
  // An empty forest: empty times and lists, zeros, zero bounds; the scroll offset is still there.
  EXPECT_EQ(page["maxDeliveryTime"], "");
  EXPECT_EQ(page["minDeliveryTime"], "");
  EXPECT_EQ(page["years"].dump(), "[]");
  EXPECT_EQ(page["overviewOfYears"].dump(), "[]");
  EXPECT_EQ(page["calendar"].dump(), "[]");
  EXPECT_EQ(page["months"].dump(), "[0,0,0,0,0,0,0,0,0,0,0,0]");
  EXPECT_EQ(page["weekdays"].dump(), "[0,0,0,0,0,0,0]");
  EXPECT_EQ(page["afternoon"].size(), 12u);
  for (const char* bound : {"years", "months", "weekdays", "hours", "overview", "calendar"}) {
    EXPECT_EQ(page[std::string(bound) + "LowerSaturation"].dump(), "0.0");
    EXPECT_EQ(page[std::string(bound) + "UpperSaturation"].dump(), "0.0");
  }
  EXPECT_EQ(page["scrollTopInPx"].dump(), "250.5");
}

TEST(TimelineView, OverlappingRebuildsEndWithTheNewerForest) {
  ZoneScope zone("UTC");
  const auto root = test_root();
  {
    std::unique_lock lock(root->lock);
    root->state.timeline.status.is_selected = true;
  }
  const auto store = [](std::optional<TimelineCounts> counts) {
    return [r = TimelineResults::from_counts(*counts)](TimelinePlace& place) { place.view.results = r; };
  };
  const auto never = [] { return false; };

  // The older build takes its input, then waits (the gate) while the forest changes and a newer build runs
  // and stores; when the older one finishes last, its result is dropped.
  set_forest(*root, {note(utc(2001, 1, 1))}, 1);
  const auto older = begin_view_rebuild<TimelineServerState>(*root);
  ASSERT_TRUE(older);
  set_forest(*root, {note(utc(2005, 1, 1)), note(utc(2005, 2, 1))}, 2);
  const auto newer = begin_view_rebuild<TimelineServerState>(*root);
  ASSERT_TRUE(newer);
  EXPECT_TRUE(store_view_rebuild<TimelineServerState>(*root, newer->version, store(count_deliveries(*newer, never))));
  EXPECT_FALSE(store_view_rebuild<TimelineServerState>(*root, older->version, store(count_deliveries(*older, never))));
  EXPECT_EQ(root->state.timeline.results.years, (std::vector<TimelineServerStateYear>{{2005, 2}}));
  EXPECT_EQ(root->state.timeline.status.built_version, 2u);

  // A build whose forest has moved on stops early instead of counting everything.
  EXPECT_TRUE(view_rebuild_is_superseded<TimelineServerState>(*root, 1));
  EXPECT_FALSE(view_rebuild_is_superseded<TimelineServerState>(*root, 2));
  std::vector<Mail> many(20'000, note(utc(2010, 1, 1)));
  std::size_t asked = 0;
  EXPECT_FALSE(count_deliveries(input_of(many), [&] { return ++asked == 1; }));
  EXPECT_EQ(asked, 1u);
  EXPECT_EQ(count_deliveries(input_of(many), never)->year_counts.at(2010), 20'000u);
}

}  // namespace
}  // namespace velmor::api::timeline
