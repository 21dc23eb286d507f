// Plain text of an HTML message body, for the normalized body (search) and the message previews.
#pragma once

#include <string>
#include <string_view>

namespace velmor::file_format::html {

// Gives the text a reader sees in `html`: the text of the body without any markup, character
// references decoded, link texts without their addresses, and nothing of images, scripts, style
// sheets, the head, the title or comments. Runs of white space collapse into one space as a browser shows
// normal text, except inside preformatted elements; paragraphs, headings, list items, table rows
// and other blocks start new lines and table cells are parted by a space, so words in different
// blocks or cells never run together. Lines are never wrapped. Leading and trailing white space of
// the whole text is dropped.
//
// `html` is UTF-8 text (the message layer has already decoded the body's bytes); a character set
// the document declares is therefore ignored, and byte sequences that are not UTF-8 read as
// U+FFFD. Never fails: any input, empty, damaged or deeply nested, gives a text (possibly empty).
// Thread-safe.
std::string html_to_text(std::string_view html);

}  // namespace velmor::file_format::html
