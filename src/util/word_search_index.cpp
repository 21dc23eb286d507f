#include "util/word_search_index.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <stdexcept>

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

// The key of a word of up to seven bytes: its bytes (by overlapping loads) and its length in the top byte.
std::uint64_t short_word_key(const char* p, std::size_t n) {
  std::uint64_t v = 0;
  if (n >= 4) {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + n - 4, 4);
    v = first | (std::uint64_t{last} << (8 * (n - 4)));
  } else if (n > 0) {
    v = static_cast<unsigned char>(p[0]) | (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << (8 * (n / 2))) |
        (std::uint64_t{static_cast<unsigned char>(p[n - 1])} << (8 * (n - 1)));
  }
  return v | (std::uint64_t{n} << 56);
}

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
    h = (h ^ short_word_key(p, n)) * kMultiplier;
  }
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ULL;
  h ^= h >> 32;
  return h;
}

}  // namespace

namespace {

// LEB128: seven bits per byte, the lowest first, the high bit set on every byte but the last.
std::size_t put_varint(std::uint8_t* out, std::uint64_t value) {
  std::size_t n = 0;
  while (value >= 0x80) {
    out[n++] = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  out[n++] = static_cast<std::uint8_t>(value);
  return n;
}

std::uint64_t get_varint(const std::uint8_t*& p) {
  std::uint64_t value = 0;
  for (unsigned shift = 0;; shift += 7) {
    const std::uint8_t byte = *p++;
    value |= std::uint64_t{byte & 0x7Fu} << shift;
    if (byte < 0x80) return value;
  }
}

// The bytes of one posting: v (the message whole, or its distance from `base`), then the count unless it is 1.
std::size_t put_posting(std::uint8_t* out, bool whole, WordSearchIndexOrdinal message, WordSearchIndexOrdinal base,
                        std::uint32_t count) {
  std::uint64_t v = whole ? (std::uint64_t{message} << 2) | 2 : std::uint64_t{message - base} << 2;
  if (count != 1) v |= 1;
  std::size_t n = put_varint(out, v);
  if (count != 1) n += put_varint(out + n, count);
  return n;
}
constexpr std::size_t kMaxPostingBytes = 10 + 5;

// One posting as read back: its message, its count, and whether its message was written whole.
struct ReadPosting {
  WordSearchIndexOrdinal message;
  std::uint32_t count;
  bool whole;
};
// Reads the posting put_posting wrote, taking LEB128 numbers from `varint`; `before` is the message of the
// posting before it.
template <class Varint>
ReadPosting read_posting(Varint&& varint, WordSearchIndexOrdinal before) {
  const std::uint64_t v = varint();
  const bool whole = (v & 2) != 0;
  const auto message = whole ? static_cast<WordSearchIndexOrdinal>(v >> 2)
                             : static_cast<WordSearchIndexOrdinal>(before + (v >> 2));
  const auto count = (v & 1) != 0 ? static_cast<std::uint32_t>(varint()) : std::uint32_t{1};
  return {message, count, whole};
}

// Whether two words of eight bytes or more are equal; most are 16 bytes at most, compared by two overlapping
// loads each without a call.
bool same_long_words(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n >= 8 && n <= 16) {
    std::uint64_t p1 = 0, p2 = 0, q1 = 0, q2 = 0;
    std::memcpy(&p1, p, 8);
    std::memcpy(&p2, p + n - 8, 8);
    std::memcpy(&q1, q, 8);
    std::memcpy(&q2, q + n - 8, 8);
    return ((p1 ^ q1) | (p2 ^ q2)) == 0;
  }
  return std::memcmp(p, q, n) == 0;
}

}  // namespace

[[gnu::always_inline]] inline WordSearchIndex::Builder::WordKey WordSearchIndex::Builder::word_key(
    std::string_view word, const char* readable_end) {
  const std::size_t n = word.size();
  if (n >= 8) {
    std::uint64_t key = 0;
    std::memcpy(&key, word.data(), 8);
    return {key, static_cast<std::uint32_t>(word_hash(word) >> 32)};
  }
  std::uint64_t key = 0;
  if (readable_end - word.data() >= 8) {
    // One load of eight bytes, those past the word cleared: the same key short_word_key makes.
    std::memcpy(&key, word.data(), 8);
    key = (key & ((std::uint64_t{1} << (8 * n)) - 1)) | (std::uint64_t{n} << 56);
  } else {
    key = short_word_key(word.data(), n);
  }
  std::uint64_t h = key * 0x9E3779B97F4A7C15ULL;
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ULL;
  return {key, static_cast<std::uint32_t>(h >> 32)};
}

[[gnu::always_inline]] inline std::uint32_t WordSearchIndex::Builder::word_id(std::string_view word,
                                                                              WordKey word_key) {
  // Most words are short ones found in their first slot: the key is the word itself.
  if (word.size() < 8 && !table_.empty()) {
    const Slot& slot = table_[word_key.hash & (table_.size() - 1)];
    if (slot.key == word_key.key && slot.hash == word_key.hash && (slot.id_plus_one & kLongWord) == 0 &&
        slot.id_plus_one != 0) {
      return slot.id_plus_one - 1;
    }
  }
  return find_or_add_word(word, word_key);
}

std::uint32_t WordSearchIndex::Builder::find_or_add_word(std::string_view word, WordKey word_key) {
  if ((states_.size() + 1) * 2 > table_.size()) grow_table();
  const bool long_word = word.size() >= 8;
  const std::uint64_t key = word_key.key;
  const std::uint32_t hash = word_key.hash;
  const std::uint32_t kind = long_word ? kLongWord : 0;
  const std::size_t mask = table_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    Slot& slot = table_[at];
    if (slot.id_plus_one == 0) {
      if (states_.size() + 1 >= kLongWord) throw std::length_error("word index: too many distinct words for one builder");
      const auto id = static_cast<std::uint32_t>(states_.size());
      slot = {key, hash, (id + 1) | kind};
      if (word_starts_.empty()) word_starts_.push_back(0);  // a builder moved from
      word_bytes_ += word;
      word_starts_.push_back(word_bytes_.size());
      states_.push_back({kNoSlice, 0, 0, 0, 0, 0, 0, 0, nullptr});
      return id;
    }
    if (slot.key != key || slot.hash != hash || (slot.id_plus_one & kLongWord) != kind) continue;
    const std::uint32_t id = (slot.id_plus_one & ~kLongWord) - 1;
    if (!long_word) return id;
    const std::uint64_t start = word_starts_[id];
    if (same_long_words(std::string_view(word_bytes_.data() + start, word_starts_[id + 1] - start), word)) return id;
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

[[gnu::always_inline]] inline bool WordSearchIndex::Builder::write_short_posting(WordState& state) {
  if (state.starts_piece != 0 || state.count != 1 || state.pending - state.base >= 32 || state.left == 0) return false;
  *state.write++ = static_cast<std::uint8_t>((state.pending - state.base) << 2);
  --state.left;
  state.base = state.pending;
  return true;
}

[[gnu::always_inline]] inline void WordSearchIndex::Builder::count_word(WordSearchIndexOrdinal message,
                                                                        std::string_view word,
                                                                        const char* readable_end) {
  if (word.empty()) return;  // a word without characters never matches a query
  if (!has_message_ || message != message_) {
    if (!has_message_ || message_ == UINT32_MAX || message != message_ + 1) ++run_;
    message_ = message;
    has_message_ = true;
  }
  WordState& state = states_[word_id(word, word_key(word, readable_end))];
  if (state.count != 0 && state.pending == message) {
    if (state.count != std::numeric_limits<std::uint32_t>::max()) ++state.count;
    return;
  }
  if (state.count != 0) {
    if (!write_short_posting(state)) write_pending(state);
    state.starts_piece = state.run != run_ || message <= state.pending ? 1 : 0;
  } else {
    state.starts_piece = 1;
  }
  state.pending = message;
  state.count = 1;
  state.run = run_;
}

void WordSearchIndex::Builder::insert_word(WordSearchIndexOrdinal message, std::string_view word) {
  count_word(message, word, word.data() + word.size());
}

void WordSearchIndex::Builder::write_pending(WordState& state) {
  if (write_short_posting(state)) return;
  const bool whole = state.starts_piece != 0;
  if (state.left >= kMaxPostingBytes) {
    const std::size_t n = put_posting(state.write, whole, state.pending, state.base, state.count);
    state.write += n;
    state.left = static_cast<std::uint16_t>(state.left - n);
  } else {
    std::array<std::uint8_t, kMaxPostingBytes> bytes{};
    append(state, bytes.data(), put_posting(bytes.data(), whole, state.pending, state.base, state.count));
  }
  state.base = state.pending;
}

std::uint64_t WordSearchIndex::Builder::allocate_slice(std::size_t bytes) {
  const std::uint64_t capacity = std::uint64_t{pages_.size()} << kPageShift;
  if (pool_end_ + bytes > capacity) {
    // The rest of the last page stays unused: a slice never crosses a page.
    if ((capacity >> kUnitShift) >= kNoSlice) throw std::length_error("word index: too many postings for one builder");
    pool_end_ = capacity;
    if (pages_.size() < kHeapPages) {
      heap_pages_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kPageBytes));
      pages_.push_back(heap_pages_.back().get());
    } else {
      const std::size_t in_block = (pages_.size() - kHeapPages) % kPagesPerBlock;
      if (in_block == 0) blocks_.emplace_back(kPagesPerBlock * kPageBytes);
      pages_.push_back(static_cast<std::uint8_t*>(blocks_.back().data()) + in_block * kPageBytes);
    }
  }
  const std::uint64_t slice = pool_end_;
  pool_end_ += bytes;
  return slice;
}

void WordSearchIndex::Builder::append(WordState& state, const std::uint8_t* bytes, std::size_t count) {
  if (state.head == kNoSlice) {
    const std::uint64_t first = allocate_slice(kSliceBytes[0]);
    state.head = static_cast<std::uint32_t>(first >> kUnitShift);
    state.write = at(first);
    state.left = static_cast<std::uint16_t>(kSliceBytes[0] - kLinkBytes);
    state.level = 0;
  }
  while (count > 0) {
    if (state.left == 0) {
      // The slice is full: its last four bytes link the next, larger one.
      const auto level = static_cast<std::uint8_t>(std::min<std::size_t>(state.level + 1, kSliceBytes.size() - 1));
      const std::uint64_t next = allocate_slice(kSliceBytes[level]);
      const auto link = static_cast<std::uint32_t>(next >> kUnitShift);
      std::memcpy(state.write, &link, kLinkBytes);
      state.write = at(next);
      state.left = static_cast<std::uint16_t>(kSliceBytes[level] - kLinkBytes);
      state.level = level;
    }
    const std::size_t n = std::min<std::size_t>(count, state.left);
    std::memcpy(state.write, bytes, n);
    state.write += n;
    state.left = static_cast<std::uint16_t>(state.left - n);
    bytes += n;
    count -= n;
  }
}

std::uint64_t WordSearchIndex::Builder::stream_bytes(const WordState& state) const {
  if (state.head == kNoSlice) return 0;
  const auto data_bytes = [](std::size_t level) -> std::uint64_t { return kSliceBytes[level] - kLinkBytes; };
  // Below the last size class the slices so far are one of each size, all full but the current one.
  if (state.level + 1u < kSliceBytes.size()) {
    std::uint64_t full = 0;
    for (std::size_t level = 0; level < state.level; ++level) full += data_bytes(level);
    return full + data_bytes(state.level) - state.left;
  }
  // Else the chain is followed to the slice being written.
  std::uint64_t total = 0;
  std::uint64_t slice = std::uint64_t{state.head} << kUnitShift;
  for (std::size_t level = 0;; level = std::min(level + 1, kSliceBytes.size() - 1)) {
    const std::uint8_t* const start = at(slice);
    if (level == kSliceBytes.size() - 1 && state.write >= start && state.write <= start + data_bytes(level)) {
      return total + static_cast<std::uint64_t>(state.write - start);
    }
    total += data_bytes(level);
    std::uint32_t link = 0;
    std::memcpy(&link, start + data_bytes(level), kLinkBytes);
    slice = std::uint64_t{link} << kUnitShift;
  }
}

// Reads a word's stream of one builder, following the links from slice to slice.
class WordSearchIndex::Builder::StreamReader {
 public:
  StreamReader(const Builder& builder, const WordState& state) : builder_(&builder), end_(state.write) {
    if (state.head == kNoSlice) return;
    byte_ = builder.at(std::uint64_t{state.head} << kUnitShift);
    left_ = kSliceBytes[0] - kLinkBytes;
  }
  bool done() const { return byte_ == end_; }
  // Bytes read so far.
  std::uint64_t consumed() const { return consumed_; }
  std::uint8_t next() {
    if (left_ == 0) next_slice();
    --left_;
    ++consumed_;
    return *byte_++;
  }
  std::uint64_t varint() {
    std::uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
      const std::uint8_t byte = next();
      value |= std::uint64_t{byte & 0x7Fu} << shift;
      if (byte < 0x80) return value;
    }
  }
  // Copies the next `count` bytes to `out`.
  void copy(std::uint8_t* out, std::uint64_t count) {
    while (count > 0) {
      if (left_ == 0) next_slice();
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, left_));
      std::memcpy(out, byte_, n);
      out += n;
      byte_ += n;
      left_ -= n;
      consumed_ += n;
      count -= n;
    }
  }

 private:
  void next_slice() {
    std::uint32_t link = 0;
    std::memcpy(&link, byte_, kLinkBytes);
    byte_ = builder_->at(std::uint64_t{link} << kUnitShift);
    level_ = std::min<std::size_t>(level_ + 1, kSliceBytes.size() - 1);
    left_ = kSliceBytes[level_] - kLinkBytes;
  }

  const Builder* builder_;
  const std::uint8_t* end_;
  const std::uint8_t* byte_ = nullptr;
  std::size_t left_ = 0;
  std::size_t level_ = 0;
  std::uint64_t consumed_ = 0;
};

void WordSearchIndex::Builder::insert_words(WordSearchIndexOrdinal message, std::string_view text,
                                            std::size_t word_byte_limit) {
  const char* const end = text.data() + text.size();
  for_each_word(text, [&](std::string_view word) {
    if (word.size() <= word_byte_limit) count_word(message, word, end);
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

  // Every part's latest postings join their streams.
  parallel_for(parts.size(), [&](std::size_t p) {
    for (auto& state : parts[p].states_) {
      if (state.count != 0) parts[p].write_pending(state);
    }
  });

  // The distinct words of every part in byte order: a word's place in that order is its id in the index.
  struct Key {
    std::string_view word;
    std::uint32_t part;
    std::uint32_t id;  // in its part
  };
  std::vector<Key> keys;
  std::size_t key_count = 0;
  for (const auto& part : parts) key_count += part.states_.size();
  keys.reserve(key_count);
  for (std::size_t p = 0; p < parts.size(); ++p) {
    for (std::size_t id = 0; id < parts[p].states_.size(); ++id) {
      keys.push_back({parts[p].word(static_cast<std::uint32_t>(id)), static_cast<std::uint32_t>(p),
                      static_cast<std::uint32_t>(id)});
    }
  }
  sort_in_parallel(keys, [](const Key& a, const Key& b) { return a.word < b.word; }, parallel_for);

  WordSearchIndex index;
  Table& regular = index.regular_;
  // The streams of each index word: sources[source_starts[w], source_starts[w + 1]) as (part, id in the part).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sources;
  std::vector<std::size_t> source_starts;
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
    source_starts.reserve(words + 1);
    sources.reserve(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (k == 0 || keys[k].word != keys[k - 1].word) {
        regular.word_starts.push_back(regular.bytes.size());
        regular.bytes += keys[k].word;
        regular.char_counts.push_back(count_characters(keys[k].word));
        source_starts.push_back(sources.size());
      }
      sources.emplace_back(keys[k].part, keys[k].id);
    }
    regular.word_starts.push_back(regular.bytes.size());
    source_starts.push_back(sources.size());
  }
  keys = {};
  const std::size_t word_count = regular.char_counts.size();
  // The words are in the index's own bytes now.
  for (auto& part : parts) {
    part.table_ = {};
    part.word_bytes_ = {};
    part.word_starts_ = {};
  }

  // Each word's postings, in blocks of words on the pool. A word's streams come in pieces, each sorted by
  // message and starting with a posting written whole. Placed in the order of their first messages the pieces
  // are sorted as a whole when no two overlap, as for builders of one pass, whose runs are disjoint: each
  // piece's first posting is then written again, after the piece before it, and the rest of its bytes copied
  // as they are. Otherwise (a message inserted into two builders, or in two runs of one) the postings are
  // sorted and a message's counts summed.
  //
  // A word's packed postings never take more bytes than its streams: a piece's first posting written again
  // counts from the piece before (no more bytes than written whole), and summed postings take no more than
  // their parts. So each block of words writes straight into the index's postings, at a place with room for
  // its streams' bytes; the gaps left are closed afterwards, block by block in order.
  constexpr std::size_t kWordBlocks = 256;
  const std::size_t block_count = std::min(word_count, kWordBlocks);
  std::vector<std::uint64_t> block_starts(block_count + 1, 0);
  parallel_for(block_count, [&](std::size_t b) {
    std::uint64_t bytes = 0;
    for (std::size_t w = word_count * b / block_count; w < word_count * (b + 1) / block_count; ++w) {
      for (std::size_t s = source_starts[w]; s < source_starts[w + 1]; ++s) {
        const Builder& part = parts[sources[s].first];
        bytes += part.stream_bytes(part.states_[sources[s].second]);
      }
    }
    block_starts[b + 1] = bytes;
  });
  for (std::size_t b = 0; b < block_count; ++b) block_starts[b + 1] += block_starts[b];
  // Left uninitialised: each byte is written once, by its block, on the pool.
  regular.postings.resize(block_starts[block_count]);
  std::vector<std::uint64_t> block_bytes(block_count, 0);
  std::vector<std::uint64_t> word_bytes(word_count);
  regular.last_messages.resize(word_count);
  parallel_for(block_count, [&](std::size_t b) {
    const std::size_t begin = word_count * b / block_count;
    const std::size_t end = word_count * (b + 1) / block_count;
    std::uint8_t* const first = regular.postings.data() + block_starts[b];
    std::uint8_t* const limit = regular.postings.data() + block_starts[b + 1];
    std::uint8_t* out = first;
    // Room for `count` more bytes of the block; its bound holding is what the packing relies on.
    const auto room = [&](std::uint64_t count) {
      if (count > static_cast<std::uint64_t>(limit - out)) {
        throw std::logic_error("word index: postings outgrew their streams");
      }
    };
    struct Piece {
      WordSearchIndexOrdinal first;
      WordSearchIndexOrdinal last;
      std::uint32_t first_count;
      StreamReader rest;  // at the bytes after the first posting
      std::uint64_t rest_bytes;
    };
    std::vector<Piece> pieces;
    std::vector<Posting> postings;
    for (std::size_t w = begin; w < end; ++w) {
      pieces.clear();
      for (std::size_t s = source_starts[w]; s < source_starts[w + 1]; ++s) {
        const Builder& part = parts[sources[s].first];
        StreamReader reader(part, part.states_[sources[s].second]);
        const std::size_t first_piece = pieces.size();
        while (!reader.done()) {
          const std::uint64_t before = reader.consumed();
          // A stream's first posting is always written whole.
          const auto posting = read_posting([&] { return reader.varint(); },
                                            pieces.size() > first_piece ? pieces.back().last : 0);
          if (posting.whole) {
            if (pieces.size() > first_piece) pieces.back().rest_bytes = before - pieces.back().rest_bytes;
            // rest_bytes holds where the rest begins until the piece's end is known.
            pieces.push_back({posting.message, posting.message, posting.count, reader, reader.consumed()});
          } else {
            pieces.back().last = posting.message;
          }
        }
        if (pieces.size() > first_piece) pieces.back().rest_bytes = reader.consumed() - pieces.back().rest_bytes;
      }
      std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& c) { return a.first < c.first; });
      bool disjoint = true;
      for (std::size_t k = 1; k < pieces.size() && disjoint; ++k) disjoint = pieces[k - 1].last < pieces[k].first;
      const std::uint8_t* const before = out;
      std::array<std::uint8_t, kMaxPostingBytes> encoded{};
      if (disjoint) {
        WordSearchIndexOrdinal previous = 0;
        for (std::size_t k = 0; k < pieces.size(); ++k) {
          Piece& piece = pieces[k];
          const std::size_t n = put_posting(encoded.data(), k == 0, piece.first, previous, piece.first_count);
          room(n + piece.rest_bytes);
          std::memcpy(out, encoded.data(), n);
          piece.rest.copy(out + n, piece.rest_bytes);
          out += n + piece.rest_bytes;
          previous = piece.last;
        }
        regular.last_messages[w] = previous;
      } else {
        postings.clear();
        for (std::size_t s = source_starts[w]; s < source_starts[w + 1]; ++s) {
          const Builder& part = parts[sources[s].first];
          StreamReader reader(part, part.states_[sources[s].second]);
          WordSearchIndexOrdinal message = 0;
          while (!reader.done()) {
            const auto posting = read_posting([&] { return reader.varint(); }, message);
            message = posting.message;
            postings.push_back({posting.message, posting.count});
          }
        }
        postings.resize(sort_and_sum(postings.data(), postings.data() + postings.size()));
        WordSearchIndexOrdinal previous = 0;
        for (std::size_t k = 0; k < postings.size(); ++k) {
          const std::size_t n = put_posting(encoded.data(), k == 0, postings[k].message, previous, postings[k].count);
          room(n);
          std::memcpy(out, encoded.data(), n);
          out += n;
          previous = postings[k].message;
        }
        regular.last_messages[w] = previous;
      }
      word_bytes[w] = static_cast<std::uint64_t>(out - before);
    }
    block_bytes[b] = static_cast<std::uint64_t>(out - first);
  });
  parts.clear();
  sources = {};
  source_starts = {};
  regular.posting_starts.reserve(word_count + 1);
  std::uint64_t at = 0;
  for (std::size_t w = 0; w < word_count; ++w) {
    regular.posting_starts.push_back(at);
    at += word_bytes[w];
  }
  regular.posting_starts.push_back(at);
  std::vector<std::uint64_t>().swap(word_bytes);
  // The gaps closed: each block's postings moved down to follow the block before.
  std::uint64_t packed = 0;
  for (std::size_t b = 0; b < block_count; ++b) {
    if (packed != block_starts[b] && block_bytes[b] != 0) {
      std::memmove(regular.postings.data() + packed, regular.postings.data() + block_starts[b], block_bytes[b]);
    }
    packed += block_bytes[b];
  }
  regular.postings.resize(packed);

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

template <class Visit>
void WordSearchIndex::for_each_posting(std::uint32_t word, Visit&& visit) const {
  const std::uint8_t* p = regular_.postings.data() + regular_.posting_starts[word];
  const std::uint8_t* const end = regular_.postings.data() + regular_.posting_starts[word + 1];
  WordSearchIndexOrdinal message = 0;
  while (p != end) {
    const auto posting = read_posting([&] { return get_varint(p); }, message);
    message = posting.message;
    visit(message, posting.count);
  }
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
  // The forms of a lowercase word.
  const auto forms_of = [&](std::uint32_t w) {
    return std::span(words.forms).subspan(words.form_starts[w], words.form_starts[w + 1] - words.form_starts[w]);
  };
  // Scores are summed per message in a dense array of the messages that occur in the matching words.
  WordSearchIndexOrdinal highest = 0;
  for (std::uint32_t w : matching) {
    if (which == Words::Regular) {
      highest = std::max(highest, regular_.last_messages[w]);
    } else {
      for (const auto form : forms_of(w)) highest = std::max(highest, regular_.last_messages[form]);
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
      for_each_posting(form, [&](WordSearchIndexOrdinal message, std::uint32_t count) {
        scores[message] += static_cast<float>(count) * weight;
      });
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
      for_each_posting(form, [&](WordSearchIndexOrdinal message, std::uint32_t count) {
        if (counts[message] == 0) counted.push_back(message);
        counts[message] = add_counts(counts[message], count);
      });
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
  std::vector<Posting> postings;
  const auto take = [&](WordSearchIndexOrdinal message, std::uint32_t count) { postings.push_back({message, count}); };
  if (which == Words::Regular) {
    for_each_posting(static_cast<std::uint32_t>(low), take);
  } else {
    for (auto k = words.form_starts[low]; k < words.form_starts[low + 1]; ++k) for_each_posting(words.forms[k], take);
    postings.resize(sort_and_sum(postings.data(), postings.data() + postings.size()));
  }
  for (const auto& posting : postings) out.emplace_back(posting.message, posting.count);
  return out;
}

std::size_t WordSearchIndex::Table::memory_bytes() const {
  return bytes.capacity() + word_starts.capacity() * sizeof(std::uint64_t) +
         char_counts.capacity() * sizeof(std::uint32_t) + posting_starts.capacity() * sizeof(std::uint64_t) +
         postings.capacity() + last_messages.capacity() * sizeof(WordSearchIndexOrdinal) +
         (form_starts.capacity() + forms.capacity()) * sizeof(std::uint32_t);
}

std::size_t WordSearchIndex::memory_bytes() const { return regular_.memory_bytes() + lowercase_.memory_bytes(); }

}  // namespace velmor::util
