#include "dbi/language_settings.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/json_read.hpp"
#include "util/vault.hpp"

namespace velmor::dbi {

namespace {

// A real settings file is a few dozen bytes; anything far larger is not one and is not read into memory.
constexpr std::size_t kMaxFileSize = 1 << 20;

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO put in the file's place cannot stall start-up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kMaxFileSize) {
    std::string text;
    char buffer[4096];
    bool ok = true;
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      text.append(buffer, static_cast<std::size_t>(n));
      if (text.size() > kMaxFileSize) {
        ok = false;
        break;
      }
    }
    if (ok) out = std::move(text);
  }
  ::close(fd);
  return out;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Replaces `target` with `content` through a temporary file in the same folder and a rename.
bool replace_file_atomically(const std::filesystem::path& target, std::string_view content) {
  std::string temp = (target.parent_path() / ("." + target.filename().native() + ".XXXXXX")).native();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  const bool written = write_all(fd, content) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string language_settings_json_text(V1Language language) {
  return language == V1Language::En ? R"({"V1":{"language":"En"}})" : R"({"V1":{"language":"Fr"}})";
}

std::optional<V1Language> language_from_json_text(std::string_view text) {
  auto parsed = util::read_json_strict(text);
  if (!parsed) return std::nullopt;
  const nlohmann::json& root = parsed->value;
  if (!root.is_object() || root.size() != 1 || !root.contains("V1") || parsed->has_repeated_key({"V1"}))
    return std::nullopt;
  const nlohmann::json& v1 = root["V1"];
  if (!v1.is_object() || parsed->has_repeated_key({"V1", "language"})) return std::nullopt;
  auto it = v1.find("language");
  if (it == v1.end() || !it->is_string()) return std::nullopt;
  const auto& name = it->get_ref<const std::string&>();
  if (name == "Fr") return V1Language::Fr;
  if (name == "En") return V1Language::En;
  return std::nullopt;
}

V1Language language_from_locale(std::optional<std::string_view> locale_name) {
  return locale_name && locale_name->starts_with("en") ? V1Language::En : V1Language::Fr;
}

std::optional<std::string> system_locale_name() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return std::string(value);
  }
  return std::nullopt;
}

LanguageSettings LanguageSettings::load_or_default() {
  const auto path = util::Vault::path_buf() / kLanguageSettingsFileName;
  if (auto text = read_small_file(path))
    if (auto language = language_from_json_text(*text)) return {*language};
  const auto locale = system_locale_name();
  return {language_from_locale(locale ? std::optional<std::string_view>(*locale) : std::nullopt)};
}

void LanguageSettings::set_language(V1Language new_language) {
  language = new_language;
  const auto path = util::Vault::path_buf() / kLanguageSettingsFileName;
  (void)replace_file_atomically(path, language_settings_json_text(language));
}

}  // namespace velmor::dbi
