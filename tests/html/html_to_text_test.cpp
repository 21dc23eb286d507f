// HTML to plain text: block structure, white space, skipped content, hostile input, real bodies.
#include "file_format/html/html_to_text.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include "file_format/html/sanitize.hpp"

namespace velmor::file_format::html {
namespace {

using testing::IsEmpty;

// ICU is asked only for the UTF-16 length: the destination is null with capacity 0. Well-formed
// text that is not empty therefore ends in U_BUFFER_OVERFLOW_ERROR, and empty text in a mere
// warning that no terminator fitted. A malformed sequence sets another error, so the function
// returns false.
bool is_valid_utf8(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  return status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING || U_SUCCESS(status);
}

// The count must not be negative, since the cast to std::size_t would turn it into a huge
// reservation. Reserving first gives one allocation: "<div>" 100'000 times is 500'000 bytes.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The name becomes the suffix of the test's name, so it must be unique and made of letters, digits
// or underscores. The texts are std::string so that a case can hold NUL bytes.
struct ConvertCase {
  const char* name;
  std::string input;
  std::string expected;
  // GoogleTest finds this by argument-dependent lookup and shows the name instead of dumping the
  // bytes of the case.
  friend void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }
};

class HtmlToTextTest : public testing::TestWithParam<ConvertCase> {};

TEST_P(HtmlToTextTest, GivesExpectedText) {
  EXPECT_EQ(html_to_text(GetParam().input), GetParam().expected);
}

// The cases fix the spacing rules: divisions, list items and table rows are parted by one line
// break, paragraphs and headings by a blank line, and four breaks in a row still give only one
// blank line. Invalid bytes become U+FFFD: a lone \xFF gives one, the surrogate \xED\xA0\x80
// three, the cut-off \xF0\x9F\x98 one. Literals are split after such escapes because a following
// "b" or "c" would be read as another hex digit. NulDropped needs its explicit length 12, or the
// string would end at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlToTextTest,
    testing::Values(
        ConvertCase{"Empty", "", ""},
        ConvertCase{"OnlyWhiteSpace", " \r\n\t ", ""},
        ConvertCase{"PlainWords", "just words", "just words"},
        ConvertCase{"OfficeConditionalComments", "<p>a<![if !vml]><img src=x><![endif]>b</p>", "ab"},
        ConvertCase{"UnclosedBogusComment", "<p>a</p><![if", "a"},
        ConvertCase{"ConditionalInsideComment", "<!--[if gte mso 9]><xml>x</xml><![endif]--><p>a</p>", "a"},
        // White space collapses as in a browser; inline tags neither add nor remove spaces.
        ConvertCase{"CollapsedSpace", "  x <b>bold</b>\n\t <i>it</i>  y \r\n", "x bold it y"},
        ConvertCase{"AdjacentInlineElements", "<b>a</b><i>b</i>", "ab"},
        ConvertCase{"Breaks", "a<br>b<br/><br>c", "a\nb\n\nc"},
        ConvertCase{"ManyBreaksCapped", "a<br><br><br><br>b", "a\n\nb"},
        ConvertCase{"SpaceBeforeBreakDropped", "a <br> b", "a\nb"},
        ConvertCase{"Paragraphs", "<p>one</p><p>two</p>", "one\n\ntwo"},
        ConvertCase{"Divisions", "<div>one</div><div>two</div>three", "one\ntwo\nthree"},
        ConvertCase{"ImpliedEnds", "<p>a<p>b<div>c", "a\n\nb\n\nc"},
        ConvertCase{"Headings", "<h1>Title</h1>body<h6>small</h6>", "Title\n\nbody\n\nsmall"},
        ConvertCase{"List", "<ul><li>one</li><li>two<li>three</ul>after", "one\ntwo\nthree\n\nafter"},
        ConvertCase{"Table", "<table><tr><td>a</td><td>b</td></tr><tr><th>c</th><td>d</td></tr></table>x",
                    "a b\nc d\n\nx"},
        ConvertCase{"CellsWithoutTable", "<td>a</td><td>b</td>", "a b"},
        ConvertCase{"BlockquoteAndRule", "a<blockquote>q</blockquote>b<hr>c", "a\n\nq\n\nb\n\nc"},
        ConvertCase{"Preformatted", "<pre>  a  b\r\n\tc\rd</pre>e", "  a  b\n\tc\nd\n\ne"},
        ConvertCase{"SkippedContent",
                    "<head><title>T</title><style>p { color: red }</style><script>var h = 1;</script></head>"
                    "<body>a<script>document.write('s')</script>b<style>.c{}</style>c<!-- comment -->d"
                    "<noscript>n</noscript><template>t</template></body>",
                    "abcd"},
        ConvertCase{"LinkTextOnly", "see <a href=\"http://example.com/x\">the page</a>.", "see the page."},
        ConvertCase{"ImagesGiveNothing", "<img src=\"cid:x\" alt=\"logo\">text", "text"},
        ConvertCase{"Entities", "&lt;b&gt; &amp; &eacute;&#233;&#xE9; &#8217; &#x1F600; &quot;",
                    "<b> & \xC3\xA9\xC3\xA9\xC3\xA9 \xE2\x80\x99 \xF0\x9F\x98\x80 \""},
        ConvertCase{"UnknownEntityKept", "a &bogus; b", "a &bogus; b"},
        ConvertCase{"NoBreakSpacesCollapse", "<p>&nbsp;</p><p>a&nbsp;&nbsp; b</p><p>&nbsp;</p>", "a b"},
        ConvertCase{"LoneMarkupCharacters", "a < b > c & d", "a < b > c & d"},
        // The text is UTF-8 already, so a declared character set changes nothing.
        ConvertCase{"DeclaredCharsetIgnored", "<meta charset=\"iso-8859-1\"><p>caf\xC3\xA9</p>", "caf\xC3\xA9"},
        ConvertCase{"DeclaredUtf16Ignored",
                    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-16\"><p>plain</p>", "plain"},
        ConvertCase{"InvalidUtf8Replaced", std::string("a\xFF" "b\xC3(c\xED\xA0\x80" "d\xF0\x9F\x98"),
                    "a\xEF\xBF\xBD" "b\xEF\xBF\xBD(c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "d\xEF\xBF\xBD"},
        ConvertCase{"NulDropped", std::string("<p>a\0b</p>\0", 12), "ab"}),
    [](const testing::TestParamInfo<ConvertCase>& info) { return std::string(info.param.name); });

// Guards against work that recurses once per open element, which could exhaust the stack at this
// depth. Text must also survive when almost nothing is closed: in the second check one `</b>`
// leaves 99'999 elements open, and "after" still follows "x" directly.
TEST(HtmlToText, DeepNestingKeepsAllText) {
  constexpr int kDepth = 100'000;
  EXPECT_EQ(html_to_text(repeat("<div>", kDepth) + "x" + repeat("</div>", kDepth) + "after"), "x\nafter");
  EXPECT_EQ(html_to_text(repeat("<b>", kDepth) + "x</b>after"), "xafter");
  EXPECT_EQ(html_to_text(repeat("<span><i>", kDepth) + "unclosed"), "unclosed");
  EXPECT_EQ(html_to_text(repeat("<table><tr><td>", 5'000) + "cell"), "cell");
  // Leading spaces inside `<pre>` stay, the spaces before the end of the block go, and leaving
  // 100'000 nested blocks still makes just one blank line.
  EXPECT_EQ(html_to_text(repeat("<pre>", kDepth) + "  p  " + repeat("</pre>", kDepth) + "after"), "  p\n\nafter");
}

// Odd and hostile inputs: each gives valid UTF-8 and the parser prints nothing.
TEST(HtmlToText, HostileInputGivesTextSilently) {
  // The entry with length 8 is a byte order mark and `<p>` in big-endian UTF-16; the length keeps
  // its NULs and leaves out the last one written. Other entries stretch a tag name to 100'000
  // letters and one tag to 20'000 attributes.
  const std::vector<std::string> inputs = {
      "<",
      "</",
      "<!--",
      "<!-- never closed <p>x",
      "<!DOCTYPE",
      "<?xml version=\"1.0\" encoding=\"ebcdic\"?><p>x</p>",
      "<![CDATA[x]]>",
      "<p a=\"unclosed attribute>text",
      "<" + std::string(100'000, 'a') + ">",
      "<p " + repeat("a=b ", 20'000) + ">x",
      "&#xFFFFFFFF; &#99999999999; &#0; &#xD800; &",
      std::string("\xFE\xFF\0<\0p\0>\0", 8),
      std::string("\xEF\xBB\xBF<p>bom</p>"),
      "<script>never closed",
      "<style>never closed",
      "<title>never closed",
      "</p></div></table></body></html>",
      "<html><html><body><body><head>x</head>",
      "<table><td><table><td><table>",
      "<select><option>a<option>b</select><textarea>t</textarea>",
      "<svg><foreignObject><p>x</p></foreignObject></svg><math><mi>y</mi></math>",
      "\x01\x02\x03\x7F text \xEF\xBF\xBE\xEF\xBF\xBF",
  };
  // Capturing has to start before the first conversion. GoogleTest allows one capture per stream
  // at a time, so each must be ended by its matching Get call.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  for (const std::string& input : inputs) {
    const std::string text = html_to_text(input);
    // Only the first 60 bytes are shown, because some inputs are 100'000 bytes long.
    EXPECT_TRUE(is_valid_utf8(text)) << input.substr(0, 60);
  }
  // Both captures end before anything is checked, so that failures of the two checks below reach
  // the real output. A failure reported inside the loop is itself captured and shows up in `out`.
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, IsEmpty());
  EXPECT_THAT(err, IsEmpty());
}

// Random soups of markup pieces and bytes, from a fixed seed.
TEST(HtmlToText, RandomMarkupSoupGivesValidText) {
  // Pieces can join into new markup, such as "<" and "word" into an open tag. "\xE2\x82" is a
  // sequence without its last byte, and no piece starts with a byte that could complete it. The
  // NUL is built by count, since a plain literal would give an empty string.
  const std::vector<std::string> pieces = {
      "<p>", "</p>", "<div>", "</div>", "<td>", "<tr>", "<table>", "</table>", "<pre>", "</pre>", "<br>",
      "<script>", "</script>", "<style>", "</style>", "<!--", "-->", "<a href='x'>", "</a>", "&amp;", "&#",
      "&nbsp;", " ", "\n", "word", "\xC3\xA9", "\xFF", "\xE2\x82", "<", ">", "\"", "'", "=", "<li>", "<![CDATA[",
      "<head>", "<title>", "<meta charset=utf-16>", std::string(1, '\0')};
  // The engine's sequence is set by the C++ standard but the distributions' results are not, so a
  // round number names the same input only with the same standard library.
  std::mt19937 random(20240601);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 300);
  testing::internal::CaptureStderr();
  for (int round = 0; round < 2'000; ++round) {
    std::string input;
    // The length is drawn once, when the loop starts; 0 is possible and gives an empty input.
    for (int n = length(random); n > 0; --n) input += pieces[pick(random)];
    const std::string text = html_to_text(input);
    ASSERT_TRUE(is_valid_utf8(text)) << "round " << round;
  }
  EXPECT_THAT(testing::internal::GetCapturedStderr(), IsEmpty());
}

// Real HTML bodies of the sample files beside their plain text bodies (see fixtures/README.txt).

std::string read_fixture(const std::string& file_name) {
  const auto path = std::filesystem::path(VELMOR_TESTS_SOURCE_DIR) / "html" / "fixtures" / file_name;
  std::ifstream in(path, std::ios::binary);
  // EXPECT is used because the ASSERT macros return without a value and this function returns a
  // string. A missing file yields an empty text, which the test for real bodies then stops at.
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Plain ASCII ranges do not depend on the locale and accept negative char values. Bytes of longer
// UTF-8 sequences are not word bytes, so "café" counts as the word "caf".
bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The ASCII words of a text in order; `<http...>` and `<mailto:...>` link targets, which the
// plain text bodies spell out and the HTML keeps in attributes, are left out.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    // Taking a substring at `at + 1` cannot throw: with "<" as the last byte it starts exactly at
    // the end and is empty.
    if (text[at] == '<' && (text.substr(at + 1, 4) == "http" || text.substr(at + 1, 7) == "mailto:")) {
      const std::size_t end = text.find('>', at);
      // A target that is never closed swallows the rest of the text.
      at = end == std::string_view::npos ? text.size() : end + 1;
      continue;
    }
    if (!is_word_byte(text[at])) {
      ++at;
      continue;
    }
    const std::size_t start = at;
    while (at < text.size() && is_word_byte(text[at])) ++at;
    // Spaces and punctuation only separate words, so "3:26 PM" gives "3", "26" and "PM", while
    // "one" and "two" run together would show up as the single word "onetwo".
    words.emplace_back(text.substr(start, at - start));
  }
  return words;
}

// Text that looks like a tag: "<" (or "</") with a name and then white space, "/" or ">".
bool has_tag_like_text(std::string_view text) {
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    std::size_t end = at + 1;
    // Also steps over "!", so a declaration such as `<!DOCTYPE html>` counts as a tag.
    if (end < text.size() && (text[end] == '/' || text[end] == '!')) ++end;
    const std::size_t name_start = end;
    while (end < text.size() && (is_word_byte(text[end]) || text[end] == ':')) ++end;
    // No name follows, as in "a < b", so this "<" is ordinary text.
    if (end == name_start) continue;
    // An address in angle brackets is no tag, because its name stops at "@". A name cut off by the
    // end of the text does count.
    if (end == text.size() || text[end] == '>' || text[end] == '/' || text[end] == ' ' || text[end] == '\n') return true;
  }
  return false;
}

// Takes the earliest match for each word, which leaves the most words for the rest. Stepping past
// a match uses it up: "a a" is not found in "a b". An empty `part` is always found.
bool is_subsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  auto at = whole.begin();
  for (const std::string& word : part) {
    at = std::find(at, whole.end(), word);
    if (at == whole.end()) return false;
    ++at;
  }
  return true;
}

// The stem names a pair of fixtures, one ending in .html and one in .txt, and also gives the test
// its name.
struct RealBody {
  const char* stem;
  // Whether the plain text body holds exactly the visible words; otherwise it holds more (the
  // alternative texts of images), and the converted words must appear in it in order.
  bool exact;
  friend void PrintTo(const RealBody& body, std::ostream* os) { *os << body.stem; }
};

class RealBodyTest : public testing::TestWithParam<RealBody> {};

// The cleaned and converted HTML body holds the words of the message's plain text body, in the
// same order, with none glued together, none missing and none added (no style sheet, no markup).
TEST_P(RealBodyTest, TextMatchesPlainBodyWordForWord) {
  const std::string stem = GetParam().stem;
  const std::string text = html_to_text(sanitize(read_fixture(stem + ".html")));
  const std::string plain = read_fixture(stem + ".txt");

  // Stops here because an empty text would pass the subsequence check below.
  ASSERT_FALSE(text.empty());
  if (GetParam().exact) {
    EXPECT_EQ(words_of(text), words_of(plain));
  } else {
    EXPECT_TRUE(is_subsequence(words_of(text), words_of(plain))) << text;
    // The subsequence check alone would accept a text with most words lost, so more than nine
    // tenths must be there. For 100 plain words, 91 pass (910 > 900) and 90 fail. Multiplying
    // avoids rounding.
    EXPECT_GT(words_of(text).size() * 10, words_of(plain).size() * 9);
  }
  EXPECT_FALSE(has_tag_like_text(text)) << text;
  EXPECT_TRUE(is_valid_utf8(text));
}

INSTANTIATE_TEST_SUITE_P(Samples, RealBodyTest,
                         testing::Values(RealBody{"tika-various-bodies-2097188", true},
                                         RealBody{"tika-various-bodies-2097220", true},
                                         RealBody{"pstsdk-sample1-2097188", true},
                                         RealBody{"mailbagit-outlook2019-2097220", true},
                                         RealBody{"tika-testpst-2097348", false}),
                         [](const testing::TestParamInfo<RealBody>& info) {
                           std::string name;
                           // GoogleTest does not accept "-" in a test name:
                           // "pstsdk-sample1-2097188" becomes "pstsdk_sample1_2097188". Stems must
                           // still differ after this.
                           for (const char* c = info.param.stem; *c != '\0'; ++c) name += is_word_byte(*c) ? *c : '_';
                           return name;
                         });

// Previews are made on several threads at once.
TEST(RealBodies, ConcurrentConversionsAgree) {
  const std::string html = sanitize(read_fixture("mailbagit-outlook2019-2097220.html"));
  const std::string expected = html_to_text(html);
  // Sized before the threads start and never resized, so the references they hold stay valid. Each
  // thread writes only its own element, and `html` is only read.
  std::vector<std::string> results(8);
  {
    // The threads are joined when this vector is destroyed at the end of the block, so the results
    // are complete before they are compared.
    std::vector<std::jthread> threads;
    for (std::string& result : results) {
      threads.emplace_back([&html, &result] {
        // Each round overwrites the last, so the comparison sees the final result; the earlier
        // rounds keep the threads overlapping.
        for (int round = 0; round < 20; ++round) result = html_to_text(html);
      });
    }
  }
  for (const std::string& result : results) EXPECT_EQ(result, expected);
}

// Checks the line breaks and punctuation, which the word comparison ignores: header lines follow
// each other directly, and blank lines set off the body and the closing text.
TEST(RealBodies, LayoutOfForwardedMessage) {
  const std::string text = html_to_text(sanitize(read_fixture("tika-various-bodies-2097220.html")));
  EXPECT_EQ(text,
            "From: Allison, Timothy B.\n"
            "Sent: Wednesday, August 30, 2017 3:26 PM\n"
            "To: Allison, Timothy B. <tallison@mitre.org>\n"
            "Subject: original email\n"
            "\n"
            "This is the original email (html)\n"
            "\n"
            "Forwarded (html)");
}

}  // namespace
}  // namespace velmor::file_format::html
