/*
 * Carries the filter panel's query from page JSON to its prepared form and back. Incoming JSON is
 * checked field by field against one ordered table, which serves both the object and the array
 * shape, and the first bad field ends the read with an error text. Preparation then keeps the
 * received texts, splits five of them into words and turns the two date texts into instants. Date
 * texts that cannot be parsed raise no error there; they simply give no bound. On the way back the
 * original texts are written out, with the range flag worked out again from the prepared bounds.
 * The functions share only constant tables, so the order of calls matters only through the values
 * passed on.
 */
#include "api/filter_query.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <fmt/core.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "api/common.hpp"

namespace velmor::api {

namespace {

// The order must match the values of RootWebPageStateFilterMode: to_json indexes this table by the
// enum, and read_field casts the result of read_name straight to the enum.
constexpr std::array<std::string_view, 2> kModeTags = {"regular", "caseInsensitive"};

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from 1 March, so a leap day falls at the end of its year and needs no
  // special case; January and February belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // Rounds down for negative years too: January of year 0 becomes y = -1, which gives era -1 and
  // yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // (153 * n + 2) / 5 gives the days before the n-th month counted from March: 0, 31, 61 and so
  // on. For 3 May that is 61 + 2 = 63.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 2024-05-03: 5 * 146097 + 8829 - 719468 = 19846.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil, using the same eras and March-based years.
CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last day of the first four years, doe
  // 1460, gives (1460 - 1) / 365 = 3, where a plain division would give 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March, so 10 and 11 are January and February; the year is raised by one for
  // them below.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table without a check.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `count` decimal digits at `pos`.
std::optional<unsigned> digits(std::string_view text, std::size_t pos, std::size_t count) {
  // Text that is too short gives nullopt, so the parser can ask for fixed columns without checking
  // the length first.
  if (pos + count > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

bool expect(std::string_view text, std::size_t pos, char ch) { return pos < text.size() && text[pos] == ch; }

}  // namespace

std::optional<OffsetDateTime> parse_rfc3339(std::string_view text) {
  // full-date "T" partial-time time-offset; "t" and a space are accepted for "T", "z" for "Z".
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  if (!year || !month || !day || !expect(text, 4, '-') || !expect(text, 7, '-')) return std::nullopt;
  if (text.size() <= 10 || (text[10] != 'T' && text[10] != 't' && text[10] != ' ')) return std::nullopt;
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  if (!hour || !minute || !second || !expect(text, 13, ':') || !expect(text, 16, ':')) return std::nullopt;
  // The month is tested before days_in_month is called, because that call indexes its table by
  // month.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;  // 60: a leap second

  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  if (expect(text, pos, '.')) {
    ++pos;
    const std::size_t start = pos;
    // The first digit is worth 100,000,000 ns, so ".5" gives 500,000,000. After nine digits the
    // scale is 0, so further digits are accepted but add nothing.
    std::uint32_t scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      nanos += static_cast<std::uint32_t>(text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }

  std::int32_t offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool negative = text[pos] == '-';
    const auto oh = digits(text, pos + 1, 2);
    const auto om = digits(text, pos + 4, 2);
    if (!oh || !om || !expect(text, pos + 3, ':') || *oh > 23 || *om > 59) return std::nullopt;
    // The sign covers hours and minutes together: "-05:30" gives -(18000 + 1800) = -19800.
    offset = static_cast<std::int32_t>(*oh * 3600 + *om * 60) * (negative ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // The offset is required and must end the text; anything after it makes the whole text invalid.
  if (pos != text.size()) return std::nullopt;

  const std::int64_t local = days_from_civil(*year, *month, *day) * 86'400 +
                             static_cast<std::int64_t>(*hour) * 3600 + *minute * 60 + *second;
  // The fields are local time, so the offset is subtracted: 02:00:00+02:00 is 00:00:00 UTC. Second
  // 60 runs over into the next minute.
  return OffsetDateTime{local - offset, nanos, offset};
}

std::string to_rfc3339(const OffsetDateTime& time) {
  const std::int64_t local = time.unix_seconds + time.offset_seconds;
  // Rounds down so that secs stays within 0 to 86,399 before 1970 as well: local = -1 gives day -1
  // and second 86,399, which is 1969-12-31T23:59:59.
  const std::int64_t days = local >= 0 ? local / 86'400 : (local - 86'399) / 86'400;
  const std::int64_t secs = local - days * 86'400;
  const CivilDate date = civil_from_days(days);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date.year, date.month, date.day, secs / 3600,
                                secs / 60 % 60, secs % 60);
  if (time.nanoseconds != 0) out += fmt::format(".{:09}", time.nanoseconds);
  if (time.offset_seconds == 0) {
    out += 'Z';
  } else {
    // Division and remainder would carry the minus sign into both parts, so the sign is taken off
    // here and written once.
    const std::int32_t off = time.offset_seconds < 0 ? -time.offset_seconds : time.offset_seconds;
    out += fmt::format("{}{:02}:{:02}", time.offset_seconds < 0 ? '-' : '+', off / 3600, off / 60 % 60);
  }
  return out;
}

std::vector<std::string> split_filter_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t word_start = 0;
  bool in_word = false;
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  while (i < length) {
    // U8_NEXT moves i past the character, so its first byte is kept: a word ends where the white
    // space starts, however many bytes that takes.
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // A malformed sequence (c < 0) is not white space; it stays inside its word.
    const bool space = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    if (space && in_word) {
      words.emplace_back(text.substr(word_start, static_cast<std::size_t>(start) - word_start));
      in_word = false;
    } else if (!space && !in_word) {
      word_start = static_cast<std::size_t>(start);
      in_word = true;
    }
  }
  // A word that runs to the end of the text has no white space after it to close it.
  if (in_word) words.emplace_back(text.substr(word_start));
  // "an invoice to" becomes "invoice", "an", "to".
  std::stable_sort(words.begin(), words.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return words;
}

RootServerStateFilterQuery RootServerStateFilterQuery::from_page(const RootWebPageStateFilterQuery& query) {
  RootServerStateFilterQuery out;
  out.query = query;
  out.subject_words = split_filter_words(query.subject);
  out.body_words = split_filter_words(query.body);
  out.sender_name_words = split_filter_words(query.sender_name);
  out.recipient_name_words = split_filter_words(query.recipient_name);
  out.attachment_file_name_words = split_filter_words(query.attachment_file_name);
  out.search_mode = query.search_mode;

  const auto lower = parse_rfc3339(query.from_delivery_time);
  const auto upper = parse_rfc3339(query.to_delivery_time);
  if (lower && upper) {
    out.from = *lower;
    // An upper bound of 2024-05-03T00:00:00Z is stored as 2024-05-04T00:00:00Z.
    out.to = upper->plus_seconds(kOneDayInSeconds);
  } else if (lower) {
    out.from = *lower;
    out.to = lower->plus_seconds(kOpenRangeInSeconds);
  } else if (upper) {
    out.to = upper->plus_seconds(kOneDayInSeconds);
    // Counted back from the bound already moved by a day, so `to` must be set first.
    out.from = out.to->plus_seconds(-kOpenRangeInSeconds);
  }
  return out;
}

// Works on the prepared values, so a query holding only white space or unreadable dates counts as
// empty.
bool RootServerStateFilterQuery::is_empty() const {
  return subject_words.empty() && body_words.empty() && sender_name_words.empty() && recipient_name_words.empty() &&
         attachment_file_name_words.empty() && !from && !to;
}

// `to` is already a day later than the page's date: the same day in both fields is a valid range,
// while `from` one day after the page's upper date makes the two equal and sets the flag.
bool RootServerStateFilterQuery::has_incorrect_delivery_time_range() const {
  return from && to && !from->is_before(*to);
}

nlohmann::ordered_json RootServerStateFilterQuery::to_web_page_json() const {
  // Works on a copy, so the stored query keeps the flag it was received with.
  RootWebPageStateFilterQuery shown = query;
  shown.incorect_delivery_time_range = has_incorrect_delivery_time_range();
  return to_json(shown);
}

namespace {

struct QueryField {
  std::string_view key;
  std::string RootWebPageStateFilterQuery::* text;  // null for the flag and the mode
};

// The array form is read by position, so the order here is part of the wire format. It also
// decides which missing or bad field is reported first.
constexpr std::array<QueryField, 9> kFields = {{
    {"subject", &RootWebPageStateFilterQuery::subject},
    {"body", &RootWebPageStateFilterQuery::body},
    {"senderName", &RootWebPageStateFilterQuery::sender_name},
    {"recipientName", &RootWebPageStateFilterQuery::recipient_name},
    {"fromDeliveryTime", &RootWebPageStateFilterQuery::from_delivery_time},
    {"toDeliveryTime", &RootWebPageStateFilterQuery::to_delivery_time},
    {"incorectDeliveryTimeRange", nullptr},
    {"attachmentFileName", &RootWebPageStateFilterQuery::attachment_file_name},
    {"searchMode", nullptr},
}};

std::expected<void, std::string> read_field(RootWebPageStateFilterQuery& out, std::size_t index,
                                            const nlohmann::json& value) {
  const QueryField& field = kFields[index];
  if (field.text != nullptr) {
    auto text = read_text(value);
    if (!text) return std::unexpected(text.error());
    // `text` is a pointer to a member, so this one line fills whichever string the table entry
    // names.
    out.*field.text = std::move(*text);
  } else if (field.key == "incorectDeliveryTimeRange") {
    auto flag = read_bool(value);
    if (!flag) return std::unexpected(flag.error());
    out.incorect_delivery_time_range = *flag;
  } else {
    auto mode = read_name(value, "RootWebPageStateFilterMode", kModeTags);
    if (!mode) return std::unexpected(mode.error());
    out.search_mode = static_cast<RootWebPageStateFilterMode>(*mode);
  }
  return {};
}

}  // namespace

std::expected<RootWebPageStateFilterQuery, std::string> read_filter_query(const nlohmann::json& value) {
  RootWebPageStateFilterQuery out;
  if (value.is_object()) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      const auto it = value.find(kFields[i].key);
      // All nine keys are required, even for empty texts; keys outside the table are not looked
      // at.
      if (it == value.end()) return std::unexpected(missing_field(kFields[i].key));
      auto read = read_field(out, i, *it);
      if (!read) return std::unexpected(read.error());
    }
    return out;
  }
  if (value.is_array()) {
    // The length must match exactly, which also keeps value[i] within bounds below. The 9 in the
    // message is written by hand and has to follow the table's size.
    if (value.size() != kFields.size()) {
      return std::unexpected(
          fmt::format("invalid length {}, expected struct RootWebPageStateFilterQuery with 9 elements", value.size()));
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      auto read = read_field(out, i, value[i]);
      if (!read) return std::unexpected(read.error());
    }
    return out;
  }
  return std::unexpected(invalid_type(value, "struct RootWebPageStateFilterQuery"));
}

nlohmann::ordered_json to_json(const RootWebPageStateFilterQuery& query) {
  // ordered_json keeps insertion order, so the assignments below fix the order of the keys. Their
  // spelling must stay the same as in kFields.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["subject"] = query.subject;
  out["body"] = query.body;
  out["senderName"] = query.sender_name;
  out["recipientName"] = query.recipient_name;
  out["fromDeliveryTime"] = query.from_delivery_time;
  out["toDeliveryTime"] = query.to_delivery_time;
  out["incorectDeliveryTimeRange"] = query.incorect_delivery_time_range;
  out["attachmentFileName"] = query.attachment_file_name;
  out["searchMode"] = tagged(kModeTags[static_cast<std::size_t>(query.search_mode)]);
  return out;
}

std::string_view debug_text(RootWebPageStateFilterMode mode) {
  return mode == RootWebPageStateFilterMode::Regular ? "Regular" : "CaseInsensitive";
}

// Doubled braces in the format string print as single ones. The flag is shown as stored, not
// recomputed.
std::string debug_text(const RootWebPageStateFilterQuery& query) {
  return fmt::format(
      "RootWebPageStateFilterQuery {{ subject: {}, body: {}, sender_name: {}, recipient_name: {}, "
      "from_delivery_time: {}, to_delivery_time: {}, incorect_delivery_time_range: {}, attachment_file_name: {}, "
      "search_mode: {} }}",
      quoted_debug_text(query.subject), quoted_debug_text(query.body), quoted_debug_text(query.sender_name),
      quoted_debug_text(query.recipient_name), quoted_debug_text(query.from_delivery_time),
      quoted_debug_text(query.to_delivery_time), query.incorect_delivery_time_range,
      quoted_debug_text(query.attachment_file_name), debug_text(query.search_mode));
}

}  // namespace velmor::api
