// The web policy of the shell: the origins, the page's content-security policy, the capability of the main
// window, the commands that the native side admits from the page and the navigation guard. Everything here is
// decided when the program is built; nothing is read at run time.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::shell {

inline constexpr std::string_view main_window_label = "main";

// The page is served under the custom scheme "velmor" at the application origin velmor://app; the isolation
// page under its own scheme, so that the page's scripts can neither read it nor reach into it.
inline constexpr std::string_view app_scheme = "velmor";
inline constexpr std::string_view app_host = "app";
inline constexpr std::string_view app_origin = "velmor://app";
inline constexpr std::string_view app_start_url = "velmor://app/index.html";
inline constexpr std::string_view isolation_scheme = "velmor-isolation";
inline constexpr std::string_view isolation_origin = "velmor-isolation://localhost";
inline constexpr std::string_view isolation_url = "velmor-isolation://localhost/index.html";
// Calls of the page travel through a script message handler, not over the network. The policy names the IPC
// origin beside it: the page fetches its large answers from there (shell/answer_store.hpp), each once, by a
// token that only the call's reply carried.
inline constexpr std::string_view ipc_scheme = "velmor-ipc";
inline constexpr std::string_view ipc_origin = "velmor-ipc://localhost";

// The page's content-security policy: exactly eight directives.
std::string content_security_policy();
// The policy served with every page document: the eight directives followed by the shell's own additions (the
// isolation frame's origin in frame-src).
std::string served_page_policy();
// The policy of the isolation document: nothing but its inline scripts (by hash) and embedding by the page.
std::string isolation_policy(std::string_view inline_script_hashes);

// The commands that the native side runs for the page: the program's two commands and the two event commands.
// The isolation page's list of names is the same four.
enum class AdmittedCommand { GetWebPageState, DispatchWebPageAction, EventListen, EventUnlisten };
inline constexpr std::array<std::string_view, 4> admitted_command_names = {
    "get_web_page_state", "dispatch_web_page_action", "plugin:event|listen", "plugin:event|unlisten"};
// Byte-for-byte comparison: no case folding, no trimming.
std::optional<AdmittedCommand> admitted_command(std::string_view name);

// The capability "default-capa": which built-in commands a window may call, for local content only.
inline constexpr std::string_view capability_identifier = "default-capa";
struct CapabilityRequest {
  std::string_view window_label;
  bool local_content;  // the caller is the page served from the application origin
  std::string_view command;
};
// The event commands are granted to window "main" for local content; the program's own two commands need no
// permission entry; everything else is refused.
bool capability_admits(const CapabilityRequest& request);

// The navigation guard of the main window: true only for the application origin (scheme "velmor", host "app"),
// whatever the port, path, query or fragment.
bool allow_navigation(std::string_view url);

}  // namespace velmor::shell
