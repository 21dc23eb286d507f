// Throughput of the HTML body cleaner and the HTML-to-text converter on real message bodies
// (the HTML test fixtures) and on a large synthetic body dense with markup.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "file_format/html/html_to_text.hpp"
#include "file_format/html/sanitize.hpp"

namespace {

// The directory is fixed at build time by VELMOR_TESTS_SOURCE_DIR. A file that cannot be opened
// yields an empty string, since reading its closed buffer meets the end at once.
std::string read_fixture(const std::string& file_name) {
  const auto path = std::filesystem::path(VELMOR_TESTS_SOURCE_DIR) / "html" / "fixtures" / file_name;
  // Binary mode keeps the bytes as stored, so the sizes behind the throughput figures match the
  // file on every platform.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string newsletter() { return read_fixture("mailbagit-outlook2019-2097220.html"); }

// Each row is 99 bytes, of which 20 are visible text ("Cell text & more" and "link"), so 5,000
// rows give about 495 KB that is four fifths markup.
std::string dense_markup() {
  std::string html = "<html><body><table>";
  for (int row = 0; row < 5'000; ++row) {
    html += "<tr><td><p>Cell <b>text</b> &amp; more</p></td><td><a href=\"http://example.com/\">link</a></td></tr>";
  }
  return html + "</table></body></html>";
}

void BM_Sanitize(benchmark::State& state) {
  const std::string html = newsletter();
  for (auto _ : state) benchmark::DoNotOptimize(velmor::file_format::html::sanitize(html));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_Sanitize);

void BM_NormalizedBodyOfNewsletter(benchmark::State& state) {
  const std::string html = newsletter();
  for (auto _ : state) {
    // Both steps are timed as one, while the throughput below is measured against the raw HTML,
    // not against the smaller or larger text passed between them.
    benchmark::DoNotOptimize(velmor::file_format::html::html_to_text(velmor::file_format::html::sanitize(html)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_NormalizedBodyOfNewsletter);

void BM_HtmlToTextShortBody(benchmark::State& state) {
  // Cleaned once before the loop, so only the converter is timed and the byte count is that of the
  // cleaned HTML.
  const std::string html = velmor::file_format::html::sanitize(read_fixture("tika-various-bodies-2097220.html"));
  for (auto _ : state) benchmark::DoNotOptimize(velmor::file_format::html::html_to_text(html));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_HtmlToTextShortBody);

void BM_HtmlToTextDenseMarkup(benchmark::State& state) {
  const std::string html = dense_markup();
  for (auto _ : state) benchmark::DoNotOptimize(velmor::file_format::html::html_to_text(html));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_HtmlToTextDenseMarkup);

}  // namespace

BENCHMARK_MAIN();
