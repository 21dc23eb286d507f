#include "file_format/html/html_to_text.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include <libxml/HTMLparser.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

namespace velmor::file_format::html {

namespace {

// ---------------------------------------------------------------------------------------------
// UTF-8 input

// One step over UTF-8 text: the length of the well-formed character at `at`, or, when the bytes
// there are not well-formed, the length of their maximal ill-formed part (at least one byte).
struct Utf8Step {
  std::size_t length;
  bool valid;
};

Utf8Step utf8_step(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {1, true};
  std::size_t trail = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
  } else if (lead == 0xE0) {
    trail = 2;
    low = 0xA0;  // no overlong forms
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    trail = 2;
  } else if (lead == 0xED) {
    trail = 2;
    high = 0x9F;  // no surrogates
  } else if (lead == 0xF0) {
    trail = 3;
    low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    trail = 3;
  } else if (lead == 0xF4) {
    trail = 3;
    high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  std::size_t length = 1;
  while (length <= trail && at + length < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at + length]);
    const bool fits = length == 1 ? (byte >= low && byte <= high) : (byte >= 0x80 && byte <= 0xBF);
    if (!fits) break;
    ++length;
  }
  return {length, length == trail + 1};
}

// Whether the text must be repaired before parsing: an ill-formed sequence or a NUL character,
// which would make the parser stop or switch to another encoding part-way through.
bool needs_repair(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == 0) return true;
    if (byte < 0x80) {
      ++at;
      continue;
    }
    const Utf8Step step = utf8_step(text, at);
    if (!step.valid) return true;
    at += step.length;
  }
  return false;
}

// The text with every maximal ill-formed sequence replaced by U+FFFD and NULs dropped (a browser
// ignores NUL characters in text as well).
std::string repaired(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = utf8_step(text, at);
    if (!step.valid) {
      out += "\xEF\xBF\xBD";
    } else if (text[at] != '\0') {
      out.append(text.substr(at, step.length));
    }
    at += step.length;
  }
  return out;
}

// Markup of the form "<![...]>" (Office's downlevel-revealed conditional comments such as "<![if !vml]>"
// and "<![endif]>", or a CDATA section outside foreign content) is a bogus comment to a browser: it ends at
// the first ">" and shows nothing. The parser would pass it through as text, so it is taken out first.
std::string without_bogus_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find("<!", at);
    if (open == std::string_view::npos) break;
    if (text.substr(open, 4) == "<!--") {
      // A real comment (Office puts "<![endif]" inside them too) is left whole for the parser.
      const std::size_t close = text.find("-->", open + 4);
      const std::size_t end = close == std::string_view::npos ? text.size() : close + 3;
      out.append(text.substr(at, end - at));
      at = end;
    } else if (text.substr(open, 3) == "<![") {
      out.append(text.substr(at, open - at));
      const std::size_t close = text.find('>', open + 3);
      at = close == std::string_view::npos ? text.size() : close + 1;  // unclosed: runs to the end
    } else {
      out.append(text.substr(at, open + 2 - at));
      at = open + 2;
    }
  }
  if (at < text.size()) out.append(text.substr(at));
  return out;
}

// The parser takes an int size; a longer text is cut at a character boundary.
std::string_view within_parser_limit(std::string_view text) {
  constexpr std::size_t kLimit = INT_MAX;
  if (text.size() <= kLimit) return text;
  std::size_t end = kLimit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// ---------------------------------------------------------------------------------------------
// Elements

enum class Kind : std::uint8_t {
  kInline,     // text flows through it
  kLine,       // a block: starts and ends a line
  kParagraph,  // a block set off by an empty line
  kCell,       // a table cell: parted from its neighbours by a space
  kBreak,      // <br>: one line break
  kPre,        // preformatted block: white space and line breaks are kept
  kSkip,       // nothing inside is shown
};

struct ElementKind {
  std::string_view name;
  Kind kind;
};

// Sorted by name for the binary search.
constexpr std::array kElements = std::to_array<ElementKind>({
    {"address", Kind::kLine},     {"article", Kind::kLine},       {"aside", Kind::kLine},
    {"blockquote", Kind::kParagraph}, {"body", Kind::kLine},      {"br", Kind::kBreak},
    {"caption", Kind::kLine},     {"center", Kind::kLine},        {"dd", Kind::kLine},
    {"details", Kind::kLine},     {"dialog", Kind::kLine},        {"dir", Kind::kParagraph},
    {"div", Kind::kLine},         {"dl", Kind::kParagraph},       {"dt", Kind::kLine},
    {"fieldset", Kind::kLine},    {"figcaption", Kind::kLine},    {"figure", Kind::kLine},
    {"footer", Kind::kLine},      {"form", Kind::kLine},          {"frame", Kind::kLine},
    {"frameset", Kind::kLine},    {"h1", Kind::kParagraph},       {"h2", Kind::kParagraph},
    {"h3", Kind::kParagraph},     {"h4", Kind::kParagraph},       {"h5", Kind::kParagraph},
    {"h6", Kind::kParagraph},     {"head", Kind::kSkip},          {"header", Kind::kLine},
    {"hgroup", Kind::kLine},      {"hr", Kind::kParagraph},       {"html", Kind::kLine},
    {"iframe", Kind::kSkip},      {"legend", Kind::kLine},        {"li", Kind::kLine},
    {"listing", Kind::kPre},      {"main", Kind::kLine},          {"menu", Kind::kParagraph},
    {"nav", Kind::kLine},         {"noframes", Kind::kLine},      {"noscript", Kind::kSkip},
    {"ol", Kind::kParagraph},     {"optgroup", Kind::kLine},      {"option", Kind::kLine},
    {"p", Kind::kParagraph},      {"plaintext", Kind::kPre},      {"pre", Kind::kPre},
    {"script", Kind::kSkip},      {"section", Kind::kLine},       {"style", Kind::kSkip},
    {"summary", Kind::kLine},     {"table", Kind::kParagraph},    {"tbody", Kind::kLine},
    {"td", Kind::kCell},          {"template", Kind::kSkip},      {"textarea", Kind::kPre},
    {"tfoot", Kind::kLine},       {"th", Kind::kCell},            {"thead", Kind::kLine},
    {"title", Kind::kSkip},       {"tr", Kind::kLine},            {"ul", Kind::kParagraph},
    {"xmp", Kind::kPre},
});

static_assert(std::ranges::is_sorted(kElements, {}, &ElementKind::name));

// The parser gives element names in lower case.
Kind kind_of(const xmlChar* name) {
  if (name == nullptr) return Kind::kInline;
  const std::string_view text(reinterpret_cast<const char*>(name));
  const auto found = std::ranges::lower_bound(kElements, text, {}, &ElementKind::name);
  return found != kElements.end() && found->name == text ? found->kind : Kind::kInline;
}

// ---------------------------------------------------------------------------------------------
// Output

bool is_html_space(unsigned char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f';
}

// Collects the text. White space and line breaks are owed rather than written, so that they
// collapse with their neighbours and never appear at the start or the end of the text.
class TextSink {
 public:
  // At least `count` line breaks (at most two) before the next text.
  void request_breaks(int count) { owed_breaks_ = std::max(owed_breaks_, count); }

  // One more line break before the next text (a <br>), at most two in a row.
  void add_break() { owed_breaks_ = std::min(owed_breaks_ + 1, 2); }

  void request_space() { owed_space_ = true; }

  // Text in normal flow breaks a CR LF pair of preformatted text.
  void end_preformatted_run() { after_cr_ = false; }

  // Text in normal flow: runs of white space (and no-break spaces) become one owed space.
  void normal_text(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t gap = space_length(text, at);
      if (gap != 0) {
        owed_space_ = true;
        at += gap;
        continue;
      }
      std::size_t end = at + 1;
      while (end < text.size() && space_length(text, end) == 0) ++end;
      settle();
      out_.append(text.substr(at, end - at));
      at = end;
    }
  }

  // Preformatted text: kept as it is, with CR LF and lone CR read as a line feed. The parser may
  // hand the text over in pieces, so a CR at the end of one piece is remembered.
  void preformatted_text(std::string_view text) {
    for (const char c : text) {
      const bool after_cr = after_cr_;
      after_cr_ = c == '\r';
      if (c == '\n' && after_cr) continue;
      if (c == '\n' || c == '\r') {
        if (!out_.empty()) {
          settle();
          out_ += '\n';
        }
        continue;
      }
      settle();
      out_ += c;
    }
  }

  std::string finish() && {
    const std::size_t end = out_.find_last_not_of(" \t\n");
    out_.resize(end == std::string::npos ? 0 : end + 1);
    return std::move(out_);
  }

 private:
  // Length of the white space (ASCII or a UTF-8 no-break space) at `at`, or 0.
  static std::size_t space_length(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (is_html_space(byte)) return 1;
    if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0xA0) return 2;
    return 0;
  }

  // Writes what is owed before the next text: line breaks (less those the text already ends
  // with) or else one space; nothing at the start of the text.
  void settle() {
    if (!out_.empty()) {
      if (owed_breaks_ > 0) {
        int have = 0;
        for (auto it = out_.rbegin(); it != out_.rend() && *it == '\n' && have < owed_breaks_; ++it) ++have;
        while (!out_.empty() && out_.back() == ' ' && have == 0) out_.pop_back();
        out_.append(static_cast<std::size_t>(owed_breaks_ - have), '\n');
      } else if (owed_space_ && out_.back() != '\n' && out_.back() != ' ') {
        out_ += ' ';
      }
    }
    owed_breaks_ = 0;
    owed_space_ = false;
  }

  std::string out_;
  int owed_breaks_ = 0;
  bool owed_space_ = false;
  bool after_cr_ = false;
};

void open_element(Kind kind, TextSink& sink, int& pre_depth) {
  switch (kind) {
    case Kind::kLine: sink.request_breaks(1); break;
    case Kind::kParagraph: sink.request_breaks(2); break;
    case Kind::kCell: sink.request_space(); break;
    case Kind::kBreak: sink.add_break(); break;
    case Kind::kPre:
      sink.request_breaks(2);
      ++pre_depth;
      break;
    case Kind::kInline:
    case Kind::kSkip: break;
  }
}

void close_element(Kind kind, TextSink& sink, int& pre_depth) {
  switch (kind) {
    case Kind::kLine: sink.request_breaks(1); break;
    case Kind::kParagraph: sink.request_breaks(2); break;
    case Kind::kCell: sink.request_space(); break;
    case Kind::kPre:
      sink.request_breaks(2);
      if (pre_depth > 0) --pre_depth;
      break;
    case Kind::kBreak:
    case Kind::kInline:
    case Kind::kSkip: break;
  }
}

// What the parser's events build up: the text so far, and where in the document they are.
struct Conversion {
  TextSink sink;
  int pre_depth = 0;
  // Open elements since a skipped element began, that element included; 0 outside one.
  std::size_t skip_depth = 0;
};

Conversion& conversion_of(void* context) {
  return *static_cast<Conversion*>(static_cast<xmlParserCtxt*>(context)->_private);
}

void on_start_element(void* context, const xmlChar* name, const xmlChar** /*attributes*/) {
  Conversion& conversion = conversion_of(context);
  if (conversion.skip_depth > 0) {
    ++conversion.skip_depth;
    return;
  }
  const Kind kind = kind_of(name);
  if (kind == Kind::kSkip) {
    conversion.skip_depth = 1;
    return;
  }
  open_element(kind, conversion.sink, conversion.pre_depth);
}

void on_end_element(void* context, const xmlChar* name) {
  Conversion& conversion = conversion_of(context);
  if (conversion.skip_depth > 0) {
    --conversion.skip_depth;
    return;
  }
  close_element(kind_of(name), conversion.sink, conversion.pre_depth);
}

void on_text(void* context, const xmlChar* text, int length) {
  Conversion& conversion = conversion_of(context);
  if (conversion.skip_depth > 0 || text == nullptr || length <= 0) return;
  const std::string_view piece(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
  if (conversion.pre_depth > 0) {
    conversion.sink.preformatted_text(piece);
  } else {
    conversion.sink.end_preformatted_run();
    conversion.sink.normal_text(piece);
  }
}

// The parser recovers from any markup, reaches no network, reports nothing and ignores a declared
// character set (the text is UTF-8 already). Its default limits stay on (no XML_PARSE_HUGE); the
// nesting limit of those belongs to tree building, which is not used here, so deep nesting costs
// only a pointer per level on the parser's stack of open element names.
constexpr int kParseOptions =
    HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC;

struct ContextDeleter {
  void operator()(htmlParserCtxt* context) const { htmlFreeParserCtxt(context); }
};

}  // namespace

// The parser is driven by events and builds no document tree: the text is written as the
// elements open and close, iteratively, so neither the depth nor the number of elements costs
// more than the parser's own stack of open element names (a pointer per level).
std::string html_to_text(std::string_view html) {
  static std::once_flag parser_ready;
  std::call_once(parser_ready, [] { xmlInitParser(); });

  std::string repaired_text;
  if (needs_repair(html)) {
    repaired_text = repaired(html);
    html = repaired_text;
  }
  std::string uncommented_text;
  if (html.find("<![") != std::string_view::npos) {
    uncommented_text = without_bogus_comments(html);
    html = uncommented_text;
  }
  html = within_parser_limit(html);
  if (html.empty()) return {};

  const std::unique_ptr<htmlParserCtxt, ContextDeleter> context(
      htmlCreateMemoryParserCtxt(html.data(), static_cast<int>(html.size())));
  if (context == nullptr || context->sax == nullptr) return {};

  Conversion conversion;
  htmlSAXHandler handler{};
  handler.startElement = on_start_element;
  handler.endElement = on_end_element;
  handler.characters = on_text;
  handler.ignorableWhitespace = on_text;
  handler.cdataBlock = on_text;
  *context->sax = handler;
  context->_private = &conversion;
  context->userData = context.get();
  htmlCtxtUseOptions(context.get(), kParseOptions);
  // Fixes the encoding so that a meta element cannot switch it.
  if (xmlCharEncodingHandler* utf8 = xmlFindCharEncodingHandler("UTF-8"); utf8 != nullptr) {
    xmlSwitchToEncoding(context.get(), utf8);
    if (context->input != nullptr && context->input->encoding == nullptr) {
      context->input->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("UTF-8"));
    }
  }
  htmlParseDocument(context.get());
  if (context->myDoc != nullptr) {
    xmlFreeDoc(context->myDoc);
    context->myDoc = nullptr;
  }
  return std::move(conversion.sink).finish();
}

}  // namespace velmor::file_format::html
