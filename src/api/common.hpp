// Pieces shared by the page-facing types of the back end: tagged JSON values, 32-bit floats as the page
// sees them, debug texts, the JSON reading helpers of the page protocol, and list-window arithmetic.
#pragma once

#include <filesystem>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/utf8.hpp"

namespace velmor::api {

// {"t": tag} and {"t": tag, "c": content}: the page's form of every enum value.
nlohmann::ordered_json tagged(std::string_view tag);
nlohmann::ordered_json tagged(std::string_view tag, nlohmann::ordered_json content);

// Text for the page from bytes that may not be UTF-8: each maximal invalid sequence becomes U+FFFD.
using util::lossy_utf8;

// A PST's path as the page receives it in the sources list (invalid UTF-8 replaced), and whether a path the
// page sends back (removePstFile) names it: the two texts compare as paths, component by component. A path
// that is UTF-8 is therefore matched as itself; one that is not is matched by the text the page was given,
// which is the only text the page can send back for it.
std::string page_path_text(const std::filesystem::path& path);
bool page_path_names(const std::filesystem::path& path, const std::filesystem::path& page_text);

// The file name of a PST's path as the page shows it: its last component, "" when it has none (a root, or a
// path ending in "." or ".."), with invalid UTF-8 replaced.
std::string pst_display_name(const std::filesystem::path& path);

// A 32-bit float as a JSON number holding its shortest decimal form (12.3f is written 12.3, not
// 12.300000190734863). A non-finite value, which a JSON number cannot hold, is written as 0.
nlohmann::ordered_json float_to_json(float value);

// The shortest decimal that reads back to the same 32-bit float, always with a fractional part: 275.0, 12.5.
std::string float_debug_text(float value);

// A text in double quotes with ", \, tab, CR and LF escaped by a backslash and every other control
// character as \u{hex}.
std::string quoted_debug_text(std::string_view text);

// "Some(<inner>)" or "None".
std::string optional_debug_text(const std::string* inner);

// The reader's account of a JSON value of the wrong kind: "string \"300\"", "map", "sequence", "null"...
std::string describe_json_value(const nlohmann::json& value);
// "invalid type: <described value>, expected <expected>".
std::string invalid_type(const nlohmann::json& value, std::string_view expected);
// "missing field `<key>`".
std::string missing_field(std::string_view key);
// "unknown variant `<tag>`, expected one of `a`, `b`, ...".
std::string unknown_variant(std::string_view tag, std::span<const std::string_view> tags);

// Reads a tag: a JSON string equal to one of `tags`, or a one-key object {<tag>: null}.
// Returns the index of the tag.
std::expected<std::size_t, std::string> read_tag(const nlohmann::json& value, std::span<const std::string_view> tags);

// Reads a value of a closed set of names without content: {"t": <tag>} with "c" absent or null and other
// keys skipped, or the array form [<tag>, null]. `type_name` names the set in error texts.
// An adjacently tagged value, {"t": tag, "c": content} or [tag, content]: the index of its tag among `tags` and
// its content (null when "c" is absent).
struct TaggedValue {
  std::size_t index = 0;
  const nlohmann::json* content = nullptr;
};
std::expected<TaggedValue, std::string> read_tagged(const nlohmann::json& value, std::string_view type_name,
                                                   std::span<const std::string_view> tags);

std::expected<std::size_t, std::string> read_name(const nlohmann::json& value, std::string_view type_name,
                                                  std::span<const std::string_view> tags);

// Member readers of the page protocol.
std::expected<std::string, std::string> read_text(const nlohmann::json& value);
std::expected<bool, std::string> read_bool(const nlohmann::json& value);
// Any JSON number, rounded to the nearest 32-bit float; a number outside the float range is refused
// (it would become infinite, which the page state cannot carry).
std::expected<float, std::string> read_f32(const nlohmann::json& value);
// A JSON integer without fraction or exponent, 0 to 2^64 - 1.
std::expected<std::uint64_t, std::string> read_u64(const nlohmann::json& value);

// The window of a list that the page shows: at most `window` rows from `items_above`.
// All arithmetic saturates, so a page-supplied start near 2^64 neither wraps nor overflows.
struct ListWindow {
  std::uint64_t begin = 0;        // first row sent (clamped to the row count)
  std::uint64_t end = 0;          // one past the last row sent
  std::uint64_t items_above = 0;  // rows before the window
  std::uint64_t items_below = 0;  // rows after the window, never below zero
};
ListWindow list_window(std::uint64_t items_above, std::uint64_t window, std::uint64_t row_count);

}  // namespace velmor::api
