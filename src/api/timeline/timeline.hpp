// The timeline view: when the messages the filter admits were delivered, by year, month, weekday and hour,
// as a year-by-month overview and as a day-by-day calendar, each group with its pair of saturation bounds.
//
// Every date and time here is local: a delivery time (a UTC instant) takes the offset the machine's time zone
// has at that instant (libc's localtime_r, so TZ decides), and its year, month, day, weekday and hour are
// those of the local wall clock. Civil dates are computed in 64 bits, so every FILETIME has its date.
//
// The view counts from the message summaries (no file is read) and rebuilds as api/view_rebuild.hpp says.
// Its page state is made once per rebuild; a page-state request copies it and sets the scroll offset.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/root_context.hpp"
#include "api/view_rebuild_status.hpp"

namespace velmor::api {
struct ViewRebuildInput;  // api/view_rebuild.hpp
}

namespace velmor::api::timeline {

// A delivery instant with the local offset in force at it.
struct LocalDeliveryTime {
  std::int64_t unix_seconds = 0;
  std::uint32_t nanoseconds = 0;
  std::int32_t offset_seconds = 0;

  bool is_before(const LocalDeliveryTime& other) const {
    return unix_seconds != other.unix_seconds ? unix_seconds < other.unix_seconds : nanoseconds < other.nanoseconds;
  }
  bool operator==(const LocalDeliveryTime&) const = default;
};

// The instant of a FILETIME (100 ns ticks since 1601-01-01 UTC) with the local offset at it.
LocalDeliveryTime local_delivery_time(std::uint64_t filetime_ticks);

// The local wall-clock fields of an instant.
struct LocalFields {
  std::int64_t year = 1970;
  std::uint32_t month = 1;    // 1 to 12
  std::uint32_t day = 1;      // 1 to 31
  std::uint32_t weekday = 0;  // 0 = Monday ... 6 = Sunday
  std::uint32_t hour = 0;     // 0 to 23, the hour on the local clock
};
LocalFields local_fields(const LocalDeliveryTime& time);

// RFC 3339 text with the stored offset (+HH:MM or -HH:MM, never Z), seconds always written, a fraction of 3,
// 6 or 9 digits only when not zero. An offset with seconds (a zone's local mean time before standard time) is
// written to the whole minute towards zero, and the clock shown is the instant at that written offset, so the
// text names the same instant.
std::string to_rfc3339_local(const LocalDeliveryTime& time);

// Days since 1970-01-01 and back, proleptic Gregorian, in 64 bits.
std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day);
void civil_from_days(std::int64_t days, std::int64_t& year, std::uint32_t& month, std::uint32_t& day);

struct TimelineCounts {
  std::map<std::int32_t, std::uint64_t> year_counts;
  std::map<std::uint32_t, std::uint64_t> month_counts;
  std::map<std::uint32_t, std::uint64_t> weekday_counts;
  std::map<std::uint32_t, std::uint64_t> hour_counts;
  std::optional<LocalDeliveryTime> max_delivery_time;
  std::optional<LocalDeliveryTime> min_delivery_time;
  std::map<std::int32_t, std::map<std::uint32_t, std::uint64_t>> year_month_counts;
  std::map<std::int32_t, std::map<std::uint32_t, std::map<std::uint32_t, std::uint64_t>>> year_month_day_counts;

  // Counts one delivery.
  void add(const LocalDeliveryTime& time);
};

// Counts every email (class "IPM.Note") with a delivery time among the input's messages; a message without a
// summary is left out. Asks `superseded` now and then and returns none once it answers true.
std::optional<TimelineCounts> count_deliveries(const ViewRebuildInput& input, const std::function<bool()>& superseded);

// (lower, upper): mean -/+ 3 population standard deviations, clamped to the smallest and largest count;
// (0, 0) for no count.
std::pair<double, double> saturation(const std::vector<std::uint64_t>& counts);

struct TimelineServerStateYear {
  std::int32_t year = 0;
  std::uint64_t count = 0;
  bool operator==(const TimelineServerStateYear&) const = default;
};

struct TimelineServerStateOverviewOfYear {
  std::int32_t year = 0;
  std::array<std::uint64_t, 12> months{};
  bool operator==(const TimelineServerStateOverviewOfYear&) const = default;
};

struct TimelineServerStateCalendarDay {
  std::uint64_t count = 0;  // 0 outside the month
  std::uint32_t day = 1;    // the day of month of the cell's date
  bool on_month = false;
  bool operator==(const TimelineServerStateCalendarDay&) const = default;
};

struct TimelineServerStateCalendarMonth {
  bool is_empty = true;
  std::array<TimelineServerStateCalendarDay, 42> days{};  // six weeks, Monday to Sunday
};

struct TimelineServerStateCalendarYear {
  std::int32_t year = 0;
  std::array<TimelineServerStateCalendarMonth, 12> months{};
};

// Every result of one rebuild, stored at once.
struct TimelineResults {
  std::vector<TimelineServerStateYear> years;
  std::vector<std::uint64_t> months;
  std::vector<std::uint64_t> weekdays;
  std::vector<std::uint64_t> morning;    // local hours 0 to 11
  std::vector<std::uint64_t> afternoon;  // local hours 12 to 23
  std::vector<TimelineServerStateOverviewOfYear> overview_of_years;
  std::vector<TimelineServerStateCalendarYear> calendar;
  std::optional<LocalDeliveryTime> max_delivery_time;
  std::optional<LocalDeliveryTime> min_delivery_time;
  std::pair<double, double> years_saturation{0.0, 0.0};
  std::pair<double, double> months_saturation{0.0, 0.0};
  std::pair<double, double> weekdays_saturation{0.0, 0.0};
  std::pair<double, double> hours_saturation{0.0, 0.0};
  std::pair<double, double> overview_saturation{0.0, 0.0};
  std::pair<double, double> calendar_saturation{0.0, 0.0};

  // The lists, the overview, the calendar and the bounds made from one counting pass.
  static TimelineResults from_counts(const TimelineCounts& counts);
  // The page's TimelineWebPageState with scrollTopInPx 0 (its last key).
  nlohmann::ordered_json web_page_state() const;
};

// The calendar month m (1 to 12) of year y with the day counts of that month.
TimelineServerStateCalendarMonth make_calendar_month(std::int32_t year, std::uint32_t month,
                                                     const std::map<std::uint32_t, std::uint64_t>& day_counts);

struct TimelineServerState {
  ViewRebuildStatus status;
  TimelineResults results;
  float scroll_top_in_px = 0.0F;
  // The page state of `results`, made when they are stored.
  nlohmann::ordered_json page = TimelineResults{}.web_page_state();

  // Rebuilds when the view is shown and out of date (api/view_rebuild.hpp). Returns whether it stored.
  static bool build_server_state(const SharedRoot& root);

  // selectView: is_selected follows it, then a rebuild check and one refresh, for every view chosen.
  // timelineUpdateScrollTopInPx: stores the offset, no refresh. Every other action is ignored.
  static void dispatch_web_page_action(const RootContext& context, const WebPageAction& action);
  // FilteredUuidForestHasChanged: a rebuild check, then one refresh; other events are ignored.
  static void on_server_event(const RootContext& context, const ServerEvent& event);
  // The page's TimelineWebPageState; the caller holds the read lock.
  nlohmann::ordered_json get_web_page_state(const StatisticsViewPlace<TimelineServerState>& place) const;
};

// What the view reaches of the root state (api/place.hpp).
using TimelinePlace = StatisticsViewPlace<TimelineServerState>;

}  // namespace velmor::api::timeline
