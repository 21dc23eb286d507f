#include "file_format/html/sanitize.hpp"

#include <cstddef>
#include <cstring>
#include <string_view>

namespace velmor::file_format::html {

namespace {

constexpr std::string_view kOpening = "<style";
constexpr std::string_view kClosing = "</style>";

// The patterns are ASCII, and in UTF-8 an ASCII byte is never part of a longer sequence, so scanning
// bytes finds exactly the character matches, and copying or dropping whole byte ranges between them
// never splits a character.

// Position of the next opening tag at or after `from` that starts a style element, or npos.
std::size_t find_style_start(std::string_view text, std::size_t from) {
  while (true) {
    const std::size_t at = text.find(kOpening, from);
    if (at == std::string_view::npos) return std::string_view::npos;
    const std::size_t next = at + kOpening.size();
    if (next < text.size() && (text[next] == '>' || text[next] == ' ')) return at;
    from = at + 1;
  }
}

// Moves `count` bytes at `from` down to `write` (never above `from`) and advances `write`.
void move_down(std::string& text, std::size_t from, std::size_t count, std::size_t& write) {
  if (write != from && count != 0) std::memmove(text.data() + write, text.data() + from, count);
  write += count;
}

}  // namespace

std::string sanitize(std::string html) {
  const std::string_view text(html);
  std::size_t start = find_style_start(text, 0);
  if (start == std::string_view::npos) return html;

  // The output is never longer than the input, so it is written in place behind the read position.
  std::size_t read = 0;
  std::size_t write = 0;
  while (start != std::string_view::npos) {
    move_down(html, read, start - read, write);
    // The search for the closing tag starts at the opening tag itself.
    const std::size_t end = text.find(kClosing, start);
    if (end == std::string_view::npos) {
      read = html.size();
      break;
    }
    read = end + kClosing.size();
    start = find_style_start(text, read);
  }
  if (read < html.size()) {
    move_down(html, read, html.size() - read, write);
  }
  html.resize(write);
  return html;
}

}  // namespace velmor::file_format::html
