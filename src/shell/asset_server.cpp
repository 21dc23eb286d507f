/*
 * Turns a URL path into a response built from an embedded file. Both serve functions look in their
 * own table, unpack the body, and take the content type from the table's path instead of the
 * request, so "/" still counts as HTML. Only .html files get a policy, and the isolation variant
 * also writes the key into the page.
 */
#include "shell/asset_server.hpp"

#include <brotli/decode.h>

#include "shell/web_policy.hpp"

namespace velmor::shell {

namespace {

const EmbeddedFile* find(std::span<const EmbeddedFile> table, std::string_view url_path) {
  // Apart from this alias the match is exact, so a path that still carries a query string is not
  // found.
  if (url_path.empty() || url_path == "/") url_path = "/index.html";
  for (const auto& file : table)
    if (file.path == url_path) return &file;
  return nullptr;
}

}  // namespace

std::expected<std::string, AssetError> decompress(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  size_t size = out.size();
  const auto result = BrotliDecoderDecompress(file.compressed_size, file.compressed, &size,
                                              reinterpret_cast<uint8_t*>(out.data()));
  // The buffer has exactly the recorded size: longer data makes the decoder fail, and shorter data
  // is caught by comparing sizes.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != file.size) return std::unexpected(AssetError::Corrupt);
  return out;
}

std::string_view content_type_for(std::string_view path) {
  const auto dot = path.rfind('.');
  // Only the text after the last dot counts, and case matters: "/a.min.js" gives "js", but "/A.JS"
  // ends as application/octet-stream, as does a path without a dot.
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ttf") return "font/ttf";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "json") return "application/json";
  if (ext == "txt") return "text/plain";
  return "application/octet-stream";
}

std::expected<AssetResponse, AssetError> serve_page_file(std::string_view url_path) {
  const EmbeddedFile* file = find(page_files(), url_path);
  if (file == nullptr) return std::unexpected(AssetError::NotFound);
  auto body = decompress(*file);
  if (!body) return std::unexpected(body.error());
  AssetResponse response{std::move(*body), std::string(content_type_for(file->path)), {}};
  if (file->path.ends_with(".html")) response.content_security_policy = served_page_policy();
  return response;
}

std::expected<AssetResponse, AssetError> serve_isolation_file(std::string_view url_path,
                                                              std::string_view key_base64) {
  const EmbeddedFile* file = find(isolation_files(), url_path);
  if (file == nullptr) return std::unexpected(AssetError::NotFound);
  auto body = decompress(*file);
  if (!body) return std::unexpected(body.error());
  AssetResponse response{std::move(*body), std::string(content_type_for(file->path)), {}};
  if (file->path.ends_with(".html")) {
    std::string hashes;
    for (const auto& hash : file->inline_script_hashes) {
      if (!hashes.empty()) hashes += ' ';
      hashes += hash;
    }
    // With no inline scripts the policy keyword 'none' is passed, so the source list is never
    // blank.
    response.content_security_policy = isolation_policy(hashes.empty() ? "'none'" : hashes);
    // The key goes into a meta element right after <head>, which the isolation script reads and removes.
    const auto head = response.body.find("<head>");
    if (head != std::string::npos) {
      // "<head>" is 6 characters long, so a tag found at 20 puts the element at 26. The key is
      // inserted unescaped and must really be base64, which has no quotes.
      response.body.insert(head + 6, "<meta name=\"velmor-ipc-key\" content=\"" + std::string(key_base64) + "\">");
    }
  }
  return response;
}

}  // namespace velmor::shell
