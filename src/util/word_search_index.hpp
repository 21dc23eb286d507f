// The word index of one searchable message field of one PST: which messages hold a word that contains a
// given text, and how strongly. Messages are named by a 32-bit ordinal that the owner of the index hands out
// (the search engine: the position of the message in its PST's list).
//
// An index is filled through a Builder (insertions, and merging of builders filled by other threads), then
// packed once into an immutable WordSearchIndex that any number of threads may search at once. The packed
// form keeps the distinct words as one UTF-8 byte run with their character counts, and per word a sorted run
// of (ordinal, count) postings. The lowercase words are derived from the as-inserted words when packing; a
// lowercase word keeps no postings of its own but the as-inserted words that lowercase to it (its forms),
// whose counts a search adds up per message.
//
// Text rules, always those of the Unicode root locale and never of the process locale: the lowercase form is
// the full lowercase mapping with the final-sigma rule; words are separated by White_Space characters.
#pragma once

#include <array>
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
    std::size_t space = space_at(i);
    if (space != 0) {
      i += space;
      continue;
    }
    const std::size_t start = i;
    do {
      ++i;
    } while (i < length && (space = space_at(i)) == 0);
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
    // One (word, message) pair: the word by its id in this builder, how often the message holds it. The
    // message is that of the entry's segment.
    struct Entry {
      std::uint32_t word;
      std::uint32_t count;
    };
    // A slot of the word table (open addressing, linear probing): the high 32 bits of the word's hash and its
    // id + 1 (0: an empty slot).
    struct Slot {
      std::uint32_t hash = 0;
      std::uint32_t id_plus_one = 0;
    };
    // A word's latest entry in the log and its message.
    struct Latest {
      std::uint64_t entry;
      WordSearchIndexOrdinal message;
    };
    // The word's id, a new one when the builder has not seen it.
    std::uint32_t word_id(std::string_view word);
    std::string_view word(std::uint32_t id) const {
      return std::string_view(word_bytes_).substr(word_starts_[id], word_starts_[id + 1] - word_starts_[id]);
    }
    void grow_table();
    // The log grows by whole chunks: no copy of the entries made so far, and no doubled capacity.
    static constexpr std::size_t kChunkShift = 15;
    static constexpr std::size_t kChunkEntries = std::size_t{1} << kChunkShift;
    // The first chunks come from the heap; once a log is that long, its chunks are cut from large blocks.
    static constexpr std::size_t kHeapChunks = 8;
    static constexpr std::size_t kChunksPerBlock = 8;
    Entry& entry(std::uint64_t at) { return chunks_[at >> kChunkShift][at & (kChunkEntries - 1)]; }
    void add_chunk();

    std::vector<Slot> table_;                  // a power of two in size, at most half full
    std::string word_bytes_;                   // every word by id, one after the other
    std::vector<std::uint64_t> word_starts_{0};  // per word its first byte, and one more entry: the end
    std::vector<Latest> latest_;               // by id (entry UINT64_MAX: none)
    // The log: every entry in insertion order, in chunks of kChunkEntries; the chunks' memory.
    std::vector<Entry*> chunks_;
    std::vector<std::unique_ptr<Entry[]>> heap_chunks_;
    std::vector<LargeBlock> blocks_;
    std::uint64_t entries_ = 0;
    // Where the log's segments begin (entries of one message, inserted one after the other), with their
    // message.
    std::vector<std::pair<std::uint64_t, WordSearchIndexOrdinal>> segments_;
    // The first segment of each run of segments of consecutive messages. The builders of one pass (a message
    // in one builder only) hold disjoint runs: placed in the order of their first messages, every word's
    // postings come sorted.
    std::vector<std::uint64_t> runs_;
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
  // Leaves a new element of a trivial type uninitialised: a posting array is sized first and every slot
  // written once afterwards, on the work pool, instead of being cleared on one thread first.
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
  using Postings = std::vector<Posting, UninitialisedAllocator<Posting>>;
  // The distinct words in byte order, packed.
  struct Table {
    std::string bytes;                       // every word, one after the other
    std::vector<std::uint64_t> word_starts;  // per word its first byte, and one more entry: the end
    std::vector<std::uint32_t> char_counts;  // per word its number of characters
    // The as-inserted words: per word its first posting, and one more entry: the end; the postings per word
    // sorted by message, one per message.
    std::vector<std::uint64_t> posting_starts;
    Postings postings;
    // The lowercase words: per word its first form, and one more entry: the end; the forms per word, the
    // as-inserted words (by their place in the as-inserted table) that lowercase to it, ascending.
    std::vector<std::uint32_t> form_starts;
    std::vector<std::uint32_t> forms;
    std::size_t memory_bytes() const;
  };
  const Table& table(Words which) const { return which == Words::Regular ? regular_ : lowercase_; }

  Table regular_;
  Table lowercase_;
};

}  // namespace velmor::util
