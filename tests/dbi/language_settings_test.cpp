/*
 * Checks which language the settings start with and how a choice is stored. Loads look in a folder
 * reached through XDG_CONFIG_HOME, which holds nothing but what the test or the settings code put
 * there, and LANG names the locale to fall back on. A file that decodes decides, otherwise the
 * locale does. The later tests call set_language, then compare the value in memory, the bytes on
 * disk and what a second load returns.
 */
#include "dbi/language_settings.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "temp_env.hpp"

namespace velmor::dbi {
namespace {

namespace fs = std::filesystem;

// Each test gets its own configuration folder and chooses its locale.
class LanguageSettingsTest : public ::testing::Test {
 protected:
  // Clears the locale of the machine that runs the tests: an inherited LC_ALL would outrank the
  // LANG that set_locale sets.
  void SetUp() override {
    env_.set("XDG_CONFIG_HOME", config_.path().native());
    env_.set("LC_ALL", std::nullopt);
    env_.set("LC_MESSAGES", std::nullopt);
    env_.set("LANG", std::nullopt);
  }
  void set_locale(std::optional<std::string> lang) { env_.set("LANG", std::move(lang)); }
  fs::path vault() const { return config_.path() / "velmor"; }
  fs::path file() const { return vault() / "language_settings.json"; }
  void write_file(const std::string& text) {
    fs::create_directories(vault());
    std::ofstream(file(), std::ios::binary) << text;
  }
  // A missing file reads as an empty string, so a match with non-empty text also proves that the
  // file exists.
  std::string read_file() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // directory_iterator throws when the folder is missing, so a call also requires that the vault
  // exists.
  std::size_t entries_in_vault() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(vault())) ++n;
    return n;
  }

  // Declared before env_ and so destroyed after it: the folder outlives the object that points the
  // environment at it.
  test::TempFolder config_;
  test::ScopedEnv env_;
};

TEST_F(LanguageSettingsTest, WithoutAFileTheLocaleDecidesAndNothingIsWritten) {
  // The language part counts only in lower case: "en_GB" and "en-US" give English, while "EN_us"
  // falls to French like "de_DE", "C" and no locale.
  const std::pair<std::optional<std::string>, V1Language> cases[] = {
      {"en_GB.UTF-8", V1Language::En}, {"en-US", V1Language::En}, {"fr_CA.UTF-8", V1Language::Fr},
      {"de_DE.UTF-8", V1Language::Fr}, {"EN_us", V1Language::Fr},  {"C", V1Language::Fr},
      {std::nullopt, V1Language::Fr},
  };
  for (const auto& [locale, expected] : cases) {
    set_locale(locale);
    EXPECT_EQ(LanguageSettings::load_or_default().language, expected) << locale.value_or("(none)");
  }
  EXPECT_FALSE(fs::exists(file()));
  // No write_file ran here, so the counted vault must come from the load itself, which may make
  // the folder but no file in it.
  EXPECT_EQ(entries_in_vault(), 0u);
}

TEST_F(LanguageSettingsTest, LcAllComesBeforeLang) {
  set_locale("fr_FR.UTF-8");
  env_.set("LC_ALL", "en_US.UTF-8");
  EXPECT_EQ(LanguageSettings::load_or_default().language, V1Language::En);
}

TEST_F(LanguageSettingsTest, AFileOfTheExactFormDecidesElseTheLocale) {
  // The locale says English; a file that reads says French, so every case shows who decided.
  set_locale("en_US.UTF-8");
  // Unknown keys may stand inside "V1", even twice, but "language" must occur exactly once and
  // "V1" must be the only outer key. Spaces around tokens are fine; a byte order mark is not.
  const std::pair<const char*, V1Language> cases[] = {
      {R"({"V1":{"language":"Fr"}})", V1Language::Fr},
      {" {\n \"V1\" :\t{ \"language\" : \"Fr\" }\n}\n", V1Language::Fr},
      {R"({"V1":{"language":"Fr","theme":"dark"}})", V1Language::Fr},
      {R"({"V1":{"theme":1,"theme":2,"language":"Fr"}})", V1Language::Fr},
      {R"({"V1":{"language":"fr"}})", V1Language::En},   // wrong case
      {R"({"V1":{"language":"FR"}})", V1Language::En},
      {R"({"V1":{"language":"De"}})", V1Language::En},
      {R"({"V2":{"language":"Fr"}})", V1Language::En},   // another version
      {R"({"V1":{"language":"Fr"},"V2":{}})", V1Language::En},  // a second key beside "V1"
      {R"({"V1":{"language":"Fr"},"V1":{"language":"Fr"}})", V1Language::En},
      {R"({"V1":{"language":"Fr","language":"Fr"}})", V1Language::En},  // duplicate key
      {R"({"V1":{}})", V1Language::En},
      {R"({"V1":{"language":null}})", V1Language::En},
      {R"({"V1":"Fr"})", V1Language::En},
      {R"({"V1":{"language":"Fr"}}x)", V1Language::En},  // trailing text
      {"\xEF\xBB\xBF{\"V1\":{\"language\":\"Fr\"}}", V1Language::En},
      {"", V1Language::En},
      {"Fr", V1Language::En},
  };
  for (const auto& [text, expected] : cases) {
    write_file(text);
    EXPECT_EQ(LanguageSettings::load_or_default().language, expected) << text;
    EXPECT_EQ(read_file(), text) << "loading must not write";
  }
}

TEST_F(LanguageSettingsTest, AFileThatCannotBeReadFallsBackToTheLocale) {
  set_locale("en_US.UTF-8");
  fs::create_directories(file());  // a folder where the file should be
  EXPECT_EQ(LanguageSettings::load_or_default().language, V1Language::En);
  fs::remove(file());
  // Opening a FIFO for reading normally waits for a writer, and none comes here. ASSERT ends the
  // test if the FIFO was not made, since a load without a file would also give English and prove
  // nothing.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);  // must not block start-up
  EXPECT_EQ(LanguageSettings::load_or_default().language, V1Language::En);
}

TEST_F(LanguageSettingsTest, SetLanguageWritesTheFileExactlyAndIsReadBack) {
  set_locale("fr_FR.UTF-8");
  write_file(R"({"V1":{"language":"Fr","theme":"dark"}})");
  LanguageSettings settings = LanguageSettings::load_or_default();
  settings.set_language(V1Language::En);
  EXPECT_EQ(settings.language, V1Language::En);
  // The record is written anew, not edited, so the "theme" key of the old file is gone.
  EXPECT_EQ(read_file(), R"({"V1":{"language":"En"}})");
  // LANG is French, so English can only come from the file.
  EXPECT_EQ(LanguageSettings::load_or_default().language, V1Language::En);
  settings.set_language(V1Language::Fr);
  EXPECT_EQ(read_file(), R"({"V1":{"language":"Fr"}})");
  EXPECT_EQ(entries_in_vault(), 1u) << "no temporary file may be left behind";
}

TEST_F(LanguageSettingsTest, AFailedWriteKeepsTheLanguageInMemory) {
  // The configuration folder is a file, so the vault cannot be made and nothing can be written.
  const fs::path blocker = config_.path() / "not-a-folder";
  std::ofstream(blocker) << "x";
  env_.set("XDG_CONFIG_HOME", blocker.native());
  set_locale("fr_FR.UTF-8");
  LanguageSettings settings = LanguageSettings::load_or_default();
  EXPECT_EQ(settings.language, V1Language::Fr);
  settings.set_language(V1Language::En);
  EXPECT_EQ(settings.language, V1Language::En);
  // A fresh load takes French from LANG again, which shows that English lived only in `settings`.
  EXPECT_EQ(LanguageSettings::load_or_default().language, V1Language::Fr);
}

}  // namespace
}  // namespace velmor::dbi
