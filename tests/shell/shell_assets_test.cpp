// The embedded files as the shell serves them (built into this test from the same generated table).
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <regex>
#include <string>

#include "shell/asset_server.hpp"
#include "shell/web_policy.hpp"
#include "shell/window_icon.hpp"

namespace velmor::shell {
namespace {

// Builds a hash source as a content security policy writes it. A 32-byte digest gives 4 * ((32 +
// 2) / 3) = 44 base64 characters. EVP_EncodeBlock also writes a closing zero, which lands on the
// string's own terminator.
std::string sha256_source(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  std::string b64(4 * ((length + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(length));
  return "'sha256-" + b64 + "'";
}

TEST(PageFiles, EveryFileDecompressesToItsSizeAndTheDocumentNamesOnlyEmbeddedFiles) {
  for (const auto& file : page_files()) {
    auto body = decompress(file);
    ASSERT_TRUE(body) << file.path;
    EXPECT_EQ(body->size(), file.size) << file.path;
  }
  auto index = serve_page_file("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->content_type, "text/html");
  EXPECT_EQ(index->content_security_policy, served_page_policy());
  EXPECT_NE(index->body.find("<div id=\"root\"></div>"), std::string::npos);
  // The script and the style sheet that the document names are served, under their types and no policy.
  const std::regex reference(R"((?:src|href)="(/assets/[^"]+))");
  int references = 0;
  // The iterator refers to the body and the regex without copying them, so both must outlive the
  // loop.
  for (std::sregex_iterator it(index->body.begin(), index->body.end(), reference), end; it != end; ++it) {
    auto asset = serve_page_file((*it)[1].str());
    ASSERT_TRUE(asset) << (*it)[1].str();
    EXPECT_TRUE(asset->content_security_policy.empty());
    EXPECT_TRUE(asset->content_type == "text/javascript" || asset->content_type == "text/css") << asset->content_type;
    ++references;
  }
  // Without this count, a document whose references the pattern missed would pass with the loop
  // never run.
  EXPECT_EQ(references, 2);
  EXPECT_EQ(serve_page_file("/index.html.map").error(), AssetError::NotFound);
  EXPECT_EQ(serve_page_file("/../index.html").error(), AssetError::NotFound);
}

TEST(IsolationPage, PolicyAdmitsExactlyItsTwoInlineScriptsAndTheKeyIsInItsHead) {
  auto page = serve_isolation_file("/index.html", "S0VZ");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("<head><meta name=\"velmor-ipc-key\" content=\"S0VZ\">"), std::string::npos);
  std::string hashes;
  // [\s\S] also matches line breaks, which a dot does not, and the lazy *? stops at the first
  // closing tag, so two scripts are not taken as one.
  const std::regex script(R"(<script>([\s\S]*?)</script>)");
  int scripts = 0;
  for (std::sregex_iterator it(page->body.begin(), page->body.end(), script), end; it != end; ++it) {
    // The browser hashes the exact text between the tags, whitespace included. The hashes are
    // joined in page order with single spaces, because the policy text is compared whole.
    hashes += (hashes.empty() ? "" : " ") + sha256_source((*it)[1].str());
    ++scripts;
  }
  EXPECT_EQ(scripts, 2);  // the shell's isolation script and the hook
  EXPECT_EQ(page->content_security_policy, isolation_policy(hashes));
  EXPECT_NE(page->body.find("\"plugin:event|unlisten\""), std::string::npos);
}

TEST(EmbeddedFiles, DamagedDataIsAnErrorNotACrash) {
  const unsigned char garbage[] = {0x1b, 0xff, 0x00, 0x12, 0x34};
  EXPECT_EQ(decompress(EmbeddedFile{"/x", garbage, sizeof garbage, 100, {}}).error(), AssetError::Corrupt);
  // Right data, wrong recorded size.
  const EmbeddedFile& bridge = page_bridge_file();
  EXPECT_TRUE(decompress(bridge));
  // A recorded size one byte too small is refused even though the data itself decompresses, as the
  // line before shows.
  EXPECT_EQ(decompress(EmbeddedFile{"/x", bridge.compressed, bridge.compressed_size, bridge.size - 1, {}}).error(),
            AssetError::Corrupt);
}

TEST(WindowIcon, ThirtyTwoSquareRgbaWithTransparentCorners) {
  const auto& icon = window_icon_rgba();
  // 32 * 32 pixels of four bytes make 4096. Alpha is the fourth byte of a pixel, so the one at row
  // 16, column 16 is at (16 * 32 + 16) * 4 + 3 = 2115.
  EXPECT_EQ(icon.size(), 4096u);
  EXPECT_EQ(icon[3], 0);                       // top-left corner outside the rounded tile
  EXPECT_EQ(icon[(16 * 32 + 16) * 4 + 3], 255);  // the middle is opaque
}

}  // namespace
}  // namespace velmor::shell
