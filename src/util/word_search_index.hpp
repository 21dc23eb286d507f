// The word index of one searchable message field of one PST: which messages hold a word that contains a
// given text, and how strongly. Messages are named by a 32-bit ordinal that the owner of the index hands out
// (the search engine: the position of the message in its PST's list).
//
// An index is filled through a Builder (insertions, and merging of builders filled by other threads), then
// packed once into an immutable WordSearchIndex that any number of threads may search at once. The packed
// form keeps the distinct words as one UTF-8 byte run with their character counts, and per word a sorted run
// of (ordinal, count) postings, delta-coded in a few bytes each. The lowercase words are derived from the
// as-inserted words when packing; a lowercase word keeps no postings of its own but the as-inserted words that
// lowercase to it (its forms), whose counts a search adds up per message.
//
// Text rules, always those of the Unicode root locale and never of the process locale: the lowercase form is
// the full lowercase mapping with the final-sigma rule; words are separated by White_Space characters.
#pragma once

#include <array>
#include <bit>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/memory.hpp"

namespace velmor::util {

using WordSearchIndexOrdinal = std::uint32_t;
using WordSearchIndexCount = std::uint64_t;
using WordSearchIndexScore = float;

// One message's score for one query: (ordinal, score), sorted by ordinal, every score positive.
struct WordSearchHit {
  WordSearchIndexOrdinal ordinal = 0;
  WordSearchIndexScore score = 0.0F;
  bool operator==(const WordSearchHit&) const = default;
};
using WordSearchResult = std::vector<WordSearchHit>;

// The full lowercase form of a UTF-8 text (root locale, final sigma at the end of a word). In a text that
// is not plain ASCII, a malformed UTF-8 sequence becomes U+FFFD.
std::string to_lowercase(std::string_view text);
// Whether a code point has the White_Space property.
bool is_white_space(char32_t c);
// The words of a text: the pieces between runs of White_Space characters, empty pieces dropped. A malformed
// UTF-8 sequence stays inside its word.
std::vector<std::string_view> split_words(std::string_view text);
// The bytes of the White_Space character that starts at p (n bytes there, p[0] at least 0x80), 0 if none.
std::size_t non_ascii_white_space_at(const unsigned char* p, std::size_t n);
// Calls visit(word) for each word of the text, as split_words gives them, in order.
template <class Visit>
void for_each_word(std::string_view text, Visit&& visit) {
  // Bytes by what they can start: 0 a word byte, 1 ASCII white space, 2 a lead byte of a non-ASCII White_Space
  // character (U+0085 and U+00A0 start with C2, U+1680 with E1, U+2000 to U+205F with E2, U+3000 with E3).
  // Every other byte from 0x80 up, a continuation byte included, belongs to its word: no White_Space
  // character starts there, and a malformed sequence stays inside its word.
  static constexpr auto kByteKind = [] {
    std::array<std::uint8_t, 256> kinds{};
    for (int c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20}) kinds[static_cast<std::size_t>(c)] = 1;
    for (int c : {0xC2, 0xE1, 0xE2, 0xE3}) kinds[static_cast<std::size_t>(c)] = 2;
    return kinds;
  }();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t length = text.size();
  // The bytes of the white space character at i, 0 when a word byte is there.
  const auto space_at = [&](std::size_t i) -> std::size_t {
    const std::uint8_t kind = kByteKind[bytes[i]];
    if (kind == 0) return 0;
    return kind == 1 ? 1 : non_ascii_white_space_at(bytes + i, length - i);
  };
  std::size_t i = 0;
  while (i < length) {
    const std::size_t space = space_at(i);
    if (space != 0) {
      i += space;
      continue;
    }
    const std::size_t start = i;
    ++i;
    // Eight bytes at a time: the first byte below 0x21 or from 0x80 up may be white space, every other byte
    // is a word byte; a candidate that is not white space is stepped over.
    while (i + 8 <= length) {
      std::uint64_t x = 0;
      std::memcpy(&x, bytes + i, 8);
      constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
      constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
      // Bytes below 0x21 (exact up to the first one) and bytes from 0x80 up.
      const std::uint64_t candidates = (((x - kOnes * 0x21) & ~x) | x) & kHighs;
      if (candidates == 0) {
        i += 8;
        continue;
      }
      i += static_cast<std::size_t>(std::countr_zero(candidates)) / 8;
      if (space_at(i) != 0) break;
      ++i;
    }
    while (i < length && space_at(i) == 0) ++i;
    visit(text.substr(start, i - start));
  }
}
// The number of characters of a UTF-8 text (bytes that start a sequence).
std::uint32_t count_characters(std::string_view text);

class WordSearchIndex {
 public:
  enum class Words : std::uint8_t { Regular, Lowercase };

  // Runs task(i) for every i below `count`, in any order and on any threads, and returns when all are done.
  using ParallelFor = std::function<void(std::size_t count, const std::function<void(std::size_t)>& task)>;
  // The ParallelFor that runs every task on the calling thread, in order.
  static void run_in_order(std::size_t count, const std::function<void(std::size_t)>& task);

  class Builder {
   public:
    Builder() = default;
    Builder(Builder&&) noexcept = default;
    Builder& operator=(Builder&&) noexcept = default;
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;
    // Counts the word once more for the message.
    void insert_word(WordSearchIndexOrdinal message, std::string_view word);
    // Counts each word of the text (for_each_word) once more for the message, but those longer than
    // `word_byte_limit` bytes.
    void insert_words(WordSearchIndexOrdinal message, std::string_view text,
                      std::size_t word_byte_limit = static_cast<std::size_t>(-1));
    // Takes over every insertion of another builder (kept apart until the index is packed).
    void merge(Builder&& other);
    // Packs the insertions into the immutable index; the builder is left empty.
    WordSearchIndex build(const ParallelFor& parallel_for = run_in_order);
    // Packs the insertions of every part into one index, the pieces of each part freed as they are taken.
    static WordSearchIndex build(std::vector<Builder> parts, const ParallelFor& parallel_for = run_in_order);

   private:
    // A slot of the word table (open addressing, linear probing): the word's key (a word of up to seven bytes
    // itself with its length in the top byte, so that equal keys are equal words; a longer word's first eight
    // bytes), the high 32 bits of its hash, and its id + 1 (0: an empty slot) with kLongWord set for a word of
    // eight bytes or more.
    struct Slot {
      std::uint64_t key = 0;
      std::uint32_t hash = 0;
      std::uint32_t id_plus_one = 0;
    };
    static constexpr std::uint32_t kLongWord = std::uint32_t{1} << 31;
    // A word's postings so far: those written to its stream in the pool, and the latest one, still being
    // counted. A stream is a chain of slices, each a little larger than the one before, linked by the pool
    // unit of the next slice in its last four bytes. A posting is written as packed postings are (see
    // Table), but its message only counts from the posting before it when both lie in one run of this
    // builder, the later after the earlier: otherwise it starts a piece, its message written whole.
    struct WordState {
      std::uint32_t head;      // the first slice, in pool units (kNoSlice: none yet)
      std::uint32_t base;      // the message of the posting written last
      std::uint32_t pending;   // the message of the latest posting
      std::uint32_t count;     // its count so far (0: the word has no posting)
      std::uint32_t run;       // the run of its message
      std::uint16_t left;      // bytes free in the current slice
      std::uint8_t level;      // the current slice's size class
      std::uint8_t starts_piece;
      std::uint8_t* write;     // where the stream's next byte goes
    };
    static constexpr std::uint32_t kNoSlice = UINT32_MAX;
    static constexpr std::size_t kUnitShift = 4;  // slices start at multiples of 16 bytes
    static constexpr std::size_t kLinkBytes = 4;
    static constexpr std::array<std::uint16_t, 8> kSliceBytes{16, 32, 64, 128, 256, 512, 1024, 2048};
    // The pool grows by pages that no slice crosses; the first come from the heap, the later ones are cut from
    // large blocks.
    static constexpr std::size_t kPageShift = 16;
    static constexpr std::size_t kPageBytes = std::size_t{1} << kPageShift;
    static constexpr std::size_t kHeapPages = 32;
    static constexpr std::size_t kPagesPerBlock = 32;
    class StreamReader;

    // What the table keeps of a word to find it: its slot's key and hash.
    struct WordKey {
      std::uint64_t key;
      std::uint32_t hash;
    };
    // `readable_end`: where the bytes that may be read past the word end.
    static WordKey word_key(std::string_view word, const char* readable_end);
    // What insert_word does, inlined into the scan of insert_words.
    void count_word(WordSearchIndexOrdinal message, std::string_view word, const char* readable_end);
    // The word's id, a new one when the builder has not seen it.
    std::uint32_t word_id(std::string_view word, WordKey key);
    // The same by the whole search of the table, adding the word when it is not there.
    std::uint32_t find_or_add_word(std::string_view word, WordKey key);
    std::string_view word(std::uint32_t id) const {
      return std::string_view(word_bytes_).substr(word_starts_[id], word_starts_[id + 1] - word_starts_[id]);
    }
    void grow_table();
    std::uint8_t* at(std::uint64_t offset) const {
      return pages_[offset >> kPageShift] + (offset & (kPageBytes - 1));
    }
    std::uint64_t allocate_slice(std::size_t bytes);
    // The bytes written to the word's stream so far.
    std::uint64_t stream_bytes(const WordState& state) const;
    // Adds bytes to the word's stream, the slow way: a first slice, or a slice too full for a posting.
    void append(WordState& state, const std::uint8_t* bytes, std::size_t count);
    // Writes the latest posting to the word's stream.
    void write_pending(WordState& state);
    // write_pending for the common posting, inline: a message shortly after the one before, the word once in
    // it, in one byte of the current slice. False, and nothing written, for any other posting.
    bool write_short_posting(WordState& state);

    std::vector<Slot> table_;                  // a power of two in size, at most half full
    std::string word_bytes_;                   // every word by id, one after the other
    std::vector<std::uint64_t> word_starts_{0};  // per word its first byte, and one more entry: the end
    std::vector<WordState> states_;            // by id
    // The pool of the words' streams.
    std::vector<std::uint8_t*> pages_;
    std::vector<std::unique_ptr<std::uint8_t[]>> heap_pages_;
    std::vector<LargeBlock> blocks_;
    std::uint64_t pool_end_ = 0;
    // The message inserted last and its run: a run holds messages inserted one after the other, each the one
    // after the message before it. The builders of one pass (a message in one builder only) hold disjoint
    // runs, so that the pieces of a word's streams fit together, sorted, without a merge.
    WordSearchIndexOrdinal message_ = 0;
    std::uint32_t run_ = 0;
    bool has_message_ = false;
    std::vector<Builder> merged_;  // builders taken over by merge
    friend class WordSearchIndex;
  };

  WordSearchIndex() = default;

  // Searches the as-inserted words with the query unchanged: letter case matters.
  WordSearchResult regular_search(std::string_view query) const { return search(Words::Regular, query); }
  // Lowercases the query and searches the lowercase words.
  WordSearchResult case_insensitive_search(std::string_view query) const {
    return search(Words::Lowercase, to_lowercase(query));
  }
  // Every message holding a word of `which` that contains `query` as a run of characters. The score of a
  // message sums, over its matching words, count × e^(r × K) in 32-bit float, with r = the query's
  // characters / the word's characters and K the single-precision 10 × ln 10: about 10^(10 r) per occurrence.
  // An empty query finds nothing.
  WordSearchResult search(Words which, std::string_view query) const;

  // The (message, count) pairs of one exact word, sorted by message; empty when the word is not indexed.
  std::vector<std::pair<WordSearchIndexOrdinal, WordSearchIndexCount>> counts_of(Words which,
                                                                                std::string_view word) const;
  std::size_t distinct_words(Words which) const { return table(which).char_counts.size(); }
  // Bytes held by the packed index (its vectors' capacities).
  std::size_t memory_bytes() const;

 private:
  struct Posting {
    WordSearchIndexOrdinal message;
    std::uint32_t count;
  };
  // Leaves a new element of a trivial type uninitialised: the postings are sized first and every byte written
  // once afterwards, on the work pool, instead of being cleared on one thread first.
  template <class T>
  struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
      using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    // Arrays of many megabytes get a mapping of their own, in huge pages where the system has them.
    static constexpr std::size_t kLargeBytes = std::size_t{8} << 20;
    T* allocate(std::size_t n) {
      if (n > kLargeBytes / sizeof(T)) return static_cast<T*>(allocate_large_block(n * sizeof(T)));
      return std::allocator<T>::allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
      if (n > kLargeBytes / sizeof(T)) {
        free_large_block(p, n * sizeof(T));
      } else {
        std::allocator<T>::deallocate(p, n);
      }
    }
  };
  using Postings = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;
  // The distinct words in byte order, packed.
  struct Table {
    std::string bytes;                       // every word, one after the other
    std::vector<std::uint64_t> word_starts;  // per word its first byte, and one more entry: the end
    std::vector<std::uint32_t> char_counts;  // per word its number of characters
    // The as-inserted words: per word the first byte of its postings, and one more entry: the end. A word's
    // postings are sorted by message, one per message, each a LEB128 number v, then the count as another
    // when v's bit 0 is set (the count is 1 otherwise); v's bit 1 set: the message is v >> 2, clear: it is
    // the message before plus v >> 2. The first posting of a word is always written whole.
    std::vector<std::uint64_t> posting_starts;
    Postings postings;
    std::vector<WordSearchIndexOrdinal> last_messages;  // per word its highest message
    // The lowercase words: per word its first form, and one more entry: the end; the forms per word, the
    // as-inserted words (by their place in the as-inserted table) that lowercase to it, ascending.
    std::vector<std::uint32_t> form_starts;
    std::vector<std::uint32_t> forms;
    std::size_t memory_bytes() const;
  };
  const Table& table(Words which) const { return which == Words::Regular ? regular_ : lowercase_; }
  // Calls visit(message, count) for each posting of an as-inserted word, in message order.
  template <class Visit>
  void for_each_posting(std::uint32_t word, Visit&& visit) const;

  Table regular_;
  Table lowercase_;
};

}  // namespace velmor::util
