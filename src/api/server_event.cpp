/*
 * Converts back-end events to JSON text and back, and renders them as text for log records.
 * Writing visits the event's variant and dumps an ordered JSON value; a path goes in as a string
 * or, when its bytes are not UTF-8, as an array of byte values. Reading parses the text, picks the
 * variant by name, then takes the fields that variant needs, stopping with an error text at the
 * first problem. Both directions share the name constants and the path helpers' two forms, so a
 * change on one side needs its match on the other. The functions keep no state between calls.
 */
#include "api/server_event.hpp"

#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/json_read.hpp"

namespace velmor::api {

namespace {

using nlohmann::ordered_json;

// These names are the wire tags for both writing and reading. The log text takes only the two
// names without fields from here; the names of the two variants with fields are spelled out again
// in debug_text.
constexpr std::string_view kAdded = "PstFileHasBeenAdded";
constexpr std::string_view kRemoved = "PstFileHasBeenRemoved";
constexpr std::string_view kSearchRun = "SearchEngineHasBeenRun";
constexpr std::string_view kForestChanged = "FilteredUuidForestHasChanged";

constexpr std::string_view kExpectedEnum = "enum ServerEvent";
constexpr std::string_view kExpectedAdded = "struct variant ServerEvent::PstFileHasBeenAdded";
constexpr std::string_view kExpectedRemoved = "struct variant ServerEvent::PstFileHasBeenRemoved";

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // C0 and C1 are left out above because they could only start overlong forms of values below
      // 0x80, so a two-byte form needs no range check later.
      extra = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra, so this rejects a sequence cut off by the end
    // of the text before the loop reads past it.
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC starts with 0x2, becomes 0x82, then 0x20AC.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The lead byte alone does not settle the range: E0 80 80 decodes to 0, an overlong form, and
    // ED A0 80 to the surrogate D800. F4 90 80 80 gives 0x110000, just above the limit.
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

// The check comes first because dump() throws on a string that is not valid UTF-8. The bytes 61
// FF, for example, become [97,255].
ordered_json path_to_json(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (is_valid_utf8(text)) return text;
  ordered_json bytes = ordered_json::array();
  for (unsigned char b : text) bytes.push_back(static_cast<int>(b));
  return bytes;
}

std::expected<std::filesystem::path, std::string> path_from_json(const nlohmann::json& value) {
  if (value.is_string()) return std::filesystem::path(value.get<std::string>());
  if (value.is_array()) {
    std::string bytes;
    for (const auto& b : value) {
      // The integer test must come first, since get throws on a value that is not a number. A
      // fraction such as 1.0 is refused too, and an empty array gives an empty path.
      if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
        return std::unexpected(std::string("invalid path byte"));
      bytes.push_back(static_cast<char>(b.get<std::int64_t>()));
    }
    return std::filesystem::path(std::move(bytes));
  }
  return std::unexpected(std::string("invalid type: expected a path"));
}

std::expected<util::Uuid, std::string> uuid_from_json(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(std::string("invalid type: expected a uuid string"));
  return util::Uuid::parse(value.get<std::string>());
}

std::string unexpected_text(std::string_view what, std::string_view expected) {
  return fmt::format("{}, expected {}", what, expected);
}

// A path in double quotes for log records; bytes that are not UTF-8 are shown as \xNN.
std::string debug_quoted(std::string_view s) {
  // Decided once for the whole text: a single bad byte makes every byte from 0x80 up appear
  // escaped, even those of well-formed characters. In valid text such bytes pass through
  // unchanged.
  const bool utf8 = is_valid_utf8(s);
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (!utf8 && c >= 0x80) {
      out += fmt::format("\\x{:02X}", c);
      continue;
    }
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out.push_back(ch);
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string to_json_text(const ServerEvent& event) {
  struct Writer {
    ordered_json operator()(const ServerEvent::PstFileHasBeenAdded& e) const {
      // The ordered JSON type keeps insertion order, so pst_uuid is written before file_path.
      ordered_json fields;
      fields["pst_uuid"] = e.pst_uuid.to_string();
      fields["file_path"] = path_to_json(e.file_path);
      ordered_json out;
      out[std::string(kAdded)] = std::move(fields);
      return out;
    }
    ordered_json operator()(const ServerEvent::PstFileHasBeenRemoved& e) const {
      ordered_json fields;
      fields["pst_uuid"] = e.pst_uuid.to_string();
      ordered_json out;
      out[std::string(kRemoved)] = std::move(fields);
      return out;
    }
    ordered_json operator()(const ServerEvent::SearchEngineHasBeenRun&) const { return std::string(kSearchRun); }
    ordered_json operator()(const ServerEvent::FilteredUuidForestHasChanged&) const {
      return std::string(kForestChanged);
    }
  };
  // The Writer has no catch-all overload, so a new event type does not compile here until it is
  // given one. The reader below has no such guard and must be extended by hand.
  return std::visit(Writer{}, event.value).dump();
}

std::expected<ServerEvent, std::string> server_event_from_json_text(std::string_view text) {
  auto parsed = util::read_json_strict(text);
  if (!parsed) return std::unexpected(parsed.error());
  const nlohmann::json& root = parsed->value;

  std::string name;
  // Stays null when the event is a bare string. Otherwise it points into the parsed document, so
  // it is valid only while `parsed` lives.
  const nlohmann::json* fields = nullptr;
  // An object must hold exactly one key. The parsed object keeps a repeated key only once, so
  // size() alone would miss the repetition and the reader's own record is asked as well.
  if (root.is_string()) {
    name = root.get<std::string>();
  } else if (root.is_object() && root.size() == 1 && !parsed->has_repeated_key({root.begin().key()})) {
    name = root.begin().key();
    fields = &root.begin().value();
  } else {
    return std::unexpected(unexpected_text("invalid type", kExpectedEnum));
  }

  if (name == kSearchRun || name == kForestChanged) {
    // A variant without fields may be a bare string or an object whose value is null, so
    // {"SearchEngineHasBeenRun":null} reads as well.
    if (fields != nullptr && !fields->is_null())
      return std::unexpected(unexpected_text("invalid type: expected unit variant", kExpectedEnum));
    if (name == kSearchRun) return ServerEvent{ServerEvent::SearchEngineHasBeenRun{}};
    return ServerEvent{ServerEvent::FilteredUuidForestHasChanged{}};
  }
  const bool added = name == kAdded;
  if (!added && name != kRemoved)
    return std::unexpected(unexpected_text(fmt::format("unknown variant `{}`", name), kExpectedEnum));
  const std::string_view expected = added ? kExpectedAdded : kExpectedRemoved;
  if (fields == nullptr || !fields->is_object())
    return std::unexpected(unexpected_text("invalid type", expected));

  // Looks up a required field of the chosen variant. Repetition is asked for by the key path from
  // the root, variant name then field, because find would show just one of the values.
  auto field = [&](const char* key) -> std::expected<const nlohmann::json*, std::string> {
    if (parsed->has_repeated_key({name, key}))
      return std::unexpected(unexpected_text(fmt::format("duplicate field `{}`", key), expected));
    auto it = fields->find(key);
    if (it == fields->end())
      return std::unexpected(unexpected_text(fmt::format("missing field `{}`", key), expected));
    return &*it;
  };

  auto uuid_value = field("pst_uuid");
  if (!uuid_value) return std::unexpected(uuid_value.error());
  auto pst_uuid = uuid_from_json(**uuid_value);
  if (!pst_uuid) return std::unexpected(unexpected_text(pst_uuid.error(), expected));
  // A removal is complete with its uuid, so it returns before file_path is looked up; from here on
  // the event is an addition.
  if (!added) return ServerEvent{ServerEvent::PstFileHasBeenRemoved{*pst_uuid}};

  auto path_value = field("file_path");
  if (!path_value) return std::unexpected(path_value.error());
  auto path = path_from_json(**path_value);
  if (!path) return std::unexpected(unexpected_text(path.error(), expected));
  return ServerEvent{ServerEvent::PstFileHasBeenAdded{*pst_uuid, std::move(*path)}};
}

std::string debug_text(const ServerEvent& event) {
  struct Writer {
    std::string operator()(const ServerEvent::PstFileHasBeenAdded& e) const {
      // Doubled braces are fmt's escape for a literal brace. The path is quoted and escaped so
      // that a line break in a file name cannot split the log record.
      return fmt::format("PstFileHasBeenAdded {{ pst_uuid: {}, file_path: {} }}", e.pst_uuid.to_string(),
                         debug_quoted(e.file_path.native()));
    }
    std::string operator()(const ServerEvent::PstFileHasBeenRemoved& e) const {
      return fmt::format("PstFileHasBeenRemoved {{ pst_uuid: {} }}", e.pst_uuid.to_string());
    }
    std::string operator()(const ServerEvent::SearchEngineHasBeenRun&) const { return std::string(kSearchRun); }
    std::string operator()(const ServerEvent::FilteredUuidForestHasChanged&) const {
      return std::string(kForestChanged);
    }
  };
  return std::visit(Writer{}, event.value);
}

}  // namespace velmor::api
