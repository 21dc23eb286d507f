#include "util/word_search_index.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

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

std::size_t non_ascii_white_space_at(const unsigned char* p, std::size_t n) {
  std::int32_t offset = 0;
  UChar32 c = 0;
  U8_NEXT(p, offset, static_cast<std::int32_t>(std::min<std::size_t>(n, 4)), c);
  // A malformed sequence (c < 0) is not white space.
  return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) ? static_cast<std::size_t>(offset) : 0;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  for_each_word(text, [&](std::string_view word) { words.push_back(word); });
  return words;
}

std::uint32_t count_characters(std::string_view text) {
  std::uint32_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

void WordSearchIndex::run_in_order(std::size_t count, const std::function<void(std::size_t)>& task) {
  for (std::size_t i = 0; i < count; ++i) task(i);
}

namespace {

// A word's hash: its bytes eight at a time, then a final mix (the table uses the high 32 bits for the slot and
// for the check).
std::uint64_t word_hash(std::string_view word) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
  const char* p = word.data();
  std::size_t n = word.size();
  std::uint64_t h = n * kMultiplier;
  while (n >= 8) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, 8);
    h = (h ^ v) * kMultiplier;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  if (n != 0) {
    std::uint64_t v = 0;
    if (n >= 4) {
      // The first and the last four bytes (overlapping when fewer than eight).
      std::uint32_t first = 0;
      std::uint32_t last = 0;
      std::memcpy(&first, p, 4);
      std::memcpy(&last, p + n - 4, 4);
      v = first | (std::uint64_t{last} << 32);
    } else {
      v = static_cast<unsigned char>(p[0]) | (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
          (std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16);
    }
    h = (h ^ v) * kMultiplier;
  }
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ULL;
  h ^= h >> 32;
  return h;
}

}  // namespace

std::uint32_t WordSearchIndex::Builder::word_id(std::string_view word) {
  if ((latest_.size() + 1) * 2 > table_.size()) grow_table();
  const auto hash = static_cast<std::uint32_t>(word_hash(word) >> 32);
  const std::size_t mask = table_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    Slot& slot = table_[at];
    if (slot.id_plus_one == 0) {
      const auto id = static_cast<std::uint32_t>(latest_.size());
      slot = {hash, id + 1};
      if (word_starts_.empty()) word_starts_.push_back(0);  // a builder moved from
      word_bytes_ += word;
      word_starts_.push_back(word_bytes_.size());
      latest_.push_back({UINT64_MAX, 0});
      return id;
    }
    if (slot.hash == hash && this->word(slot.id_plus_one - 1) == word) return slot.id_plus_one - 1;
  }
}

void WordSearchIndex::Builder::grow_table() {
  std::vector<Slot> grown(std::max<std::size_t>(table_.size() * 2, 1024));
  const std::size_t mask = grown.size() - 1;
  for (const Slot& slot : table_) {
    if (slot.id_plus_one == 0) continue;
    std::size_t at = slot.hash & mask;
    while (grown[at].id_plus_one != 0) at = (at + 1) & mask;
    grown[at] = slot;
  }
  table_ = std::move(grown);
}

void WordSearchIndex::Builder::insert_word(WordSearchIndexOrdinal message, std::string_view word) {
  if (word.empty()) return;  // a word without characters never matches a query
  const std::uint32_t id = word_id(word);
  Latest& latest = latest_[id];
  if (latest.entry != UINT64_MAX && latest.message == message) {
    Entry& counted = entry(latest.entry);
    if (counted.count != std::numeric_limits<std::uint32_t>::max()) ++counted.count;
    return;
  }
  if ((entries_ & (kChunkEntries - 1)) == 0) add_chunk();
  if (segments_.empty() || segments_.back().second != message) {
    // A run holds consecutive messages: the runs of the builders of one pass then cover disjoint ranges.
    if (segments_.empty() || message != segments_.back().second + 1) runs_.push_back(segments_.size());
    segments_.emplace_back(entries_, message);
  }
  chunks_.back()[entries_ & (kChunkEntries - 1)] = {id, 1};
  latest = {entries_++, message};
}

void WordSearchIndex::Builder::add_chunk() {
  if (chunks_.size() < kHeapChunks) {
    heap_chunks_.push_back(std::make_unique_for_overwrite<Entry[]>(kChunkEntries));
    chunks_.push_back(heap_chunks_.back().get());
    return;
  }
  const std::size_t in_block = (chunks_.size() - kHeapChunks) % kChunksPerBlock;
  if (in_block == 0) blocks_.emplace_back(kChunksPerBlock * kChunkEntries * sizeof(Entry));
  chunks_.push_back(static_cast<Entry*>(blocks_.back().data()) + in_block * kChunkEntries);
}

void WordSearchIndex::Builder::insert_words(WordSearchIndexOrdinal message, std::string_view text,
                                            std::size_t word_byte_limit) {
  for_each_word(text, [&](std::string_view word) {
    if (word.size() <= word_byte_limit) insert_word(message, word);
  });
}

void WordSearchIndex::Builder::merge(Builder&& other) {
  merged_.push_back(std::move(other));
  other = Builder{};
}

WordSearchIndex WordSearchIndex::Builder::build(const ParallelFor& parallel_for) {
  std::vector<Builder> parts;
  parts.push_back(std::move(*this));
  *this = Builder{};
  return build(std::move(parts), parallel_for);
}

namespace {

// Sorts in pieces on `parallel_for`, then merges the sorted pieces pairwise, the merges of a round in parallel.
template <class T, class Less>
void sort_in_parallel(std::vector<T>& items, Less less, const WordSearchIndex::ParallelFor& parallel_for) {
  constexpr std::size_t kPieces = 16;
  constexpr std::size_t kSmall = 1 << 14;
  if (items.size() < kSmall) {
    std::sort(items.begin(), items.end(), less);
    return;
  }
  std::vector<std::size_t> bounds(kPieces + 1);
  for (std::size_t k = 0; k <= kPieces; ++k) bounds[k] = items.size() * k / kPieces;
  parallel_for(kPieces, [&](std::size_t k) {
    std::sort(items.begin() + static_cast<std::ptrdiff_t>(bounds[k]),
              items.begin() + static_cast<std::ptrdiff_t>(bounds[k + 1]), less);
  });
  for (std::size_t width = 1; width < kPieces; width *= 2) {
    parallel_for(kPieces / (2 * width), [&](std::size_t pair) {
      const std::size_t first = pair * 2 * width;
      const auto begin = items.begin() + static_cast<std::ptrdiff_t>(bounds[first]);
      const auto middle = items.begin() + static_cast<std::ptrdiff_t>(bounds[first + width]);
      const auto end = items.begin() + static_cast<std::ptrdiff_t>(bounds[std::min(first + 2 * width, kPieces)]);
      std::inplace_merge(begin, middle, end, less);
    });
  }
}

// Runs task(begin, end) over [0, count) in blocks of about `block` indexes.
void for_blocks(std::size_t count, std::size_t block, const WordSearchIndex::ParallelFor& parallel_for,
                const std::function<void(std::size_t, std::size_t)>& task) {
  const std::size_t blocks = (count + block - 1) / block;
  parallel_for(blocks, [&](std::size_t b) { task(b * block, std::min(count, (b + 1) * block)); });
}

// The saturating sum of two counts.
std::uint32_t add_counts(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{a} + b, std::numeric_limits<std::uint32_t>::max()));
}

// Sorts postings by message and sums those of the same message in place; the number kept.
template <class Posting>
std::size_t sort_and_sum(Posting* begin, Posting* end) {
  if (!std::is_sorted(begin, end, [](const auto& a, const auto& b) { return a.message < b.message; })) {
    std::sort(begin, end, [](const auto& a, const auto& b) { return a.message < b.message; });
  }
  std::size_t kept = 0;
  for (Posting* p = begin; p != end; ++p) {
    if (kept > 0 && begin[kept - 1].message == p->message) {
      begin[kept - 1].count = add_counts(begin[kept - 1].count, p->count);
    } else {
      begin[kept++] = *p;
    }
  }
  return kept;
}

}  // namespace

WordSearchIndex WordSearchIndex::Builder::build(std::vector<Builder> given, const ParallelFor& parallel_for) {
  // The builders taken over by merge are parts of their own.
  std::vector<Builder> parts;
  for (auto& part : given) {
    std::vector<Builder> nested = std::move(part.merged_);
    parts.push_back(std::move(part));
    for (std::size_t k = 0; k < nested.size(); ++k) {
      for (auto& inner : nested[k].merged_) nested.push_back(std::move(inner));
      nested[k].merged_.clear();
      parts.push_back(std::move(nested[k]));
    }
  }
  given.clear();

  // The distinct words of every part in byte order: a word's place in that order is its id in the index.
  struct Key {
    std::string_view word;
    std::uint32_t part;
    std::uint32_t id;  // in its part
  };
  std::vector<Key> keys;
  std::size_t key_count = 0;
  for (const auto& part : parts) key_count += part.latest_.size();
  keys.reserve(key_count);
  for (std::size_t p = 0; p < parts.size(); ++p) {
    for (std::size_t id = 0; id < parts[p].latest_.size(); ++id) {
      keys.push_back({parts[p].word(static_cast<std::uint32_t>(id)), static_cast<std::uint32_t>(p),
                      static_cast<std::uint32_t>(id)});
    }
  }
  sort_in_parallel(keys, [](const Key& a, const Key& b) { return a.word < b.word; }, parallel_for);

  WordSearchIndex index;
  Table& regular = index.regular_;
  std::vector<std::vector<std::uint32_t>> to_index(parts.size());
  for (std::size_t p = 0; p < parts.size(); ++p) to_index[p].resize(parts[p].latest_.size());
  {
    std::size_t bytes = 0;
    std::size_t words = 0;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (k == 0 || keys[k].word != keys[k - 1].word) {
        bytes += keys[k].word.size();
        ++words;
      }
    }
    regular.bytes.reserve(bytes);
    regular.word_starts.reserve(words + 1);
    regular.char_counts.reserve(words);
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (k == 0 || keys[k].word != keys[k - 1].word) {
        regular.word_starts.push_back(regular.bytes.size());
        regular.bytes += keys[k].word;
        regular.char_counts.push_back(count_characters(keys[k].word));
      }
      to_index[keys[k].part][keys[k].id] = static_cast<std::uint32_t>(regular.char_counts.size() - 1);
    }
    regular.word_starts.push_back(regular.bytes.size());
  }
  keys = {};
  const std::size_t word_count = regular.char_counts.size();
  // The words are in the index's own bytes now.
  for (auto& part : parts) {
    part.table_ = {};
    part.word_bytes_ = {};
    part.word_starts_ = {};
    part.latest_ = {};
  }

  // Postings per word. The runs of every part are placed in the order of their first messages, so that a
  // word's postings come sorted by message when the runs are disjoint (builders of one pass, each message in
  // one of them); a few groups of runs are counted and placed in parallel, each in its own slots of a word.
  struct Run {
    std::uint32_t part;
    std::uint64_t begin;  // its segments
    std::uint64_t end;
    std::uint64_t entries;
    WordSearchIndexOrdinal first;
  };
  std::vector<Run> runs;
  std::uint64_t entry_count = 0;
  // The entries of a part's segment k are [segment_begin(k), segment_begin(k + 1)).
  const auto segment_begin = [](const Builder& part, std::uint64_t k) {
    return k < part.segments_.size() ? part.segments_[k].first : part.entries_;
  };
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const auto& part = parts[p];
    for (std::size_t r = 0; r < part.runs_.size(); ++r) {
      const std::uint64_t begin = part.runs_[r];
      const std::uint64_t end = r + 1 < part.runs_.size() ? part.runs_[r + 1] : part.segments_.size();
      runs.push_back({static_cast<std::uint32_t>(p), begin, end, segment_begin(part, end) - segment_begin(part, begin),
                      part.segments_[begin].second});
    }
    entry_count += part.entries_;
  }
  std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
  // Each group counts per word in an array of its own: at most about a byte per entry for all of them.
  const std::size_t group_count = std::clamp<std::size_t>(
      word_count == 0 ? 1 : static_cast<std::size_t>(entry_count / (4 * word_count)), 1, 16);
  std::vector<std::size_t> group_bounds(group_count + 1, runs.size());
  {
    std::uint64_t seen = 0;
    std::size_t g = 1;
    group_bounds[0] = 0;
    for (std::size_t r = 0; r < runs.size() && g < group_count; ++r) {
      seen += runs[r].entries;
      if (seen * group_count >= entry_count * g) group_bounds[g++] = r + 1;
    }
  }
  // visit(index word, message, entry) for each entry of group g, in the order of the group's runs.
  auto for_each_entry = [&](std::size_t g, const auto& visit) {
    for (std::size_t r = group_bounds[g]; r < group_bounds[g + 1]; ++r) {
      const Run& run = runs[r];
      Builder& part = parts[run.part];
      const auto& ids = to_index[run.part];
      for (std::uint64_t k = run.begin; k < run.end; ++k) {
        const WordSearchIndexOrdinal message = part.segments_[k].second;
        const std::uint64_t end = segment_begin(part, k + 1);
        for (std::uint64_t at = part.segments_[k].first; at < end; ++at) {
          const Entry& e = part.entry(at);
          visit(ids[e.word], message, e);
        }
      }
    }
  };
  std::vector<std::vector<std::uint32_t>> slots(group_count);
  parallel_for(group_count, [&](std::size_t g) {
    slots[g].assign(word_count, 0);
    for_each_entry(g, [&](std::uint32_t w, WordSearchIndexOrdinal, const Entry&) { ++slots[g][w]; });
  });
  std::vector<std::uint64_t> starts(word_count + 1, 0);
  for (std::size_t w = 0; w < word_count; ++w) {
    std::uint64_t total = 0;
    for (auto& counts : slots) {
      const std::uint32_t n = counts[w];
      counts[w] = static_cast<std::uint32_t>(total);  // the group's first slot within the word
      total += n;
    }
    starts[w + 1] = starts[w] + total;
  }
  Postings postings(starts[word_count]);
  parallel_for(group_count, [&](std::size_t g) {
    auto& next = slots[g];
    for_each_entry(g, [&](std::uint32_t w, WordSearchIndexOrdinal message, const Entry& e) {
      postings[starts[w] + next[w]++] = {message, e.count};
    });
    std::vector<std::uint32_t>().swap(next);
  });
  runs = {};
  parts.clear();
  to_index.clear();
  // Blocks of words of about equal postings, for the passes over every word's postings.
  auto for_word_blocks = [&](const std::vector<std::uint64_t>& word_starts, const std::function<void(std::size_t, std::size_t)>& task) {
    const std::size_t words = word_starts.size() - 1;
    const std::uint64_t total = word_starts.back();
    constexpr std::size_t kBlocks = 64;
    std::vector<std::size_t> bounds{0};
    for (std::size_t b = 1; b < kBlocks; ++b) {
      const auto at = static_cast<std::size_t>(
          std::lower_bound(word_starts.begin(), word_starts.end() - 1, total * b / kBlocks) - word_starts.begin());
      if (at > bounds.back()) bounds.push_back(at);
    }
    if (words > bounds.back()) bounds.push_back(words);
    parallel_for(bounds.size() - 1, [&](std::size_t b) { task(bounds[b], bounds[b + 1]); });
  };
  // One posting per message: a message whose words came from two parts is summed.
  std::vector<std::uint64_t> kept(word_count);
  for_word_blocks(starts, [&](std::size_t begin, std::size_t end) {
    for (std::size_t w = begin; w < end; ++w) kept[w] = sort_and_sum(postings.data() + starts[w], postings.data() + starts[w + 1]);
  });
  regular.posting_starts.reserve(word_count + 1);
  std::uint64_t at = 0;
  for (std::size_t w = 0; w < word_count; ++w) {
    regular.posting_starts.push_back(at);
    if (at != starts[w]) std::copy_n(postings.begin() + static_cast<std::ptrdiff_t>(starts[w]), kept[w], postings.begin() + static_cast<std::ptrdiff_t>(at));
    at += kept[w];
  }
  regular.posting_starts.push_back(at);
  std::vector<std::uint64_t>().swap(starts);
  std::vector<std::uint64_t>().swap(kept);
  postings.resize(at);
  if (postings.capacity() != postings.size()) postings.shrink_to_fit();
  regular.postings = std::move(postings);

  // The lowercase words: each distinct word lowercased once; a lowercase word's postings are those of every
  // word that lowercases to it, a message's counts summed.
  std::vector<std::string> lower(word_count);
  for_blocks(word_count, 4096, parallel_for, [&](std::size_t begin, std::size_t end) {
    for (std::size_t w = begin; w < end; ++w) {
      lower[w] = to_lowercase(std::string_view(regular.bytes).substr(regular.word_starts[w], regular.word_starts[w + 1] - regular.word_starts[w]));
    }
  });
  std::vector<std::uint32_t> order(word_count);
  for (std::size_t w = 0; w < word_count; ++w) order[w] = static_cast<std::uint32_t>(w);
  sort_in_parallel(order, [&](std::uint32_t a, std::uint32_t b) { return lower[a] < lower[b] || (lower[a] == lower[b] && a < b); }, parallel_for);
  // Group g holds order[group_starts[g], group_starts[g + 1]).
  std::vector<std::uint64_t> group_starts;
  Table& lowercase = index.lowercase_;
  {
    std::size_t bytes = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (k == 0 || lower[order[k]] != lower[order[k - 1]]) {
        group_starts.push_back(k);
        bytes += lower[order[k]].size();
      }
    }
    group_starts.push_back(order.size());
    const std::size_t groups = group_starts.size() - 1;
    lowercase.bytes.reserve(bytes);
    lowercase.word_starts.reserve(groups + 1);
    lowercase.char_counts.reserve(groups);
    for (std::size_t g = 0; g < groups; ++g) {
      const std::string& word = lower[order[group_starts[g]]];
      lowercase.word_starts.push_back(lowercase.bytes.size());
      lowercase.bytes += word;
      lowercase.char_counts.push_back(count_characters(word));
    }
    lowercase.word_starts.push_back(lowercase.bytes.size());
  }
  std::vector<std::string>().swap(lower);
  lowercase.form_starts.reserve(group_starts.size());
  for (const auto start : group_starts) lowercase.form_starts.push_back(static_cast<std::uint32_t>(start));
  lowercase.forms = std::move(order);
  return index;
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

  // The postings are those of the as-inserted words: a matching word's own, or its forms' for a lowercase word.
  const auto& starts = regular_.posting_starts;
  const auto& postings = regular_.postings;
  // The forms of a lowercase word.
  const auto forms_of = [&](std::uint32_t w) {
    return std::span(words.forms).subspan(words.form_starts[w], words.form_starts[w + 1] - words.form_starts[w]);
  };
  // Scores are summed per message in a dense array of the messages that occur in the matching words.
  WordSearchIndexOrdinal highest = 0;
  for (std::uint32_t w : matching) {
    if (which == Words::Regular) {
      highest = std::max(highest, postings[starts[w + 1] - 1].message);
    } else {
      for (const auto form : forms_of(w)) highest = std::max(highest, postings[starts[form + 1] - 1].message);
    }
  }
  std::vector<float> scores(std::size_t{highest} + 1, 0.0F);
  // A lowercase word of several forms: its count per message summed first, then scored once per message.
  std::vector<std::uint32_t> counts;
  std::vector<WordSearchIndexOrdinal> counted;
  for (std::uint32_t w : matching) {
    const float r = query_chars / static_cast<float>(words.char_counts[w]);
    const float exponent = r * kScoreExponent;
    const float weight = std::exp(exponent);
    const auto score = [&](std::uint32_t form) {
      for (auto p = starts[form]; p < starts[form + 1]; ++p) {
        scores[postings[p].message] += static_cast<float>(postings[p].count) * weight;
      }
    };
    if (which == Words::Regular) {
      score(w);
      continue;
    }
    const auto forms = forms_of(w);
    if (forms.size() == 1) {
      score(forms[0]);
      continue;
    }
    if (counts.empty()) counts.assign(scores.size(), 0);
    for (const auto form : forms) {
      for (auto p = starts[form]; p < starts[form + 1]; ++p) {
        const auto message = postings[p].message;
        if (counts[message] == 0) counted.push_back(message);
        counts[message] = add_counts(counts[message], postings[p].count);
      }
    }
    for (const auto message : counted) {
      scores[message] += static_cast<float>(counts[message]) * weight;
      counts[message] = 0;
    }
    counted.clear();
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
  const auto& starts = regular_.posting_starts;
  std::vector<Posting> postings;
  if (which == Words::Regular) {
    postings.assign(regular_.postings.begin() + static_cast<std::ptrdiff_t>(starts[low]),
                    regular_.postings.begin() + static_cast<std::ptrdiff_t>(starts[low + 1]));
  } else {
    for (auto k = words.form_starts[low]; k < words.form_starts[low + 1]; ++k) {
      const auto form = words.forms[k];
      postings.insert(postings.end(), regular_.postings.begin() + static_cast<std::ptrdiff_t>(starts[form]),
                      regular_.postings.begin() + static_cast<std::ptrdiff_t>(starts[form + 1]));
    }
    postings.resize(sort_and_sum(postings.data(), postings.data() + postings.size()));
  }
  for (const auto& posting : postings) out.emplace_back(posting.message, posting.count);
  return out;
}

std::size_t WordSearchIndex::Table::memory_bytes() const {
  return bytes.capacity() + word_starts.capacity() * sizeof(std::uint64_t) +
         char_counts.capacity() * sizeof(std::uint32_t) + posting_starts.capacity() * sizeof(std::uint64_t) +
         postings.capacity() * sizeof(Posting) + (form_starts.capacity() + forms.capacity()) * sizeof(std::uint32_t);
}

std::size_t WordSearchIndex::memory_bytes() const { return regular_.memory_bytes() + lowercase_.memory_bytes(); }

}  // namespace velmor::util
