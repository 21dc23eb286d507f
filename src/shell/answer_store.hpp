// Large answers to the page's calls, fetched by the page instead of passed through the script message reply.
//
// An answer passed as a reply is copied into a script value, serialised for the web process, handed to the
// isolation frame and cloned again on its way to the page: for an answer of megabytes that is most of a
// second. An answer of at least kFetchedAnswerBytes is kept here instead, under a token made for it from the
// secure random source; the reply carries the token, and the page bridge fetches the text from the IPC origin
// (velmor-ipc://localhost/answer/<token>), which its content-security policy already names. A token is taken
// once; only the page's own web view is served.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmor::shell {

class AnswerStore {
 public:
  static constexpr std::size_t kFetchedAnswerBytes = 64 * 1024;
  // Answers that wait for their fetch; past that the oldest goes (its page went away or was reloaded).
  static constexpr std::size_t kKeptAnswers = 8;

  // Keeps `text` and returns its new token (32 lowercase hex digits); fails when there is no secure random
  // source.
  std::expected<std::string, std::string> put(std::string text);
  // The answer under `token`, which is removed; none for a token that is unknown or was taken.
  std::optional<std::string> take(std::string_view token);

  // The token in the path of an answer's URL ("/answer/<token>"); none for any other path.
  static std::optional<std::string_view> token_of_path(std::string_view path);

 private:
  std::deque<std::pair<std::string, std::string>> answers_;
};

}  // namespace velmor::shell
