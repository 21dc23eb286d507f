#include "util/word_search_index.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace velmor::util {

namespace {

// The single-precision value nearest to 10 × ln 10: e^(r × K) is about 10^(10 r).
const float kScoreExponent = std::bit_cast<float>(std::uint32_t{0x41B834F1});

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

}  // namespace

std::string to_lowercase(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4)) return std::string(text);
  UErrorCode error = U_ZERO_ERROR;
  std::int32_t units = 0;
  std::u16string utf16(text.size() + 1, u'\0');
  u_strFromUTF8WithSub(utf16.data(), static_cast<std::int32_t>(utf16.size()), &units, text.data(),
                       static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr, &error);
  if (U_FAILURE(error)) return std::string(text);
  utf16.resize(static_cast<std::size_t>(units));
  // Full lowercase mapping of the root locale ("" names it; a null locale would be the process's).
  std::u16string lower(utf16.size() + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    error = U_ZERO_ERROR;
    const std::int32_t needed = u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()), utf16.data(),
                                             static_cast<std::int32_t>(utf16.size()), "", &error);
    if (error == U_BUFFER_OVERFLOW_ERROR) {
      lower.assign(static_cast<std::size_t>(needed) + 1, u'\0');
      continue;
    }
    if (U_FAILURE(error)) return std::string(text);
    lower.resize(static_cast<std::size_t>(needed));
    break;
  }
  std::string out(lower.size() * 3 + 1, '\0');
  std::int32_t bytes = 0;
  error = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &bytes, lower.data(),
              static_cast<std::int32_t>(lower.size()), &error);
  if (U_FAILURE(error)) return std::string(text);
  out.resize(static_cast<std::size_t>(bytes));
  return out;
}

bool is_white_space(char32_t c) {
  return c <= 0x10FFFF && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t length = text.size();
  std::size_t i = 0;
  std::size_t word_start = 0;
  bool in_word = false;
  while (i < length) {
    const std::size_t start = i;
    bool space = false;
    if (bytes[i] < 0x80) {
      space = is_ascii_white_space(bytes[i]);
      ++i;
    } else {
      // Long texts are walked in pieces that U8_NEXT's 32-bit offsets can hold.
      const std::size_t piece = std::min<std::size_t>(length - start, 8);
      std::int32_t offset = 0;
      UChar32 c = 0;
      U8_NEXT(bytes + start, offset, static_cast<std::int32_t>(piece), c);
      i = start + static_cast<std::size_t>(offset);
      // A malformed sequence (c < 0) is not white space; it stays inside its word.
      space = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    }
    if (space && in_word) {
      words.push_back(text.substr(word_start, start - word_start));
      in_word = false;
    } else if (!space && !in_word) {
      word_start = start;
      in_word = true;
    }
  }
  if (in_word) words.push_back(text.substr(word_start));
  return words;
}

std::uint32_t count_characters(std::string_view text) {
  std::uint32_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

void WordSearchIndex::Builder::insert_word(WordSearchIndexOrdinal message, std::string_view word) {
  if (word.empty()) return;  // a word without characters never matches a query
  auto found = words_.find(word);
  if (found == words_.end()) found = words_.emplace(std::string(word), std::vector<Posting>{}).first;
  auto& postings = found->second;
  if (!postings.empty() && postings.back().message == message) {
    if (postings.back().count != std::numeric_limits<std::uint32_t>::max()) ++postings.back().count;
  } else {
    postings.push_back({message, 1});
  }
}

void WordSearchIndex::Builder::merge(Builder&& other) {
  if (words_.empty()) {
    words_ = std::move(other.words_);
  } else {
    for (auto& [word, postings] : other.words_) {
      auto& mine = words_[word];
      mine.insert(mine.end(), postings.begin(), postings.end());
    }
  }
  other.words_.clear();
}

WordSearchIndex WordSearchIndex::Builder::build() {
  Entries regular;
  regular.reserve(words_.size());
  for (auto& [word, postings] : words_) regular.emplace_back(word, std::move(postings));
  words_.clear();
  // The lowercase words: each distinct word is lowercased once and its postings go to its lowercase form, so
  // a message's count under a lowercase word is the sum of its counts under every word that lowercases to it.
  std::unordered_map<std::string, std::vector<Builder::Posting>, Hash, std::equal_to<>> lower_words;
  for (const auto& [word, postings] : regular) {
    auto& target = lower_words[to_lowercase(word)];
    target.insert(target.end(), postings.begin(), postings.end());
  }
  Entries lowercase;
  lowercase.reserve(lower_words.size());
  for (auto& [word, postings] : lower_words) lowercase.emplace_back(word, std::move(postings));
  lower_words.clear();

  WordSearchIndex index;
  index.regular_ = pack(std::move(regular));
  index.lowercase_ = pack(std::move(lowercase));
  return index;
}

WordSearchIndex::Table WordSearchIndex::pack(Entries entries) {
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Table table;
  std::size_t bytes = 0;
  std::size_t postings = 0;
  for (const auto& [word, list] : entries) {
    bytes += word.size();
    postings += list.size();
  }
  table.bytes.reserve(bytes);
  table.word_starts.reserve(entries.size() + 1);
  table.char_counts.reserve(entries.size());
  table.posting_starts.reserve(entries.size() + 1);
  table.postings.reserve(postings);
  for (auto& [word, list] : entries) {
    table.word_starts.push_back(table.bytes.size());
    table.bytes += word;
    table.char_counts.push_back(count_characters(word));
    table.posting_starts.push_back(table.postings.size());
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.message < b.message; });
    for (const auto& posting : list) {
      if (table.postings.size() > table.posting_starts.back() && table.postings.back().message == posting.message) {
        const std::uint64_t sum = std::uint64_t{table.postings.back().count} + posting.count;
        table.postings.back().count =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
      } else {
        table.postings.push_back({posting.message, posting.count});
      }
    }
    std::string().swap(word);
    std::vector<Builder::Posting>().swap(list);
  }
  table.word_starts.push_back(table.bytes.size());
  table.posting_starts.push_back(table.postings.size());
  table.postings.shrink_to_fit();
  return table;
}

WordSearchResult WordSearchIndex::search(Words which, std::string_view query) const {
  WordSearchResult result;
  if (query.empty()) return result;
  const Table& words = table(which);
  const float query_chars = static_cast<float>(count_characters(query));

  // A byte search over the packed words: in valid UTF-8 a match of a character sequence can only start at a
  // character boundary, so a byte match that lies inside one word is a character match. Each word counts
  // once, however often it holds the query.
  std::vector<std::uint32_t> matching;
  const char* data = words.bytes.data();
  const std::size_t size = words.bytes.size();
  std::size_t position = 0;
  std::size_t word = 0;
  while (position + query.size() <= size) {
    const void* hit = memmem(data + position, size - position, query.data(), query.size());
    if (hit == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    word = static_cast<std::size_t>(
               std::upper_bound(words.word_starts.begin() + static_cast<std::ptrdiff_t>(word),
                                words.word_starts.end(), at) -
               words.word_starts.begin()) -
           1;
    const std::uint64_t word_end = words.word_starts[word + 1];
    if (at + query.size() <= word_end) {
      matching.push_back(static_cast<std::uint32_t>(word));
      position = word_end;
      ++word;
    } else {
      position = at + 1;  // the match runs into the next word; look again one byte further
    }
  }
  if (matching.empty()) return result;

  // Scores are summed per message in a dense array of the messages that occur in the matching words.
  WordSearchIndexOrdinal highest = 0;
  for (std::uint32_t w : matching) {
    highest = std::max(highest, words.postings[words.posting_starts[w + 1] - 1].message);
  }
  std::vector<float> scores(std::size_t{highest} + 1, 0.0F);
  for (std::uint32_t w : matching) {
    const float r = query_chars / static_cast<float>(words.char_counts[w]);
    const float exponent = r * kScoreExponent;
    const float weight = std::exp(exponent);
    for (auto p = words.posting_starts[w]; p < words.posting_starts[w + 1]; ++p) {
      const Posting& posting = words.postings[p];
      scores[posting.message] += static_cast<float>(posting.count) * weight;
    }
  }
  for (std::size_t m = 0; m < scores.size(); ++m) {
    if (scores[m] > 0.0F) result.push_back({static_cast<WordSearchIndexOrdinal>(m), scores[m]});
  }
  return result;
}

std::vector<std::pair<WordSearchIndexOrdinal, WordSearchIndexCount>> WordSearchIndex::counts_of(
    Words which, std::string_view word) const {
  std::vector<std::pair<WordSearchIndexOrdinal, WordSearchIndexCount>> out;
  const Table& words = table(which);
  std::size_t low = 0;
  std::size_t high = words.char_counts.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const std::string_view at(words.bytes.data() + words.word_starts[middle],
                              words.word_starts[middle + 1] - words.word_starts[middle]);
    if (at < word) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == words.char_counts.size()) return out;
  const std::string_view at(words.bytes.data() + words.word_starts[low],
                            words.word_starts[low + 1] - words.word_starts[low]);
  if (at != word) return out;
  for (auto p = words.posting_starts[low]; p < words.posting_starts[low + 1]; ++p) {
    out.emplace_back(words.postings[p].message, words.postings[p].count);
  }
  return out;
}

std::size_t WordSearchIndex::Table::memory_bytes() const {
  return bytes.capacity() + word_starts.capacity() * sizeof(std::uint64_t) +
         char_counts.capacity() * sizeof(std::uint32_t) + posting_starts.capacity() * sizeof(std::uint64_t) +
         postings.capacity() * sizeof(Posting);
}

std::size_t WordSearchIndex::memory_bytes() const { return regular_.memory_bytes() + lowercase_.memory_bytes(); }

}  // namespace velmor::util
