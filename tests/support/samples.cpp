/*
 * Finds the sample files under one folder and loads them or their expected facts for tests. The
 * paths are built on samples_dir(), and the two loaders throw std::runtime_error when a file
 * cannot be opened, so a missing sample is not taken for an empty one.
 */
#include "samples.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velmor::test {

std::filesystem::path samples_dir() { return VELMOR_SAMPLES_DIR; }

std::filesystem::path sample_path(const std::string& file_name) { return samples_dir() / file_name; }

nlohmann::json expected_facts(const std::string& file_name) {
  // Only the last extension is dropped: "pstsdk-sample1.pst" leads to
  // EXPECTED/pstsdk-sample1.json.
  const auto stem = std::filesystem::path(file_name).stem().string();
  std::ifstream in(samples_dir() / "EXPECTED" / (stem + ".json"));
  if (!in) throw std::runtime_error("no expected facts for " + file_name);
  return nlohmann::json::parse(in);
}

const std::vector<std::string>& readable_samples() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<std::string> names = {
      "libyal-outlook.pst",        "pstsdk-sample1.pst",         "pstsdk-submessage.pst",
      "pstsdk-test-unicode.pst",   "tika-testpst.pst",           "tika-various-bodies.pst",
      "rubymsg-msg-in-msg.pst",    "rubymsg-attach-and-inline.pst", "rubymsg-200-recipients.pst",
      "javalibpst-dist-list.pst",  "javalibpst-passworded.pst",  "mailbagit-outlook2019.pst",
      "filetype-sample.pst",       "enron-lokay.pst",            "aspose-bref-mismatch.pst",
  };
  return names;
}

std::vector<unsigned char> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // Stream buffer iterators skip no whitespace, so every byte arrives unchanged.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace velmor::test
