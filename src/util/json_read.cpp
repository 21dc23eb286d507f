/*
 * Parses JSON with nlohmann::json while a callback keeps a stack of the open containers, one Frame
 * each, to notice a key that its object has already had. The parsed value holds one entry per key,
 * so repeats have to be caught during the parse.
 */
#include "util/json_read.hpp"

#include <algorithm>
#include <set>

namespace velmor::util {

namespace {

struct Frame {
  bool is_object = false;
  std::set<std::string> keys;
  std::string last_key;
};

}  // namespace

bool StrictJson::has_repeated_key(const std::vector<std::string>& path) const {
  return std::find(repeated_keys.begin(), repeated_keys.end(), path) != repeated_keys.end();
}

std::expected<StrictJson, std::string> read_json_strict(std::string_view text) {
  // nlohmann::json skips a leading byte-order mark by itself, so it has to be refused before the
  // parse.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("byte-order mark before JSON"));
  StrictJson out;
  std::vector<Frame> frames;
  auto current_path = [&frames]() {
    std::vector<std::string> path;
    // For {"a":[{"b":1,"b":2}]} the open frames are object, array, object, which gives "a", "*",
    // "b".
    for (const auto& f : frames) path.push_back(f.is_object ? f.last_key : "*");
    return path;
  };
  using Event = nlohmann::json::parse_event_t;
  auto callback = [&](int /*depth*/, Event event, nlohmann::json& parsed) {
    switch (event) {
      case Event::object_start:
        frames.push_back({true, {}, {}});
        break;
      case Event::array_start:
        frames.push_back({false, {}, {}});
        break;
      case Event::object_end:
      case Event::array_end:
        if (!frames.empty()) frames.pop_back();
        break;
      case Event::key:
        if (!frames.empty() && parsed.is_string()) {
          Frame& top = frames.back();
          // Set before current_path runs, because the reported path ends with this key.
          top.last_key = parsed.get<std::string>();
          if (!top.keys.insert(top.last_key).second) out.repeated_keys.push_back(current_path());
        }
        break;
      case Event::value:
        break;
    }
    return true;
  };
  out.value = nlohmann::json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false,
                                    /*ignore_comments=*/false);
  if (out.value.is_discarded()) return std::unexpected(std::string("not a JSON value"));
  return out;
}

}  // namespace velmor::util
