/*
 * Builds the policy strings for the served documents and decides which commands and navigations to
 * admit, keeping no state between calls. The page policy is the base of the one served with page
 * documents, so a change to it reaches both. The capability check first maps the command's text to
 * its enum value and refuses unknown names before it looks at the caller.
 */
#include "shell/web_policy.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/core.h>

namespace velmor::shell {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::string content_security_policy() {
  return fmt::format(
      "default-src 'none'; script-src 'self'; connect-src 'self' {}; img-src 'self'; style-src 'self'; "
      "frame-ancestors 'self'; form-action 'self'; font-src 'self';",
      ipc_origin);
}

// The base policy must end in a semicolon, since frame-src is appended straight after it.
std::string served_page_policy() { return fmt::format("{} frame-src {};", content_security_policy(), isolation_origin); }

std::string isolation_policy(std::string_view inline_script_hashes) {
  return fmt::format("default-src 'none'; script-src {}; frame-ancestors {};", inline_script_hashes, app_origin);
}

std::optional<AdmittedCommand> admitted_command(std::string_view name) {
  // The index is cast to the enum, so the names must stand in the order of the enumerators.
  for (std::size_t i = 0; i < admitted_command_names.size(); ++i)
    if (name == admitted_command_names[i]) return static_cast<AdmittedCommand>(i);
  return std::nullopt;
}

bool capability_admits(const CapabilityRequest& request) {
  const auto command = admitted_command(request.command);
  if (!command) return false;
  if (*command == AdmittedCommand::GetWebPageState || *command == AdmittedCommand::DispatchWebPageAction)
    return true;
  return request.window_label == main_window_label && request.local_content;
}

bool allow_navigation(std::string_view url) {
  // scheme ":" "//" authority ...; the authority ends at "/", "?" or "#".
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string scheme = lower(url.substr(0, colon));
  if (scheme != app_scheme) return false;
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (const auto port = host.rfind(':'); port != std::string_view::npos) host = host.substr(0, port);
  return lower(host) == app_host;
}

}  // namespace velmor::shell
