// The page language, remembered in the vault as language_settings.json, written compactly:
//   {"V1":{"language":"Fr"}}  or  {"V1":{"language":"En"}}
// The outer key names the file's version. Without a readable file the system locale decides.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor::dbi {

enum class V1Language { Fr, En };

struct LanguageSettings {
  V1Language language = V1Language::Fr;

  // The language in the vault's file; when the file is missing, unreadable or not exactly of the form above
  // (other keys inside "V1" are allowed), the locale's: English when its name starts with "en", French
  // otherwise. Never writes the file. Never fails.
  static LanguageSettings load_or_default();

  // Stores the language here first, then replaces the file's content with it. The file is written to a
  // temporary file in the vault and renamed over the old one, so a crash leaves the old or the new content,
  // never a part. A failure to write is dropped; the new language then lives in memory only.
  void set_language(V1Language new_language);

  bool operator==(const LanguageSettings&) const = default;
};

inline constexpr std::string_view kLanguageSettingsFileName = "language_settings.json";

// The file's text for a language.
std::string language_settings_json_text(V1Language language);

// The language of a file's text, or none when the text is not exactly of the file's form.
std::optional<V1Language> language_from_json_text(std::string_view text);

// The locale's language: "en..." is English; anything else, a missing locale included, French.
V1Language language_from_locale(std::optional<std::string_view> locale_name);

// The system locale's name: the first non-empty of LC_ALL, LC_MESSAGES and LANG.
std::optional<std::string> system_locale_name();

}  // namespace velmor::dbi
