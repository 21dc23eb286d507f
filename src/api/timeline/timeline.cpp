/*
 * Turns raw delivery ticks into calendar statistics and the JSON the page shows. A rebuild runs in
 * one direction: `count_deliveries` converts each admitted message to local time and feeds
 * `TimelineCounts::add`, `from_counts` turns those sparse maps into dense lists, calendar grids
 * and saturation bounds, and `web_page_state` renders them. `build_server_state` hands that chain
 * to the shared rebuild helper and stores results and page together. Requests are then answered
 * from the stored page, with only the scroll offset replaced. The date arithmetic beneath it all
 * works on whole days since 1970-01-01 and must round down for earlier dates.
 */
#include "api/timeline/timeline.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "api/common.hpp"
#include "api/server_event.hpp"
#include "api/view_rebuild.hpp"
#include "api/web_page_action.hpp"

namespace velmor::api::timeline {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kFiletimeToUnixSeconds = 11'644'473'600;
// How many messages are counted between two looks at whether the rebuild is superseded.
constexpr std::size_t kMessagesPerSupersededCheck = 8192;

// Division rounding down instead of towards zero, so instants before 1970 land on the right day:
// one second before the epoch, -1 / 86400, is 0 in C++ but -1 here. The remainder a - floor_div(a,
// b) * b is then 0 to b - 1 for a positive b.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The offset of the local zone at an instant; 0 when libc cannot convert it.
std::int32_t local_offset_at(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm out{};
  if (localtime_r(&t, &out) == nullptr) return 0;
  // Seconds east of UTC, with daylight saving included when it applies at that instant.
  return static_cast<std::int32_t>(out.tm_gmtoff);
}

// JSON has no NaN or infinity, so such a bound becomes null.
nlohmann::ordered_json bound_json(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// Makes a sparse count map dense over [first, end): a key with no deliveries gives 0, so the
// position alone tells the month, weekday or hour.
std::vector<std::uint64_t> list_of(const std::map<std::uint32_t, std::uint64_t>& counts, std::uint32_t first,
                                   std::uint32_t end) {
  std::vector<std::uint64_t> out;
  for (std::uint32_t k = first; k < end; ++k) {
    const auto it = counts.find(k);
    out.push_back(it == counts.end() ? 0 : it->second);
  }
  return out;
}

}  // namespace

std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  // H. Hinnant's days_from_civil, in 64 bits.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  // The year is counted from March, which puts the leap day at its end; January and February
  // therefore belong to the year before. For 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306,
  // doe = 135080, and 4 * 146097 + 135080 - 719468 = 0.
  const std::int64_t m = month;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t days, std::int64_t& year, std::uint32_t& month, std::uint32_t& day) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // The year within the 400-year era, with the leap days taken out before dividing by 365. Day 0
  // gives doe = 135080, so (135080 - 92 + 3 - 0) / 365 = 369, then doy = 306 and mp = 10, which is
  // January 1.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<std::uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<std::uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  // Reads the month just written, so it must come after it: January and February close a
  // March-based year and belong to the next civil one.
  year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

LocalDeliveryTime local_delivery_time(std::uint64_t filetime_ticks) {
  LocalDeliveryTime t;
  t.unix_seconds = static_cast<std::int64_t>(filetime_ticks / 10'000'000) - kFiletimeToUnixSeconds;
  // The ticks are unsigned, so the fraction counts forward from the whole second before 1970 too.
  // 10'000'005 ticks are 1 s and 500 ns after 1601-01-01.
  t.nanoseconds = static_cast<std::uint32_t>(filetime_ticks % 10'000'000) * 100;
  t.offset_seconds = local_offset_at(t.unix_seconds);
  return t;
}

LocalFields local_fields(const LocalDeliveryTime& time) {
  // The wall clock: the instant moved by its offset, read as if it were UTC. Its hour is 0 to 23 on every
  // day, also on the days a daylight-saving change makes 23 or 25 hours long.
  const std::int64_t local = time.unix_seconds + time.offset_seconds;
  const std::int64_t days = floor_div(local, kSecondsPerDay);
  LocalFields f;
  civil_from_days(days, f.year, f.month, f.day);
  // Shifting by 3 makes Monday 0: day 0 gives 3, and day -4, a Sunday, gives -1 + 7 = 6.
  f.weekday = static_cast<std::uint32_t>(days + 3 - floor_div(days + 3, 7) * 7);  // 1970-01-01 was a Thursday
  f.hour = static_cast<std::uint32_t>((local - days * kSecondsPerDay) / 3600);
  return f;
}

std::string to_rfc3339_local(const LocalDeliveryTime& time) {
  const std::int32_t offset_minutes = time.offset_seconds / 60;  // towards zero
  // Uses the rounded offset, not the stored one, so the clock can differ by some seconds from what
  // `local_fields` sees. With an offset of 1172 s the text says +00:19 and its clock is 32 s
  // behind the wall clock.
  const std::int64_t local = time.unix_seconds + std::int64_t{offset_minutes} * 60;
  const std::int64_t days = floor_div(local, kSecondsPerDay);
  const std::int64_t second_of_day = local - days * kSecondsPerDay;
  std::int64_t year = 0;
  std::uint32_t month = 1;
  std::uint32_t day = 1;
  civil_from_days(days, year, month, day);
  char buffer[96];
  int n = 0;
  // Four digits are the RFC 3339 form; a year outside that range gets an explicit sign, as in
  // +12345, so it cannot be misread.
  if (year >= 0 && year <= 9999) {
    n = std::snprintf(buffer, sizeof buffer, "%04lld", static_cast<long long>(year));
  } else {
    n = std::snprintf(buffer, sizeof buffer, "%+05lld", static_cast<long long>(year));
  }
  std::string out(buffer, static_cast<std::size_t>(n));
  n = std::snprintf(buffer, sizeof buffer, "-%02u-%02uT%02lld:%02lld:%02lld", month, day,
                    static_cast<long long>(second_of_day / 3600), static_cast<long long>(second_of_day / 60 % 60),
                    static_cast<long long>(second_of_day % 60));
  out.append(buffer, static_cast<std::size_t>(n));
  // Picks the shortest of the three widths that loses nothing: 500'000'000 ns is written .500,
  // while a single tick of 100 ns needs .000000100.
  if (time.nanoseconds != 0) {
    if (time.nanoseconds % 1'000'000 == 0) {
      n = std::snprintf(buffer, sizeof buffer, ".%03u", time.nanoseconds / 1'000'000);
    } else if (time.nanoseconds % 1'000 == 0) {
      n = std::snprintf(buffer, sizeof buffer, ".%06u", time.nanoseconds / 1'000);
    } else {
      n = std::snprintf(buffer, sizeof buffer, ".%09u", time.nanoseconds);
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  // The sign is printed apart from the digits, since -25 minutes has an hour part of 0 that could
  // not carry it. It follows the rounded minutes, so an offset of -30 s is written +00:00.
  const std::int32_t magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  n = std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+', magnitude / 60,
                    magnitude % 60);
  out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

void TimelineCounts::add(const LocalDeliveryTime& time) {
  const LocalFields f = local_fields(time);
  const auto year = static_cast<std::int32_t>(f.year);  // a FILETIME's year is between 1600 and 60056
  ++year_counts[year];
  ++month_counts[f.month];
  ++weekday_counts[f.weekday];
  ++hour_counts[f.hour];
  // Both extremes compare instants, not local clocks, so they stay in true order through the hour
  // that repeats when daylight saving ends. The first delivery sets both.
  if (!max_delivery_time || !time.is_before(*max_delivery_time)) max_delivery_time = time;
  if (!min_delivery_time || time.is_before(*min_delivery_time)) min_delivery_time = time;
  // The nested maps gain a year only here, together with `year_counts`, so all three hold the same
  // years and the page's year lists match.
  ++year_month_counts[year][f.month];
  ++year_month_day_counts[year][f.month][f.day];
}

std::optional<TimelineCounts> count_deliveries(const ViewRebuildInput& input, const std::function<bool()>& superseded) {
  TimelineCounts counts;
  std::size_t since_check = 0;
  for (const auto& pst : input.psts) {
    const auto& summaries = *pst.summaries;
    for (const auto nid : pst.message_nids) {
      // Counts every message looked at, also those skipped below, and runs on across PSTs, so many
      // small PSTs still reach a check.
      if (++since_check == kMessagesPerSupersededCheck) {
        since_check = 0;
        // The partial counts are dropped: a total over some of the messages must not reach the
        // page.
        if (superseded()) return std::nullopt;
      }
      const auto* summary = summaries.find(nid);
      if (summary == nullptr || !summary->has_delivery_time) continue;
      if (!summary->is_email) continue;
      counts.add(local_delivery_time(summary->delivery_ticks));
    }
  }
  return counts;
}

std::pair<double, double> saturation(const std::vector<std::uint64_t>& counts) {
  // An empty list would divide by zero below and leave `minmax_element` with nothing to point at.
  if (counts.empty()) return {0.0, 0.0};
  const double n = static_cast<double>(counts.size());
  std::uint64_t sum = 0;
  for (const auto c : counts) sum += c;
  const double mean = static_cast<double>(sum) / n;
  double squares = 0.0;
  for (const auto c : counts) squares += (static_cast<double>(c) - mean) * (static_cast<double>(c) - mean);
  // Limits the pull of an outlier: eleven zeros and one 12 have mean 1 and deviation sqrt(11), so
  // the upper bound is about 10.95 instead of 12. With ten values or fewer nothing can lie beyond
  // 3 deviations, so, rounding aside, the bounds are the smallest and largest count; the seven
  // weekdays are such a case.
  const double d = 3.0 * std::sqrt(squares / n);
  const auto [smallest, largest] = std::minmax_element(counts.begin(), counts.end());
  return {std::max(mean - d, static_cast<double>(*smallest)), std::min(mean + d, static_cast<double>(*largest))};
}

TimelineServerStateCalendarMonth make_calendar_month(std::int32_t year, std::uint32_t month,
                                                     const std::map<std::uint32_t, std::uint64_t>& day_counts) {
  TimelineServerStateCalendarMonth out;
  const std::int64_t first = days_from_civil(year, month, 1);
  const std::int64_t weekday = first + 3 - floor_div(first + 3, 7) * 7;  // 0 = Monday
  // The grid opens on the Monday on or before the 1st. At most 6 leading days plus 31 make 37, so
  // each month fits the 42 cells. January 1970 starts on a Thursday, so its first cell is
  // 1969-12-29.
  const std::int64_t start = first - weekday;
  for (std::size_t k = 0; k < out.days.size(); ++k) {
    std::int64_t cell_year = 0;
    std::uint32_t cell_month = 1;
    std::uint32_t cell_day = 1;
    civil_from_days(start + static_cast<std::int64_t>(k), cell_year, cell_month, cell_day);
    auto& cell = out.days[k];
    cell.day = cell_day;
    // Comparing the month alone is enough, since 42 days cannot reach the same month of another
    // year.
    cell.on_month = cell_month == month;
    // Cells of neighbouring months keep count 0; `day_counts` is keyed by day number only, so
    // looking them up would show this month's deliveries on another month's dates.
    if (cell.on_month) {
      const auto it = day_counts.find(cell_day);
      cell.count = it == day_counts.end() ? 0 : it->second;
      if (cell.count != 0) out.is_empty = false;
    }
  }
  return out;
}

TimelineResults TimelineResults::from_counts(const TimelineCounts& counts) {
  TimelineResults r;
  for (const auto& [year, count] : counts.year_counts) r.years.push_back({year, count});  // a map: ascending
  r.months = list_of(counts.month_counts, 1, 13);
  r.weekdays = list_of(counts.weekday_counts, 0, 7);
  r.morning = list_of(counts.hour_counts, 0, 12);
  r.afternoon = list_of(counts.hour_counts, 12, 24);
  for (const auto& [year, months] : counts.year_month_counts) {
    TimelineServerStateOverviewOfYear row{year, {}};
    for (const auto& [month, count] : months) {
      if (month >= 1 && month <= 12) row.months[month - 1] = count;
    }
    r.overview_of_years.push_back(row);
  }
  static const std::map<std::uint32_t, std::uint64_t> kNoDays;
  for (const auto& [year, months] : counts.year_month_day_counts) {
    TimelineServerStateCalendarYear calendar_year;
    calendar_year.year = year;
    // Every month gets its grid, also without deliveries, so the page has dates to draw; such a
    // month stays `is_empty`.
    for (std::uint32_t m = 1; m <= 12; ++m) {
      const auto it = months.find(m);
      calendar_year.months[m - 1] = make_calendar_month(year, m, it == months.end() ? kNoDays : it->second);
    }
    r.calendar.push_back(calendar_year);
  }
  r.max_delivery_time = counts.max_delivery_time;
  r.min_delivery_time = counts.min_delivery_time;

  std::vector<std::uint64_t> values;
  for (const auto& y : r.years) values.push_back(y.count);
  r.years_saturation = saturation(values);
  r.months_saturation = saturation(r.months);
  r.weekdays_saturation = saturation(r.weekdays);
  // Morning and afternoon are joined so that both halves of the day share one scale.
  values = r.morning;
  values.insert(values.end(), r.afternoon.begin(), r.afternoon.end());
  r.hours_saturation = saturation(values);
  values.clear();
  for (const auto& row : r.overview_of_years) values.insert(values.end(), row.months.begin(), row.months.end());
  r.overview_saturation = saturation(values);
  values.clear();
  // Takes all 504 cells of each year, including the zeros outside the month, which pull the mean
  // down.
  for (const auto& year : r.calendar) {
    for (const auto& month : year.months) {
      for (const auto& day : month.days) values.push_back(day.count);
    }
  }
  r.calendar_saturation = saturation(values);
  return r;
}

nlohmann::ordered_json TimelineResults::web_page_state() const {
  using Json = nlohmann::ordered_json;
  const auto time_text = [](const std::optional<LocalDeliveryTime>& t) { return t ? to_rfc3339_local(*t) : std::string(); };
  Json years_json = Json::array();
  // nlohmann reads a brace list made only of pairs that start with a string as an object, not as
  // an array.
  for (const auto& y : years) years_json.push_back(Json{{"year", y.year}, {"count", y.count}});
  Json overview_json = Json::array();
  for (const auto& row : overview_of_years) {
    overview_json.push_back(Json{{"year", row.year}, {"months", row.months}});
  }
  Json calendar_json = Json::array();
  for (const auto& year : calendar) {
    Json months_json = Json::array();
    for (const auto& month : year.months) {
      Json days_json = Json::array();
      for (const auto& day : month.days) {
        days_json.push_back(Json{{"onMonth", day.on_month}, {"day", day.day}, {"count", day.count}});
      }
      months_json.push_back(Json{{"isEmpty", month.is_empty}, {"days", std::move(days_json)}});
    }
    calendar_json.push_back(Json{{"year", year.year}, {"months", std::move(months_json)}});
  }
  Json out;
  // An ordered_json keeps insertion order, so the order of these assignments is the order of the
  // page's keys. With no deliveries both times are empty strings.
  out["maxDeliveryTime"] = time_text(max_delivery_time);
  out["minDeliveryTime"] = time_text(min_delivery_time);
  out["yearsLowerSaturation"] = bound_json(years_saturation.first);
  out["yearsUpperSaturation"] = bound_json(years_saturation.second);
  out["years"] = std::move(years_json);
  out["monthsLowerSaturation"] = bound_json(months_saturation.first);
  out["monthsUpperSaturation"] = bound_json(months_saturation.second);
  out["months"] = months;
  out["weekdaysLowerSaturation"] = bound_json(weekdays_saturation.first);
  out["weekdaysUpperSaturation"] = bound_json(weekdays_saturation.second);
  out["weekdays"] = weekdays;
  out["hoursLowerSaturation"] = bound_json(hours_saturation.first);
  out["hoursUpperSaturation"] = bound_json(hours_saturation.second);
  out["morning"] = morning;
  out["afternoon"] = afternoon;
  out["overviewLowerSaturation"] = bound_json(overview_saturation.first);
  out["overviewUpperSaturation"] = bound_json(overview_saturation.second);
  out["overviewOfYears"] = std::move(overview_json);
  out["calendarLowerSaturation"] = bound_json(calendar_saturation.first);
  out["calendarUpperSaturation"] = bound_json(calendar_saturation.second);
  out["calendar"] = std::move(calendar_json);
  out["scrollTopInPx"] = float_to_json(0.0F);
  return out;
}

bool TimelineServerState::build_server_state(const SharedRoot& root) {
  struct Built {
    TimelineResults results;
    nlohmann::ordered_json page;
  };
  return rebuild_view_if_out_of_date<TimelineServerState>(
      *root,
      [](const ViewRebuildInput& input, const std::function<bool()>& superseded) -> std::optional<Built> {
        auto counts = count_deliveries(input, superseded);
        if (!counts) return std::nullopt;
        Built built{TimelineResults::from_counts(*counts), {}};
        // Rendered while building, from the finished results, so that storing is only two moves.
        built.page = built.results.web_page_state();
        return built;
      },
      [](TimelinePlace& place, Built built) {
        // Results and page change together, because the page is derived from the results. The
        // scroll offset is left alone and survives a rebuild.
        place.view.results = std::move(built.results);
        place.view.page = std::move(built.page);
      });
}

void TimelineServerState::dispatch_web_page_action(const RootContext& context, const WebPageAction& action) {
  dispatch_statistics_view_action<TimelineServerState, WebPageAction::TimelineUpdateScrollTopInPx, void>(
      context, action, WebPageActionViewName::Timeline, &build_server_state);
}

void TimelineServerState::on_server_event(const RootContext& context, const ServerEvent& event) {
  statistics_view_forest_changed(context, event, &build_server_state);
}

nlohmann::ordered_json TimelineServerState::get_web_page_state(const TimelinePlace&) const {
  // Works on a copy, so the stored page keeps its offset of 0. The key already exists, so
  // assigning it replaces the value and leaves it last.
  nlohmann::ordered_json out = page;
  out["scrollTopInPx"] = float_to_json(scroll_top_in_px);
  return out;
}

}  // namespace velmor::api::timeline
