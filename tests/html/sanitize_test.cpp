// Removal of style elements from HTML bodies: exact, case-sensitive patterns, no nesting.
#include "file_format/html/sanitize.hpp"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace velmor::file_format::html {
namespace {

struct SanitizeCase {
  const char* name;
  std::string input;
  std::string expected;
  friend void PrintTo(const SanitizeCase& c, std::ostream* os) { *os << c.name; }
};

class SanitizeTest : public testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeTest, GivesExpectedText) {
  EXPECT_EQ(sanitize(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SanitizeTest,
    testing::Values(
        SanitizeCase{"Empty", "", ""},
        SanitizeCase{"NoStyleUnchanged", "<p class=x>hi</p><!-- c --><script>s()</script>",
                     "<p class=x>hi</p><!-- c --><script>s()</script>"},
        SanitizeCase{"ElementWithAttributesAndCss", "a<style type=\"text/css\">p { color: red; }</style>b", "ab"},
        SanitizeCase{"EmptyElement", "x<style></style>y", "xy"},
        SanitizeCase{"SpaceThenClosingAtOnce", "x<style </style>y", "xy"},
        SanitizeCase{"SeveralElements", "a<style>x</style>b<style media=print>y</style>c", "abc"},
        SanitizeCase{"TailLt", "abc<", "abc<"},
        SanitizeCase{"TailS", "abc<s", "abc<s"},
        SanitizeCase{"TailSty", "abc<sty", "abc<sty"},
        SanitizeCase{"TailStyleAtEnd", "abc<style", "abc<style"},
        // Only "<style" followed by ">" or U+0020 opens an element.
        SanitizeCase{"CapitalLetters", "a<STYLE>x</STYLE>b<Style>y</style>c", "a<STYLE>x</STYLE>b<Style>y</style>c"},
        SanitizeCase{"TabOrLineBreakAfterName", "a<style\tx>y</style>b<style\nz>w</style>c",
                     "a<style\tx>y</style>b<style\nz>w</style>c"},
        SanitizeCase{"SlashAfterName", "a<style/>b</style>c", "a<style/>b</style>c"},
        SanitizeCase{"LongerName", "a<styles>b</style>c", "a<styles>b</style>c"},
        SanitizeCase{"NeverClosed", "before<style>p{} and the rest", "before"},
        SanitizeCase{"UpperCaseClosingRunsToEnd", "a<style>x</STYLE>b", "a"},
        SanitizeCase{"UpperCaseClosingThenLowerCase", "a<style>x</STYLE>b</style>c", "ac"},
        SanitizeCase{"SpacedClosingDoesNotEnd", "a<style>x</style >b", "a"},
        // No nesting: the first closing tag ends the element, a later one is text.
        SanitizeCase{"NoNesting", "a<style><style>x</style>b</style>c", "ab</style>c"},
        SanitizeCase{"StrayClosingCopied", "a</style>b", "a</style>b"},
        // Comments mean nothing to the scanner.
        SanitizeCase{"StyleInsideComment", "<!-- <style> -->x</style>y", "<!-- y"},
        // Characters outside the Basic Multilingual Plane are copied or dropped whole.
        SanitizeCase{"AstralCharacters", "\xF0\x9F\x98\x80<style>\xF0\x9F\x98\x81</style>\xF0\x9F\x98\x82",
                     "\xF0\x9F\x98\x80\xF0\x9F\x98\x82"}),
    [](const testing::TestParamInfo<SanitizeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmor::file_format::html
