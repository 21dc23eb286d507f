/*
 * Holds texts in memory under random tokens until they are taken. New entries go to the back of
 * the deque and a full store drops its front, so the oldest is lost first. Nothing here locks, so
 * callers must not let put and take overlap on one store.
 */
#include "shell/answer_store.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <openssl/rand.h>

namespace velmor::shell {

namespace {

constexpr std::string_view answer_path_prefix = "/answer/";
constexpr std::size_t token_bytes = 16;

}  // namespace

std::expected<std::string, std::string> AnswerStore::put(std::string text) {
  std::array<std::uint8_t, token_bytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    return std::unexpected(std::string("no secure random source to make an answer's token"));
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * token_bytes);
  for (const std::uint8_t byte : bytes) {
    // The high half goes first: byte 0x3a becomes "3a", and 16 bytes make 32 digits.
    token += digits[byte >> 4];
    token += digits[byte & 0x0f];
  }
  if (answers_.size() >= kKeptAnswers) answers_.pop_front();
  answers_.emplace_back(token, std::move(text));
  return token;
}

std::optional<std::string> AnswerStore::take(std::string_view token) {
  const auto found = std::ranges::find_if(answers_, [&](const auto& answer) { return answer.first == token; });
  if (found == answers_.end()) return std::nullopt;
  std::string text = std::move(found->second);
  answers_.erase(found);
  return text;
}

std::optional<std::string_view> AnswerStore::token_of_path(std::string_view path) {
  if (!path.starts_with(answer_path_prefix)) return std::nullopt;
  const std::string_view token = path.substr(answer_path_prefix.size());
  const bool hex = std::ranges::all_of(token, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (token.size() != 2 * token_bytes || !hex) return std::nullopt;
  // The token is a view into `path` and lives only as long as that text.
  return token;
}

}  // namespace velmor::shell
