// Serves the embedded files: finds a path in a table, decompresses it and gives the response headers,
// the content-security policy included. Nothing is read from disk.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "shell/embedded_assets.hpp"

namespace velmor::shell {

struct AssetResponse {
  std::string body;
  std::string content_type;
  std::string content_security_policy;  // empty: none for this file
};

enum class AssetError { NotFound, Corrupt };

// Decompresses one embedded file; a size that differs from the recorded one counts as corrupt.
std::expected<std::string, AssetError> decompress(const EmbeddedFile& file);

// The MIME type by file extension.
std::string_view content_type_for(std::string_view path);

// A page file by URL path ("/" stands for "/index.html"); every HTML document carries the page's policy.
std::expected<AssetResponse, AssetError> serve_page_file(std::string_view url_path);
// The isolation page, with the per-start key placed in its head for the shell's isolation script and a policy
// that admits exactly its inline scripts and embedding by the page.
std::expected<AssetResponse, AssetError> serve_isolation_file(std::string_view url_path, std::string_view key_base64);

}  // namespace velmor::shell
