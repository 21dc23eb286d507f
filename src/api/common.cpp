/*
 * Converts back-end values to the JSON and text the page shows, and checks and reads the JSON the
 * page sends. The readers return either a value or an error text, and those texts are composed
 * from describe_json_value and the small message builders. Enum values go through layers:
 * read_name calls read_tagged to split tag from content, which calls read_tag to find the tag's
 * index. The functions keep no state between calls, but read_tagged returns a pointer into its
 * argument, so that JSON value must outlive the result.
 */
#include "api/common.hpp"

#include "util/path.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include <fmt/core.h>

namespace velmor::api {

nlohmann::ordered_json tagged(std::string_view tag) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["t"] = std::string(tag);
  return out;
}

// An ordered_json object keeps insertion order, so "t" is written before "c".
nlohmann::ordered_json tagged(std::string_view tag, nlohmann::ordered_json content) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["t"] = std::string(tag);
  out["c"] = std::move(content);
  return out;
}

namespace {

// The shortest decimal of a float that reads back to it, as std::to_chars writes it.
std::string shortest_float_text(float value) {
  char buffer[64];
  // std::to_chars writes no terminating NUL, so the text is cut at the returned end pointer.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc{}) return "0";
  return std::string(buffer, end);
}

}  // namespace

std::string page_path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// The stored path goes through the same conversion the page's text went through; comparing its raw
// bytes would never match a path that is not UTF-8.
bool page_path_names(const std::filesystem::path& path, const std::filesystem::path& page_text) {
  const std::string text = page_path_text(path);
  return util::path_components(text) == util::path_components(page_text.native());
}

// The path is split on its raw bytes and just the last component is converted: "/mail/box.pst"
// gives "box.pst", while "/" has "/" as its last component and gives "".
std::string pst_display_name(const std::filesystem::path& path) {
  const auto components = util::path_components(path.native());
  if (components.empty()) return "";
  const std::string_view last = components.back();
  if (last == "/" || last == "." || last == "..") return "";
  return lossy_utf8(last);
}

nlohmann::ordered_json float_to_json(float value) {
  if (!std::isfinite(value)) return 0.0;
  // Reading the shortest text back as a double gives the double whose own shortest text is that text.
  const std::string text = shortest_float_text(value);
  // For 12.3f the text is "12.3", which strtod turns into the double nearest 12.3. Widening the
  // float directly would keep its rounding error and print as 12.300000190734863.
  return std::strtod(text.c_str(), nullptr);
}

std::string float_debug_text(float value) {
  // NaN and the infinities are handled first, because their std::to_chars texts hold no point or
  // "e" and could otherwise gain a ".0".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string text = shortest_float_text(value);
  // 275 comes out as "275" and becomes "275.0". A text with an exponent, such as "1e+20", is left
  // alone, since ".0" after the exponent would not be a number.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string quoted_debug_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  // Works byte by byte. Bytes from 0x80 up are copied unchanged, except for the two-byte control
  // characters handled below, so other UTF-8 sequences pass through whole.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const auto byte = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
          // The C1 control characters U+0080 to U+009F.
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
          ++i;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string optional_debug_text(const std::string* inner) {
  return inner == nullptr ? std::string("None") : "Some(" + *inner + ")";
}

std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    // dump() adds the quotes and escapes. It throws on invalid UTF-8, which a string that came
    // from the JSON parser cannot contain.
    case nlohmann::json::value_t::string: return "string " + value.dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    // Reached for the library's binary and discarded kinds, which are not JSON text values.
    default: return "value";
  }
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string unknown_variant(std::string_view tag, std::span<const std::string_view> tags) {
  std::string out = fmt::format("unknown variant `{}`, expected one of ", tag);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", tags[i]);
  }
  return out;
}

std::expected<std::size_t, std::string> read_tag(const nlohmann::json& value, std::span<const std::string_view> tags) {
  const std::string* name = nullptr;
  if (value.is_string()) {
    name = value.get_ptr<const std::string*>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    // key() refers to the key stored inside the object, so the pointer stays valid after the
    // temporary iterator is gone.
    name = &value.begin().key();
  } else {
    return std::unexpected(invalid_type(value, "variant identifier"));
  }
  // The index is the position in the caller's list, so reordering that list changes what a
  // returned index means.
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (tags[i] == *name) return i;
  }
  return std::unexpected(unknown_variant(*name, tags));
}

std::expected<TaggedValue, std::string> read_tagged(const nlohmann::json& value, std::string_view type_name,
                                                   std::span<const std::string_view> tags) {
  const nlohmann::json* tag = nullptr;
  const nlohmann::json* content = nullptr;
  if (value.is_object()) {
    const auto t = value.find("t");
    if (t == value.end()) return std::unexpected(missing_field("t"));
    tag = &*t;
    const auto c = value.find("c");
    // A missing "c" leaves the pointer null, while "c": null gives a pointer to a JSON null.
    // Callers that treat the two alike must test for both, as read_name does.
    if (c != value.end()) content = &*c;
  } else if (value.is_array()) {
    if (value.size() != 2) {
      return std::unexpected(fmt::format("invalid length {}, expected adjacently tagged enum {}", value.size(), type_name));
    }
    // The array form is stricter than the object form: here the tag must be a plain string, so the
    // {<tag>: null} form that read_tag accepts is refused.
    if (!value[0].is_string()) return std::unexpected(invalid_type(value[0], "variant identifier"));
    tag = &value[0];
    content = &value[1];
  } else {
    return std::unexpected(invalid_type(value, fmt::format("adjacently tagged enum {}", type_name)));
  }
  auto index = read_tag(*tag, tags);
  if (!index) return std::unexpected(index.error());
  return TaggedValue{*index, content};
}

std::expected<std::size_t, std::string> read_name(const nlohmann::json& value, std::string_view type_name,
                                                  std::span<const std::string_view> tags) {
  auto tagged = read_tagged(value, type_name, tags);
  if (!tagged) return std::unexpected(tagged.error());
  if (tagged->content != nullptr && !tagged->content->is_null()) {
    return std::unexpected(invalid_type(*tagged->content, fmt::format("unit variant {}", type_name)));
  }
  return tagged->index;
}

std::expected<std::string, std::string> read_text(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::expected<bool, std::string> read_bool(const nlohmann::json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

std::expected<float, std::string> read_f32(const nlohmann::json& value) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f32"));
  const double wide = value.get<double>();
  // Just overflow is refused below. 1e39 is finite as a double but infinite as a float, so both
  // are checked; 1e-50 rounds to zero and is accepted.
  const auto narrow = static_cast<float>(wide);
  if (!std::isfinite(wide) || !std::isfinite(narrow)) {
    return std::unexpected(fmt::format("invalid value: {}, expected a finite f32", describe_json_value(value)));
  }
  return narrow;
}

std::expected<std::uint64_t, std::string> read_u64(const nlohmann::json& value) {
  // This test must come first, because is_number_integer() is also true for unsigned values. A
  // number such as 3.0 is stored as a float and falls through to the type error.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    // Only negative integers are stored signed by the JSON reader.
    return std::unexpected(fmt::format("invalid value: {}, expected u64", describe_json_value(value)));
  }
  return std::unexpected(invalid_type(value, "u64"));
}

ListWindow list_window(std::uint64_t items_above, std::uint64_t window, std::uint64_t row_count) {
  ListWindow out;
  // Clamping the start first keeps the subtraction below from wrapping. With 100 rows, a start of
  // 95 and a window of 20, room is 5, so the window is rows 95 to 99 with none below. A start near
  // 2^64 becomes 100 and gives an empty window.
  out.begin = std::min(items_above, row_count);
  const std::uint64_t room = row_count - out.begin;
  // The window is limited to the room left before it is added, so the sum cannot exceed row_count.
  out.end = out.begin + std::min(window, room);
  out.items_above = out.begin;
  out.items_below = row_count - out.end;
  return out;
}

}  // namespace velmor::api
