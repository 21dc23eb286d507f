// The filter panel's query: the form the page sends and gets back, and the prepared form that the root
// stores and the search engine reads (word lists per field, an optional delivery-time range, a mode).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::api {

enum class RootWebPageStateFilterMode : std::uint8_t { Regular, CaseInsensitive };

// The query exactly as the page sends it; every text may be empty.
struct RootWebPageStateFilterQuery {
  std::string subject;
  std::string body;
  std::string sender_name;
  std::string recipient_name;
  std::string from_delivery_time;  // an RFC 3339 date-time, or ""
  std::string to_delivery_time;    // an RFC 3339 date-time (a day included in the range), or ""
  bool incorect_delivery_time_range = false;  // spelt so on the wire; recomputed when written back
  std::string attachment_file_name;
  RootWebPageStateFilterMode search_mode = RootWebPageStateFilterMode::CaseInsensitive;

  bool operator==(const RootWebPageStateFilterQuery&) const = default;
};

// A date-time with its UTC offset. Instants compare by (seconds, nanoseconds); the offset only says
// how the time was written.
struct OffsetDateTime {
  std::int64_t unix_seconds = 0;      // seconds since 1970-01-01T00:00:00Z
  std::uint32_t nanoseconds = 0;      // 0 to 999,999,999
  std::int32_t offset_seconds = 0;    // east of UTC

  bool is_before(const OffsetDateTime& other) const {
    return unix_seconds != other.unix_seconds ? unix_seconds < other.unix_seconds : nanoseconds < other.nanoseconds;
  }
  OffsetDateTime plus_seconds(std::int64_t seconds) const {
    return {unix_seconds + seconds, nanoseconds, offset_seconds};
  }
  bool operator==(const OffsetDateTime&) const = default;
};

// Reads an RFC 3339 date-time with its offset (2024-05-03T00:00:00.000Z, 2024-05-03T02:00:00+02:00).
std::optional<OffsetDateTime> parse_rfc3339(std::string_view text);
// Writes one in RFC 3339 form with its own offset (Z for UTC); fractions only when not zero.
std::string to_rfc3339(const OffsetDateTime& time);

// The prepared query that the root stores and the search engine runs.
struct RootServerStateFilterQuery {
  RootWebPageStateFilterQuery query;
  std::vector<std::string> subject_words;
  std::vector<std::string> body_words;
  std::vector<std::string> sender_name_words;
  std::vector<std::string> recipient_name_words;
  std::vector<std::string> attachment_file_name_words;
  std::optional<OffsetDateTime> from;
  std::optional<OffsetDateTime> to;
  RootWebPageStateFilterMode search_mode = RootWebPageStateFilterMode::CaseInsensitive;

  // Prepares a received query: splits the word lists and widens the date bounds.
  static RootServerStateFilterQuery from_page(const RootWebPageStateFilterQuery& query);

  // No word in any list and no bound.
  bool is_empty() const;

  // True exactly when both bounds are present and `from` is not strictly earlier than `to`.
  bool has_incorrect_delivery_time_range() const;

  // The query as the page gets it back, with the range flag recomputed.
  nlohmann::ordered_json to_web_page_json() const;
};

// Splits a text at Unicode white space, drops empty pieces, and sorts the words by their length in UTF-8
// bytes, longest first; equal lengths keep their order.
std::vector<std::string> split_filter_words(std::string_view text);

// 86,400 s: the upper bound's day is included in the range.
inline constexpr std::int64_t kOneDayInSeconds = 86'400;
// 365,000 days: the width of a range with one bound only.
inline constexpr std::int64_t kOpenRangeInSeconds = 31'536'000'000;

// Reads the page's JSON form (an object of the nine keys, or an array of the nine values).
std::expected<RootWebPageStateFilterQuery, std::string> read_filter_query(const nlohmann::json& value);

// The page's JSON form, keys in their order, the flag as stored.
nlohmann::ordered_json to_json(const RootWebPageStateFilterQuery& query);

std::string debug_text(const RootWebPageStateFilterQuery& query);
std::string_view debug_text(RootWebPageStateFilterMode mode);

}  // namespace velmor::api
