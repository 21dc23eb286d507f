/*
 * Decides which log events are wanted and writes them through spdlog. Directive text is parsed
 * into a filter; install_logging stores it and puts two loggers in front of one sink. An event is
 * first checked with log_enabled and then written by write_log_event, which does not filter again.
 * The settings and the event logger are replaced together under one mutex, whose shared side the
 * readers take. Until installation the filter admits nothing and there is no event logger, so
 * events are dropped.
 */
#include "util/logging.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <fmt/core.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

namespace velmor::util {

namespace {

std::shared_mutex g_settings_mutex;
LogSettings g_settings{LogFilter::nothing(), false, stdout};
// The logger of VELMOR_LOG_EVENT's lines (see install_logging); none before logging is installed.
std::shared_ptr<spdlog::logger> g_event_logger;

std::string lower(std::string_view text) {
  std::string out(text);
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for bytes above 0x7F.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// nullopt inside: "off"; outer nullopt: not a level name.
std::optional<std::optional<LogLevel>> parse_level(std::string_view text) {
  const std::string name = lower(trim(text));
  if (name == "trace") return std::optional<LogLevel>(LogLevel::Trace);
  if (name == "debug") return std::optional<LogLevel>(LogLevel::Debug);
  if (name == "info") return std::optional<LogLevel>(LogLevel::Info);
  if (name == "warn") return std::optional<LogLevel>(LogLevel::Warn);
  if (name == "error") return std::optional<LogLevel>(LogLevel::Error);
  // The explicit inner optional matters: a bare std::nullopt would empty the outer one and turn
  // "off" into an unknown name.
  if (name == "off") return std::optional<LogLevel>(std::nullopt);
  return std::nullopt;
}

bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  return std::all_of(target.begin(), target.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

// Decodes each sequence instead of checking its shape alone, so that overlong forms, surrogates
// and values above U+10FFFF are refused too. C0 80 looks like a two-byte sequence but decodes to
// 0, which is below 0x80, and fails.
bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t code = 0;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { extra = 1; code = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; code = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; code = c & 0x07; }
    else return false;
    // The sequence's last byte sits at i + extra; this keeps the loop below from reading past the
    // end of a truncated text.
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts with 0x03 and becomes (0x03 << 6) |
      // 0x29 = 0xE9.
      code = (code << 6) | (d & 0x3F);
    }
    if ((extra == 1 && code < 0x80) || (extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) ||
        code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

// A target matches a directive's target when it equals it or continues it with "::".
bool target_matches(std::string_view target, std::string_view directive) {
  // For the directive "velmor", the target "velmor::util" matches, while "velmorish" does not,
  // since "ish" follows instead of "::".
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

// INFO and WARN carry a leading blank so that the text after the level lines up.
std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return " INFO";
    case LogLevel::Warn: return " WARN";
    case LogLevel::Error: return "ERROR";
  }
  return "?";
}

std::string_view level_colour(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "\x1b[35m";
    case LogLevel::Debug: return "\x1b[34m";
    case LogLevel::Info: return "\x1b[32m";
    case LogLevel::Warn: return "\x1b[33m";
    case LogLevel::Error: return "\x1b[31m";
  }
  return "";
}

}  // namespace

// The empty target matches every event and, being the shortest, gives way to any named directive
// that matches.
LogFilter LogFilter::info_default() {
  LogFilter filter;
  filter.directives_.push_back({"", LogLevel::Info});
  return filter;
}

LogFilter LogFilter::nothing() {
  LogFilter filter;
  filter.directives_.push_back({"", std::nullopt});
  return filter;
}

// Turns a comma-separated list into directives, skipping blank items and stopping at the first
// invalid one. "info,velmor::pst=debug,ui" gives Info for the empty target, Debug for velmor::pst
// and Trace for ui. An empty text leaves just the "log nothing" default.
std::expected<LogFilter, std::string> LogFilter::parse(std::string_view directives) {
  LogFilter filter;
  bool has_default = false;
  while (true) {
    const size_t comma = directives.find(',');
    // Without a comma, substr(0, npos) takes all that is left, so the last item is still handled
    // before the loop ends.
    const std::string_view item = trim(directives.substr(0, comma));
    if (!item.empty()) {
      const size_t equals = item.find('=');
      if (equals == std::string_view::npos) {
        // Level names are tried before targets: a bare "debug" sets the default level, whereas
        // "debug=info" names a target called debug.
        if (auto level = parse_level(item)) {
          filter.directives_.push_back({"", *level});
          has_default = true;
        } else if (valid_target(item)) {
          filter.directives_.push_back({std::string(item), LogLevel::Trace});
        } else {
          return std::unexpected(fmt::format("invalid filter directive \"{}\"", item));
        }
      } else {
        const std::string_view target = trim(item.substr(0, equals));
        const auto level = parse_level(item.substr(equals + 1));
        if (!valid_target(target)) return std::unexpected(fmt::format("invalid target in \"{}\"", item));
        if (!level) return std::unexpected(fmt::format("invalid level in \"{}\"", item));
        filter.directives_.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    directives.remove_prefix(comma + 1);
  }
  // A filter that names only targets logs nothing for the other targets.
  if (!has_default) filter.directives_.insert(filter.directives_.begin(), {"", std::nullopt});
  return filter;
}

// One directive is chosen by the length of its target, and its level alone decides. With
// "velmor=info,velmor::pst=off", an Error event of velmor::pst::node is refused, because the
// 11-character target beats the 6-character one.
bool LogFilter::enabled(LogLevel level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& directive : directives_) {
    if (!directive.target.empty() && !target_matches(target, directive.target)) continue;
    // The longest target wins; among equals, the later directive.
    if (best == nullptr || directive.target.size() >= best->target.size()) best = &directive;
  }
  // An empty least means "off" and refuses even Error. The comparison below relies on LogLevel
  // rising from Trace to Error.
  if (best == nullptr || !best->least) return false;
  return level >= *best->least;
}

// Absent and empty differ for velmor_log: when it is absent or not UTF-8, the filter stays as
// LogSettings creates it, while an empty text is parsed and logs nothing.
LogSettings logging_settings_for(std::optional<std::string_view> velmor_log,
                                 std::optional<std::string_view> no_color, std::FILE* error_out) {
  LogSettings settings;
  // An empty no_color counts as unset; any other value, even "0", turns colour off.
  settings.colour = !(no_color && !no_color->empty());
  if (velmor_log) {
    if (!valid_utf8(*velmor_log)) {
      fmt::print(error_out, "VELMOR_LOG is not valid UTF-8 text; logging at INFO\n");
    } else if (auto filter = LogFilter::parse(*velmor_log)) {
      settings.filter = std::move(*filter);
    } else {
      fmt::print(error_out, "VELMOR_LOG=\"{}\" cannot be parsed: {}; nothing will be logged\n", *velmor_log,
                 filter.error());
      settings.filter = LogFilter::nothing();
    }
  }
  return settings;
}

void init_logging_from_environment() {
  const char* log = std::getenv("VELMOR_LOG");
  const char* no_color = std::getenv("NO_COLOR");
  // A null pointer from getenv must become nullopt, since a string_view cannot be built from it.
  install_logging(logging_settings_for(log ? std::optional<std::string_view>(log) : std::nullopt,
                                       no_color ? std::optional<std::string_view>(no_color) : std::nullopt,
                                       stderr));
}

namespace {

// The level in upper case, padded to five characters, as the log lines show it.
class UpperLevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace: name = "TRACE"; break;
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::info: name = " INFO"; break;
      case spdlog::level::warn: name = " WARN"; break;
      case spdlog::level::err: name = "ERROR"; break;
      // LogLevel has no critical level, but code that logs through spdlog directly can use it.
      case spdlog::level::critical: name = "ERROR"; break;
      default: name = "  OFF"; break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  // A pattern formatter owns its custom flags, so spdlog asks for a new object when it copies the
  // formatter.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

spdlog::level::level_enum spdlog_level(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return spdlog::level::trace;
    case LogLevel::Debug: return spdlog::level::debug;
    case LogLevel::Info: return spdlog::level::info;
    case LogLevel::Warn: return spdlog::level::warn;
    case LogLevel::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

}  // namespace

// The sink keeps the stream pointer of settings.out, so that stream must stay open as long as
// these loggers may write.
void install_logging(LogSettings settings) {
  // Every line goes through one sink on `out`, with two loggers in front of it. The events of
  // VELMOR_LOG_EVENT have passed the filter for their own target already, so their logger writes every level;
  // the default logger, for code that logs through spdlog directly, is filtered as the target "velmor".
  auto sink = std::make_shared<spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>>(
      settings.out, settings.colour ? spdlog::color_mode::always : spdlog::color_mode::never);
  // The pattern ends the time with a literal Z, so the time has to be UTC; spdlog would use local
  // time by default.
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The flag is added before set_pattern, which resolves %* when it compiles the pattern. The sink
  // colours what stands between %^ and %$.
  formatter->add_flag<UpperLevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %v");
  sink->set_formatter(std::move(formatter));
  auto events = std::make_shared<spdlog::logger>("velmor-events", sink);
  // A new spdlog logger starts at info and would drop the trace and debug events that the filter
  // had let through.
  events->set_level(spdlog::level::trace);
  events->flush_on(spdlog::level::trace);
  auto logger = std::make_shared<spdlog::logger>("velmor", std::move(sink));
  spdlog::level::level_enum least = spdlog::level::off;
  // Goes from the most to the least severe level, so the last one enabled is the threshold: for
  // "velmor=warn", Error and then Warn pass and least ends as warn. If none passes, it stays off.
  for (LogLevel level : {LogLevel::Error, LogLevel::Warn, LogLevel::Info, LogLevel::Debug, LogLevel::Trace})
    if (settings.filter.enabled(level, "velmor")) least = spdlog_level(level);
  logger->set_level(least);
  logger->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(logger);
  // The lock covers both assignments, so a reader never pairs new settings with the old event
  // logger. The settings are moved only here, after their last use above.
  std::unique_lock lock(g_settings_mutex);
  g_settings = std::move(settings);
  g_event_logger = std::move(events);
}

bool log_enabled(LogLevel level, std::string_view target) {
  std::shared_lock lock(g_settings_mutex);
  return g_settings.filter.enabled(level, target);
}

// Makes a field value fit between double quotes on one line. Bytes from 0x80 up pass unchanged,
// which leaves UTF-8 text readable.
std::string escape_log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out += ch;
    }
  }
  return out;
}

namespace {

// Builds what follows the level, for both functions below, such as velmor::pst: opened name="a"
// without colour.
std::string format_log_body(std::string_view target, std::optional<std::string_view> message,
                            std::initializer_list<LogField> fields, bool colour) {
  std::string line = colour ? fmt::format("\x1b[2m{}\x1b[0m:", target) : fmt::format("{}:", target);
  if (message) {
    line += ' ';
    line += *message;
  }
  for (const auto& field : fields) {
    if (colour) line += fmt::format(" \x1b[3m{}\x1b[0m=\"{}\"", field.name, escape_log_text(field.value));
    else line += fmt::format(" {}=\"{}\"", field.name, escape_log_text(field.value));
  }
  return line;
}

}  // namespace

// Gives the event as text with its level but no time stamp.
std::string format_log_event(LogLevel level, std::string_view target, std::optional<std::string_view> message,
                             std::initializer_list<LogField> fields, bool colour) {
  const std::string body = format_log_body(target, message, fields, colour);
  if (colour) return fmt::format("{}{}\x1b[0m {}", level_colour(level), level_name(level), body);
  return fmt::format("{} {}", level_name(level), body);
}

// The caller must have asked log_enabled first, since neither this function nor the event logger
// checks the filter.
void write_log_event(LogLevel level, std::string_view target, std::optional<std::string_view> message,
                     std::initializer_list<LogField> fields) {
  bool colour;
  std::shared_ptr<spdlog::logger> logger;
  {
    // The copied shared_ptr keeps the logger alive if install_logging replaces it meanwhile, and
    // the lock is released before any output is written.
    std::shared_lock lock(g_settings_mutex);
    colour = g_settings.colour;
    logger = g_event_logger;
  }
  if (!logger) return;
  // The sink writes the time stamp and the level.
  const std::string body = format_log_body(target, message, fields, colour);
  // The body is passed as an argument, not as the format string, because braces in it would be
  // read as placeholders.
  logger->log(spdlog_level(level), "{}", body);
}

// Picks the largest unit that the duration reaches, down to nanoseconds: 1,500,000 ns gives
// "1.50ms" and 250 ns gives "250.00ns".
std::string format_duration(std::chrono::nanoseconds duration) {
  const double ns = static_cast<double>(duration.count());
  if (ns >= 1e9) return fmt::format("{:.2f}s", ns / 1e9);
  if (ns >= 1e6) return fmt::format("{:.2f}ms", ns / 1e6);
  if (ns >= 1e3) return fmt::format("{:.2f}\u00b5s", ns / 1e3);
  return fmt::format("{:.2f}ns", ns);
}

}  // namespace velmor::util
