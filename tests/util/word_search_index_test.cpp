#include "util/word_search_index.hpp"

#include <bit>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmor::util {
namespace {

using Words = WordSearchIndex::Words;
using Counts = std::vector<std::pair<WordSearchIndexOrdinal, WordSearchIndexCount>>;

const float kK = std::bit_cast<float>(std::uint32_t{0x41B834F1});

// e^(r × K) for r = c / h, as the index computes it.
float weight(int c, int h) { return std::exp(static_cast<float>(c) / static_cast<float>(h) * kK); }

WordSearchIndex hello_index(WordSearchIndexOrdinal m) {
  WordSearchIndex::Builder builder;
  builder.insert_word(m, "Hello");
  builder.insert_word(m, "Hello");
  builder.insert_word(m, "hello");
  return builder.build();
}

TEST(WordSearchIndex, CountsEveryInsertionUnderTheWordAndUnderItsLowercaseForm) {
  const auto index = hello_index(7);
  EXPECT_EQ(index.counts_of(Words::Regular, "Hello"), (Counts{{7, 2}}));
  EXPECT_EQ(index.counts_of(Words::Regular, "hello"), (Counts{{7, 1}}));
  EXPECT_EQ(index.counts_of(Words::Lowercase, "hello"), (Counts{{7, 3}}));
  EXPECT_TRUE(index.counts_of(Words::Lowercase, "Hello").empty());
  EXPECT_EQ(index.distinct_words(Words::Regular), 2U);
  EXPECT_EQ(index.distinct_words(Words::Lowercase), 1U);
}

TEST(WordSearchIndex, ScoresGrowWithTheShareOfTheWordAndWithTheCount) {
  const auto index = hello_index(7);
  // 'ell' covers 3 of 5 characters of both 'Hello' (count 2) and 'hello' (count 1): about 3 × 10^6.
  const auto ell = index.regular_search("ell");
  ASSERT_EQ(ell.size(), 1U);
  EXPECT_EQ(ell[0].ordinal, 7U);
  EXPECT_NEAR(ell[0].score, 3.0F * weight(3, 5), 3.0F * weight(3, 5) * 1e-5F);
  EXPECT_NEAR(ell[0].score, 3.0e6F, 3.0e6F * 0.01F);
  EXPECT_TRUE(index.regular_search("HELLO").empty());
  const auto whole = index.case_insensitive_search("HELLO");
  ASSERT_EQ(whole.size(), 1U);
  EXPECT_NEAR(whole[0].score, 3.0e10F, 3.0e10F * 0.01F);
}

TEST(WordSearchIndex, FindsWordsThatContainTheQueryAsARunOfCharacters) {
  WordSearchIndex::Builder builder;
  builder.insert_word(1, "meeting");
  builder.insert_word(2, "meet,");
  builder.insert_word(3, "café");
  builder.insert_word(4, "ab");
  builder.insert_word(5, "cd");
  builder.insert_word(6, "word");
  builder.insert_word(6, "word");
  builder.insert_word(6, "word");
  builder.insert_word(8, "word");
  builder.insert_word(9, "");  // never matches
  const auto index = builder.build();

  const auto meet = index.regular_search("meet");
  ASSERT_EQ(meet.size(), 2U);
  EXPECT_EQ(meet[0].ordinal, 1U);
  EXPECT_EQ(meet[1].ordinal, 2U);
  EXPECT_NEAR(meet[0].score, weight(4, 7), weight(4, 7) * 1e-5F);
  EXPECT_NEAR(meet[1].score, weight(4, 5), weight(4, 5) * 1e-5F);

  // Lengths are characters, not bytes: 'é' is one of the four characters of 'café'.
  const auto e = index.regular_search("é");
  ASSERT_EQ(e.size(), 1U);
  EXPECT_NEAR(e[0].score, weight(1, 4), weight(1, 4) * 1e-5F);

  // 'ab' and 'cd' lie side by side in the packed words; 'bc' is in neither.
  EXPECT_TRUE(index.regular_search("bc").empty());
  EXPECT_TRUE(index.regular_search("").empty());
  EXPECT_TRUE(index.regular_search("meetings").empty());  // longer than every word holding it

  // One matching word: the scores of its messages differ only by their counts.
  const auto word = index.regular_search("or");
  ASSERT_EQ(word.size(), 2U);
  EXPECT_EQ(word[0].ordinal, 6U);
  EXPECT_EQ(word[1].ordinal, 8U);
  EXPECT_NEAR(word[0].score / word[1].score, 3.0F, 1e-5F);
}

// Words that share bytes, lengths or a table key stay apart: every prefix of a word, each with any one byte
// changed, and words whose first eight bytes spell a shorter word's key (its bytes, zeros, its length).
TEST(WordSearchIndex, WordsThatShareBytesStayApart) {
  std::vector<std::string> words;
  const std::string letters = "abcdefghijklmnopq";
  for (std::size_t n = 1; n <= letters.size(); ++n) {
    words.push_back(letters.substr(0, n));
    for (std::size_t i = 0; i < n; ++i) {
      std::string changed = letters.substr(0, n);
      changed[i] = 'Z';
      words.push_back(changed);
    }
  }
  words.push_back(std::string("ab\0", 3));
  words.push_back(std::string("abc\0\0\0\0\x03", 8));
  words.push_back(std::string("abc\0\0\0\0\x03tail", 12));
  // Each word three times, its key made three ways: alone, inside a text with bytes after it (read at once
  // with the word's), and at the end of a text. All three are one word.
  WordSearchIndex::Builder builder;
  for (std::size_t m = 0; m < words.size(); ++m) {
    const auto message = static_cast<WordSearchIndexOrdinal>(m);
    builder.insert_word(message, words[m]);
    builder.insert_words(message, words[m] + "\t       ");
    builder.insert_words(message, " " + words[m]);
  }
  const auto index = builder.build();
  EXPECT_EQ(index.distinct_words(Words::Regular), words.size());
  for (std::size_t m = 0; m < words.size(); ++m) {
    EXPECT_EQ(index.counts_of(Words::Regular, words[m]), (Counts{{static_cast<WordSearchIndexOrdinal>(m), 3}})) << m;
  }
}

TEST(WordSearchIndex, BuildersFilledApartMergeIntoTheSameIndex) {
  WordSearchIndex::Builder one;
  WordSearchIndex::Builder two;
  one.insert_word(3, "Budget");
  two.insert_word(1, "budget");
  two.insert_word(3, "Budget");
  one.merge(std::move(two));
  const auto index = one.build();
  EXPECT_EQ(index.counts_of(Words::Regular, "Budget"), (Counts{{3, 2}}));
  EXPECT_EQ(index.counts_of(Words::Lowercase, "budget"), (Counts{{1, 1}, {3, 2}}));
  EXPECT_GT(index.memory_bytes(), 0U);
}

// The case forms of one word add up under its lowercase form, a few of them or a crafted thousand, from
// builders filled apart with messages out of order, whichever order the packing's tasks run in.
TEST(WordSearchIndex, CaseFormsAddUpUnderTheLowercaseFormHoweverManyAndHoweverPacked) {
  const WordSearchIndex::ParallelFor backwards = [](std::size_t count, const std::function<void(std::size_t)>& task) {
    for (std::size_t i = count; i-- > 0;) task(i);
  };
  for (const std::size_t forms : {3U, 1024U}) {
    for (const auto* parallel_for : {&backwards, static_cast<const WordSearchIndex::ParallelFor*>(nullptr)}) {
      SCOPED_TRACE(forms);
      std::vector<WordSearchIndex::Builder> parts(2);
      std::map<WordSearchIndexOrdinal, WordSearchIndexCount> want;
      for (std::size_t f = 0; f < forms; ++f) {
        std::string word = "abcdefghij";
        for (std::size_t bit = 0; bit < word.size(); ++bit) {
          if ((f >> bit) & 1U) word[bit] = static_cast<char>(word[bit] - 'a' + 'A');
        }
        const auto message = static_cast<WordSearchIndexOrdinal>(f * 5 % 11);
        for (std::size_t n = 0; n < f % 3 + 1; ++n) parts[f % 2].insert_word(message, word);
        want[message] += f % 3 + 1;
      }
      const auto index = parallel_for != nullptr ? WordSearchIndex::Builder::build(std::move(parts), *parallel_for)
                                                 : WordSearchIndex::Builder::build(std::move(parts));
      EXPECT_EQ(index.counts_of(Words::Lowercase, "abcdefghij"), Counts(want.begin(), want.end()));
      EXPECT_EQ(index.distinct_words(Words::Regular), forms);
      EXPECT_EQ(index.counts_of(Words::Regular, "aBcdefghij"), (Counts{{10, 3}}));
      // A search scores the summed count once per message, as for one word inserted that often.
      WordSearchResult scored;
      for (const auto& [message, count] : want) scored.push_back({message, static_cast<float>(count) * weight(7, 10)});
      EXPECT_EQ(index.case_insensitive_search("BCDEFGH"), scored);
    }
  }
}

// Over a million postings: the words' streams run through many slices, and their pool past its heap pages
// into large blocks of its own.
TEST(WordSearchIndex, LongStreamsKeepEveryPosting) {
  constexpr WordSearchIndexOrdinal kMessages = 600'000;
  WordSearchIndex::Builder builder;
  for (WordSearchIndexOrdinal m = 0; m < kMessages; ++m) {
    builder.insert_words(m, m % 1000 == 0 ? "Alpha beta alpha gamma delta" : "alpha beta gamma delta");
  }
  const auto index = builder.build();
  for (const char* word : {"alpha", "beta", "delta"}) {
    const auto counts = index.counts_of(Words::Regular, word);
    ASSERT_EQ(counts.size(), kMessages) << word;
    for (WordSearchIndexOrdinal m = 0; m < kMessages; ++m) {
      ASSERT_EQ(counts[m], std::make_pair(m, WordSearchIndexCount{1})) << word << " " << m;
    }
  }
  EXPECT_EQ(index.counts_of(Words::Lowercase, "alpha")[999], std::make_pair(WordSearchIndexOrdinal{999}, WordSearchIndexCount{1}));
  EXPECT_EQ(index.counts_of(Words::Lowercase, "alpha")[1000], std::make_pair(WordSearchIndexOrdinal{1000}, WordSearchIndexCount{2}));
  EXPECT_EQ(index.case_insensitive_search("ALPHA").size(), kMessages);
}

// Messages handed to builders the way the pool hands out tasks (runs of consecutive messages, each run to
// some builder, in any order), and messages inserted again later or into two builders: every word's postings
// come out sorted, one per message, with its counts summed, whatever their size.
TEST(WordSearchIndex, PostingsComeOutSortedAndSummedHoweverTheMessagesWereHandedOut) {
  struct Case {
    const char* name;
    bool disjoint_runs;  // as in one pass: each message in one run of one builder
  };
  for (const Case& c : {Case{"runs of one pass", true}, Case{"messages revisited", false}}) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(7);
    constexpr WordSearchIndexOrdinal kMessages = 20'000;
    const std::vector<std::string> vocabulary{"a", "b", "c", "d", "e", "f", "g", "h"};
    std::vector<WordSearchIndex::Builder> parts(3);
    std::map<std::string, std::map<WordSearchIndexOrdinal, WordSearchIndexCount>> want;
    // Runs of 1 to 300 messages, shuffled, each to a random builder.
    std::vector<std::pair<WordSearchIndexOrdinal, WordSearchIndexOrdinal>> runs;
    for (WordSearchIndexOrdinal m = 0; m < kMessages;) {
      const WordSearchIndexOrdinal length = std::min<WordSearchIndexOrdinal>(1 + random() % 300, kMessages - m);
      runs.emplace_back(m, m + length);
      m += length;
    }
    std::shuffle(runs.begin(), runs.end(), random);
    const auto insert = [&](WordSearchIndex::Builder& part, WordSearchIndexOrdinal m) {
      for (const auto& word : vocabulary) {
        // Sparse and dense words, gaps of every size, counts of 1 to 300.
        const std::size_t k = static_cast<std::size_t>(word[0] - 'a');
        if (random() % (1U << k) != 0) continue;
        const std::uint32_t count = random() % 4 == 0 ? 1 + random() % 300 : 1;
        for (std::uint32_t n = 0; n < count; ++n) part.insert_word(m, word);
        want[word][m] += count;
      }
    };
    for (const auto& [first, end] : runs) {
      auto& part = parts[random() % parts.size()];
      for (WordSearchIndexOrdinal m = first; m < end; ++m) {
        insert(part, m);
        if (!c.disjoint_runs && random() % 50 == 0) insert(parts[random() % parts.size()], random() % kMessages);
      }
    }
    // The highest ordinals too.
    parts[0].insert_word(UINT32_MAX, "a");
    parts[1].insert_word(UINT32_MAX - 1, "a");
    want["a"][UINT32_MAX] += 1;
    want["a"][UINT32_MAX - 1] += 1;
    const auto index = WordSearchIndex::Builder::build(std::move(parts));
    for (const auto& [word, counts] : want) {
      EXPECT_EQ(index.counts_of(Words::Regular, word), Counts(counts.begin(), counts.end())) << word;
    }
  }
}

TEST(WordSearchIndex, LowercasesByTheRootLocaleWithTheFinalSigma) {
  EXPECT_EQ(to_lowercase("ΣΑΣ"), "σας");
  EXPECT_EQ(to_lowercase("İ"), "i̇");  // full mapping: dotted capital I becomes i and a combining dot
  EXPECT_EQ(to_lowercase("INVOICE Été"), "invoice été");
  WordSearchIndex::Builder builder;
  builder.insert_word(0, "ΣΑΣ");
  const auto index = builder.build();
  EXPECT_EQ(index.counts_of(Words::Lowercase, "σας"), (Counts{{0, 1}}));
  EXPECT_EQ(index.case_insensitive_search("Σας").size(), 1U);
}

TEST(WordSearchIndex, SplitsAtWhiteSpaceOnlyAndKeepsPunctuation) {
  const std::string text = " \t Re:\u00A0budget,\u3000q3\u2028(draft)\r\n\u200Bx ";
  const auto words = split_words(text);
  const std::vector<std::string_view> expected{"Re:", "budget,", "q3", "(draft)", "\u200Bx"};  // U+200B is no space
  EXPECT_EQ(words, expected);
  EXPECT_TRUE(split_words(" \n ").empty());
  // Malformed sequences stay inside their words, and a white space character right after one still splits.
  const std::vector<std::pair<std::string, std::vector<std::string_view>>> malformed{
      {"x\xE2\x80 y", {"x\xE2\x80", "y"}},
      {"a\xC2\xC2\x85" "b", {"a\xC2", "b"}},
      {"\xF0\x90\xE2\x80\x80y", {"\xF0\x90", "y"}},
      {"\x80\xBF\xC2\xA0\xE1\x9A\x80\xE3\x80\x80\xE3\x80", {"\x80\xBF", "\xE3\x80"}},
      {"\xC2", {"\xC2"}},
  };
  for (const auto& [given, expected_words] : malformed) EXPECT_EQ(split_words(given), expected_words) << given;
  EXPECT_TRUE(is_white_space(0x85));
  EXPECT_TRUE(is_white_space(0x202F));
  EXPECT_FALSE(is_white_space(0x200B));
  EXPECT_EQ(count_characters("café"), 4U);
}

// Texts of every mix of words, white space, control bytes, other characters and malformed sequences, at every
// offset (the scan looks at eight bytes at a time): split as a byte-by-byte scan splits them.
TEST(WordSearchIndex, SplitsLongTextsAsAByteByByteScanDoes) {
  const std::vector<std::string> pieces{"a", "Zz", "0123456789", "\u00E9", "\t", " ", "\r\n", "\x01", "\x1F", "!",
                                        "\u00A0", "\u2003", "\u3000", "\u200B", "\u0085", "\xC2", "\xE2\x80", "\x80"};
  const auto byte_by_byte = [](std::string_view text) {
    std::vector<std::string_view> words;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const auto space_at = [&](std::size_t i) -> std::size_t {
      const unsigned char c = bytes[i];
      if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20 ? 1 : 0;
      return non_ascii_white_space_at(bytes + i, text.size() - i);
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t space = space_at(i);
      if (space == 0) {
        ++i;
        continue;
      }
      if (i > start) words.push_back(text.substr(start, i - start));
      i += space;
      start = i;
    }
    if (text.size() > start) words.push_back(text.substr(start));
    return words;
  };
  std::mt19937 random(11);
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    const std::size_t count = random() % 40;
    for (std::size_t k = 0; k < count; ++k) text += pieces[random() % pieces.size()];
    ASSERT_EQ(split_words(text), byte_by_byte(text)) << n;
  }
}

}  // namespace
}  // namespace velmor::util
