// Build-time generator: compresses the page's files, the isolation page and the page bridge with Brotli and
// writes them as a C++ source defining the tables of embedded_assets.hpp.
//   velmor_embed_assets <out.cpp> <page dist folder> <isolation folder> <page bridge script>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 1024, '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::fprintf(stderr, "brotli compression failed\n");
    std::exit(1);
  }
  out.resize(size);
  return out;
}

std::string sha256_source(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  std::string b64(4 * ((length + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(length));
  return "'sha256-" + b64 + "'";
}

// The text of every <script> element of an HTML document, in order.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t at = 0;
  while ((at = lower.find("<script", at)) != std::string::npos) {
    const size_t open_end = lower.find('>', at);
    if (open_end == std::string::npos) break;
    const size_t close = lower.find("</script", open_end);
    if (close == std::string::npos) break;
    scripts.push_back(html.substr(open_end + 1, close - open_end - 1));
    at = close + 1;
  }
  return scripts;
}

std::string literal(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

struct Entry {
  std::string path;
  fs::path file;
};

std::vector<Entry> folder_entries(const fs::path& root) {
  std::vector<Entry> entries;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    entries.push_back({"/" + fs::relative(item.path(), root).generic_string(), item.path()});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return entries;
}

int counter = 0;

// Writes the data arrays of one file and returns its table row.
std::string emit_file(std::ostringstream& out, const Entry& entry) {
  const std::string data = read_all(entry.file);
  const std::string packed = compress(data);
  const int id = counter++;
  out << "const unsigned char file_" << id << "[] = {";
  for (size_t i = 0; i < packed.size(); ++i) {
    if (i % 24 == 0) out << "\n  ";
    out << static_cast<unsigned>(static_cast<unsigned char>(packed[i])) << ',';
  }
  out << "\n};\n";
  std::string hashes = "{}";
  if (entry.path.ends_with(".html")) {
    const auto scripts = inline_scripts(data);
    out << "const std::string_view hashes_" << id << "[] = {";
    for (const auto& script : scripts) out << literal(sha256_source(script)) << ", ";
    if (scripts.empty()) out << "\"\"";
    out << "};\n";
    hashes = "std::span<const std::string_view>(hashes_" + std::to_string(id) + ", " +
             std::to_string(scripts.size()) + ")";
  }
  return "  {" + literal(entry.path) + ", file_" + std::to_string(id) + ", " + std::to_string(packed.size()) +
         ", " + std::to_string(data.size()) + ", " + hashes + "},\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <out.cpp> <page dist> <isolation folder> <page bridge script>\n", argv[0]);
    return 2;
  }
  std::ostringstream data;
  std::string page_rows, isolation_rows;
  for (const auto& entry : folder_entries(argv[2])) page_rows += emit_file(data, entry);
  for (const auto& entry : folder_entries(argv[3])) isolation_rows += emit_file(data, entry);
  const std::string bridge_row = emit_file(data, {"/page_bridge.js", argv[4]});
  if (page_rows.empty() || isolation_rows.empty()) {
    std::fprintf(stderr, "the page or isolation folder is empty\n");
    return 1;
  }

  std::ostringstream out;
  out << "// Generated when the program is built; do not edit.\n"
         "#include \"shell/embedded_assets.hpp\"\n\n"
         "namespace velmor::shell {\nnamespace {\n"
      << data.str() << "const EmbeddedFile page_table[] = {\n" << page_rows << "};\n"
      << "const EmbeddedFile isolation_table[] = {\n" << isolation_rows << "};\n"
      << "const EmbeddedFile bridge_entry =\n" << bridge_row.substr(0, bridge_row.size() - 2) << ";\n"
      << "}  // namespace\n\n"
         "std::span<const EmbeddedFile> page_files() { return page_table; }\n"
         "std::span<const EmbeddedFile> isolation_files() { return isolation_table; }\n"
         "const EmbeddedFile& page_bridge_file() { return bridge_entry; }\n\n"
         "}  // namespace velmor::shell\n";
  const std::string text = out.str();
  // Rewrite only when the content changes, so that an unchanged page does not rebuild the shell.
  if (read_all(argv[1]) != text) {
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << text;
    if (!file) return 1;
  }
  return 0;
}
