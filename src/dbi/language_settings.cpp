/*
 * Turns the page language into a small versioned JSON text and back, with the system locale as the
 * fallback. Loading passes the vault file's text through the strict decoder and asks the
 * environment only when reading or decoding fails. The encoder and the decoder must keep the same
 * keys and spellings, or a stored choice is lost at the next load.
 */
#include "dbi/language_settings.hpp"

#include <cstdlib>
#include <filesystem>

#include "util/json_read.hpp"
#include "util/settings_file.hpp"
#include "util/vault.hpp"

namespace velmor::dbi {

std::string language_settings_json_text(V1Language language) {
  return language == V1Language::En ? R"({"V1":{"language":"En"}})" : R"({"V1":{"language":"Fr"}})";
}

std::optional<V1Language> language_from_json_text(std::string_view text) {
  auto parsed = util::read_json_strict(text);
  if (!parsed) return std::nullopt;
  const nlohmann::json& root = parsed->value;
  // A parsed object keeps one entry per key, so size() is 1 even when "V1" was written twice; the
  // repeat needs its own check.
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
  // The prefix test is case-sensitive: "en_GB.UTF-8" gives English, "C" gives French.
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
  if (auto text = util::read_small_regular_file(path))
    if (auto language = language_from_json_text(*text)) return {*language};
  const auto locale = system_locale_name();
  // The view points into locale, which therefore has to outlive this call.
  return {language_from_locale(locale ? std::optional<std::string_view>(*locale) : std::nullopt)};
}

void LanguageSettings::set_language(V1Language new_language) {
  language = new_language;
  const auto path = util::Vault::path_buf() / kLanguageSettingsFileName;
  (void)util::replace_file_atomically(path, language_settings_json_text(language));
}

}  // namespace velmor::dbi
