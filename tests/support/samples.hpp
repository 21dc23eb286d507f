// Where the sample PST files and their independently read facts live, for tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::test {

// The folder of the sample PST files (shared/pst-samples beside the project).
std::filesystem::path samples_dir();

// The path of one sample file, e.g. sample_path("pstsdk-sample1.pst").
std::filesystem::path sample_path(const std::string& file_name);

// EXPECTED/<stem>.json of a sample, parsed.
nlohmann::json expected_facts(const std::string& file_name);

// The Unicode samples that a reader must open and read through.
const std::vector<std::string>& readable_samples();

// Reads a whole file into memory.
std::vector<unsigned char> read_file_bytes(const std::filesystem::path& path);

}  // namespace velmor::test
