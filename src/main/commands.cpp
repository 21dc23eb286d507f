/*
 * Answers the page's two calls, one that reads the page state as text and one that runs an action.
 * command_handler matches the name, moves the call into a task and hands that to the runtime; the
 * task runs the matching body, turns an exception into an error through command_failed, and
 * answers the call. Both bodies check their argument first, so a refused call returns before its
 * starting event. An accepted one logs a starting event and, unless it throws, an ending event
 * with the duration.
 */
#include "main/commands.hpp"

#include <charconv>
#include <chrono>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "api/platform.hpp"
#include "api/web_page_action.hpp"
#include "main/window_title.hpp"
#include "util/logging.hpp"
#include "util/utf8.hpp"

namespace velmor {

namespace {

constexpr std::string_view log_target = "velmor";
constexpr std::string_view get_state_name = "get_web_page_state";
constexpr std::string_view dispatch_name = "dispatch_web_page_action";

using util::LogLevel;

// The "heldPieces" of a page-state argument: none when absent, else a list of decimal keys.
std::expected<std::optional<std::vector<std::uint64_t>>, std::string> read_held_pieces(const nlohmann::json& argument) {
  // An absent list and an empty one stay distinct: absent gives no value, [] gives an empty
  // vector. An explicit null counts as present and is refused below as not a list.
  if (!argument.is_object() || !argument.contains("heldPieces")) return std::nullopt;
  const auto& list = argument["heldPieces"];
  if (!list.is_array()) return std::unexpected("not a list");
  std::vector<std::uint64_t> keys;
  keys.reserve(list.size());
  for (const auto& item : list) {
    const std::string* text = item.is_string() ? item.get_ptr<const std::string*>() : nullptr;
    std::uint64_t key = 0;
    const char* end = text ? text->data() + text->size() : nullptr;
    // For an item that is not a string, the default result has no error and a null end, which
    // equals the null `end` here; only the `!text` test below refuses it.
    const auto read = text ? std::from_chars(text->data(), end, key) : std::from_chars_result{};
    // The whole string must be digits that fit 64 bits: "42" gives 42, "42a" stops before the end,
    // "-1" does not parse, and "18446744073709551616" is out of range. One bad item refuses the
    // whole list.
    if (!text || text->empty() || read.ec != std::errc{} || read.ptr != end)
      return std::unexpected(fmt::format("{} is not a decimal key", item.dump()));
    keys.push_back(key);
  }
  return keys;
}

}  // namespace

std::expected<std::string, std::string> get_web_page_state_command(const AppHandle& app,
                                                                   const nlohmann::json& argument) {
  // The outer result says whether the argument was valid, the inner optional whether it named any
  // list. `held` must outlive the state call below, which gets a pointer into it.
  const auto held = read_held_pieces(argument);
  if (!held)
    return std::unexpected(
        fmt::format("invalid args `heldPieces` for command `{}`: {}", get_state_name, held.error()));
  VELMOR_LOG_EVENT(LogLevel::Info, log_target, std::nullopt,
                   {{"function", get_state_name}, {"status", "starting"}});
  const auto start = std::chrono::steady_clock::now();
  // The platform applies the title on the shell's thread and ignores a missing window.
  if (app.platform) app.platform->set_window_title(window_title());
  // Texts that are not UTF-8 become U+FFFD instead of stopping the dump: the page state never fails to write.
  api::PageStateText state = api::get_web_page_state_text(app.root, *held ? &**held : nullptr);
  VELMOR_LOG_EVENT(LogLevel::Info, log_target, std::nullopt,
                   {{"function", get_state_name},
                    {"status", "ending"},
                    {"duration", util::format_duration(std::chrono::steady_clock::now() - start)}});
  // The explicit move is needed because a member of a local is not moved implicitly on return;
  // without it the whole text would be copied.
  return std::move(state.text);
}

std::expected<std::string, std::string> dispatch_web_page_action_command(const AppHandle& app,
                                                                         const nlohmann::json& argument) {
  auto action = api::read_action_argument(argument);
  if (!action)
    return std::unexpected(
        fmt::format("invalid args `action` for command `{}`: {}", dispatch_name, action.error()));
  VELMOR_LOG_EVENT(LogLevel::Info, log_target, std::nullopt,
                   {{"function", dispatch_name}, {"status", "starting"}, {"action", api::debug_text(*action)}});
  const auto start = std::chrono::steady_clock::now();
  // Each action gets its own refresh, or one that does nothing when no maker is set. The sender is
  // captured by copy, so the lambda does not depend on `app` staying alive.
  api::RootContext context{app.root, app.make_refresh ? app.make_refresh() : api::RootRefresh([] {}),
                           [send = app.send_server_event](const api::ServerEvent& event) {
                             if (send) send(event);
                           },
                           app.platform};
  api::dispatch_web_page_action(context, *action);
  VELMOR_LOG_EVENT(LogLevel::Info, log_target, std::nullopt,
                   {{"function", dispatch_name},
                    {"status", "ending"},
                    {"action", api::debug_text(*action)},
                    {"duration", util::format_duration(std::chrono::steady_clock::now() - start)}});
  return std::string("null");
}

namespace {

// A command whose body threw: the failure is logged and the page gets an error; the process goes on.
std::unexpected<std::string> command_failed(std::string_view command, std::string_view what) {
  // Cleaned once, so the log and the page's answer carry the same valid text whatever bytes the
  // exception held.
  const std::string error = util::lossy_utf8(what);
  VELMOR_LOG_EVENT(LogLevel::Error, log_target, std::string_view("The command failed"),
                   {{"function", command}, {"error", error}});
  return std::unexpected(fmt::format("command `{}` failed: {}", command, error));
}

}  // namespace

bool command_handler(const AppHandle& app, PageCall& call) {
  const bool is_get = call.command == get_state_name;
  const bool is_dispatch = call.command == dispatch_name;
  if (!is_get && !is_dispatch) return false;
  // The task owns a copy of the handle and the moved call, since it may run after this function
  // has returned. `call` is empty of use from here on, so the name was compared beforehand and
  // only `is_get` is kept.
  auto task = [app, call = std::move(call), is_get]() mutable {
    std::expected<std::string, std::string> result;
    // An exception must not leave the task: on the runtime's worker thread it would end the whole process.
    try {
      if (is_get) {
        result = get_web_page_state_command(app, call.argument);
      } else {
        result = dispatch_web_page_action_command(app, call.argument);
      }
    } catch (const std::exception& e) {
      result = command_failed(is_get ? get_state_name : dispatch_name, e.what());
    } catch (...) {
      result = command_failed(is_get ? get_state_name : dispatch_name, "an exception of unknown type");
    }
    call.answer(std::move(result));
  };
  if (app.spawn) app.spawn(std::move(task));
  return true;
}

}  // namespace velmor
