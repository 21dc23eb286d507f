// Structured log events on standard output.
//
// One line per event: an RFC 3339 UTC time stamp, the level, the target (a module path such as "velmor"),
// then the optional message and the fields as name=value pairs; text values are written in double quotes.
// The level filter is read once from the environment variable VELMOR_LOG (a comma-separated list of
// directives, each a level or target=level); colours are off when NO_COLOR holds a non-empty value.
//
// Use VELMOR_LOG_EVENT so that an event's values are only formatted when the filter lets it through.
#pragma once

#include <chrono>
#include <cstdio>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::util {

enum class LogLevel { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// The level filter: a default level for every target and per-target levels matched by module-path prefix
// (the longest matching target wins). A maximum of "off" disables a target.
class LogFilter {
 public:
  // INFO and above for every target (the filter when VELMOR_LOG is unset).
  static LogFilter info_default();
  // Logs nothing at all.
  static LogFilter nothing();
  // Parses the directives; the error names the directive that cannot be read.
  static std::expected<LogFilter, std::string> parse(std::string_view directives);

  bool enabled(LogLevel level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;            // empty: the default for every target
    std::optional<LogLevel> least; // the least level written; nullopt: off
  };
  std::vector<Directive> directives_;
};

struct LogField {
  std::string_view name;
  std::string_view value;  // written as a quoted, escaped text
};

// Where the lines go and how they look; tests build their own sinks.
struct LogSettings {
  LogFilter filter = LogFilter::info_default();
  bool colour = true;
  std::FILE* out = stdout;
};

// Reads VELMOR_LOG and NO_COLOR (once, at start-up) and installs the result; problems with VELMOR_LOG go to
// standard error as one message and are never fatal.
void init_logging_from_environment();
// The settings that init_logging_from_environment would install for these variable values (nullopt: unset).
LogSettings logging_settings_for(std::optional<std::string_view> velmor_log,
                                 std::optional<std::string_view> no_color, std::FILE* error_out);
void install_logging(LogSettings settings);

bool log_enabled(LogLevel level, std::string_view target);
// Writes one event whatever its level: the caller has tested the filter (VELMOR_LOG_EVENT does).
void write_log_event(LogLevel level, std::string_view target, std::optional<std::string_view> message,
                     std::initializer_list<LogField> fields);

// One event line without the time stamp and line end, e.g. `INFO velmor: function="x" status="starting"`.
std::string format_log_event(LogLevel level, std::string_view target, std::optional<std::string_view> message,
                             std::initializer_list<LogField> fields, bool colour);

// A duration with exactly two decimals and the largest of the units s, ms, µs, ns in which it is at least 1:
// 12.35ms, 850.00µs, 1.50ms.
std::string format_duration(std::chrono::nanoseconds duration);

// A text as it appears between the quotes of a field: backslash, double quote and control characters escaped.
std::string escape_log_text(std::string_view text);

}  // namespace velmor::util

// VELMOR_LOG_EVENT(level, target, message_or_nullopt, {{"name", value}, ...});
// The arguments after the target are evaluated only when the event passes the filter.
#define VELMOR_LOG_EVENT(level, target, message, ...)                                 \
  do {                                                                                \
    if (::velmor::util::log_enabled((level), (target))) {                             \
      ::velmor::util::write_log_event((level), (target), (message), __VA_ARGS__);     \
    }                                                                                 \
  } while (0)
