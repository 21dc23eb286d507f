// The words of e-mail subjects and their counts: the word and key rules, the ban set, and the frequency
// dictionary of the headlines view with its rows.
//
// Words: the distinct maximal runs of alphanumeric characters of a text (Alphabetic, or general category Nd,
// Nl or No), case kept; every other character separates words, except that a combining mark (general
// category M) right after a word's character stays in the word, so that a letter written as a base letter and
// a combining accent ("e" U+0301) is not cut in two. Keys: a word lowercased one character at a time by the
// full Unicode lowercase mapping of the root locale with no context (a capital sigma becomes the ordinary
// small sigma, "İ" becomes "i" U+0307), then put in Unicode normalization form C, so that a word written
// with precomposed and with decomposed accents has one key. The different words of a key are its written
// forms. Everything follows the root locale, never the process locale.
//
// The dictionary is built once per rebuild and immutable afterwards. Texts are interned: every written form
// and every key is stored once, and each subject is kept as the list of its forms' ids. A key's count grows by
// one for each of its distinct written forms in a subject (a subject holding "Re" and "RE" counts "re"
// twice); a form's count by one for each subject holding it. The co-occurrences of a key are not stored: they
// are counted from the subjects that hold the key when they are asked for (co_occurring_items), with the
// counts a full table of every pair would give: the count of key k2 under key k grows by one for each pair
// (form of k, form of k2) found in one subject.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::api {
struct ViewRebuildInput;  // api/view_rebuild.hpp
}

namespace velmor::api::headlines {

// The distinct words of a text, in the order of their first occurrence. Malformed UTF-8 separates words.
std::vector<std::string_view> split_into_words(std::string_view text);

// The key of a word (see above). Malformed UTF-8 becomes U+FFFD.
std::string word_to_key(std::string_view word);

// The keys of the words of the ban-list text; an empty text gives an empty set.
using KeyToIgnoreHashSet = std::unordered_set<std::string>;
KeyToIgnoreHashSet build_key_to_ignore_hash_set(std::string_view ban_list);

// The number of decimal digits of a count (0 has one).
std::uint64_t decimal_digit_count(std::uint64_t value);

struct HeadlinesServerStateFrequencyDictionaryWord {
  std::string word;
  std::uint64_t count = 0;
  bool operator==(const HeadlinesServerStateFrequencyDictionaryWord&) const = default;
  // {"word", "count"}
  nlohmann::ordered_json get_web_page_state() const;
};

struct HeadlinesServerStateFrequencyDictionaryItem {
  std::string key;
  std::vector<HeadlinesServerStateFrequencyDictionaryWord> words;  // most frequent first, equal counts by bytes
  std::uint64_t count = 0;
  bool operator==(const HeadlinesServerStateFrequencyDictionaryItem&) const = default;
  // {"key", "count", "words"}
  nlohmann::ordered_json get_web_page_state() const;
};

class HeadlinesServerStateFrequencyDictionary {
 public:
  using KeyId = std::uint32_t;
  using FormId = std::uint32_t;

  // Collects subjects, one thread at a time; finish() makes the dictionary. Builders filled by different
  // threads are merged into one.
  class Builder {
   public:
    // Counts the words of one subject.
    void add_subject(std::string_view subject);
    // Takes over every subject of another builder.
    void merge(Builder&& other);
    HeadlinesServerStateFrequencyDictionary finish() &&;

   private:
    struct TextHash {
      using is_transparent = void;
      std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, FormId, TextHash, std::equal_to<>> form_ids_;
    std::unordered_map<std::string, KeyId, TextHash, std::equal_to<>> key_ids_;
    // The id of a form, added with no count when new.
    FormId intern_form(std::string_view form, std::string_view key);
    std::vector<std::string_view> words_;  // scratch
    std::vector<FormId> forms_;            // scratch
    std::unique_ptr<HeadlinesServerStateFrequencyDictionary> dictionary_ =
        std::make_unique<HeadlinesServerStateFrequencyDictionary>();
  };

  // The number of keys.
  std::size_t size() const { return key_count_.size(); }
  bool empty() const { return key_count_.empty(); }
  // The number of subjects that gave at least one word.
  std::size_t subject_count() const { return subject_offsets_.empty() ? 0 : subject_offsets_.size() - 1; }

  std::optional<KeyId> find(std::string_view key) const;
  std::string_view key(KeyId id) const;
  std::uint64_t count(KeyId id) const { return key_count_[id]; }

  // The row of a key: its count and its written forms with their counts.
  HeadlinesServerStateFrequencyDictionaryItem to_item(KeyId id) const;

  // Every key in row order: count, highest first; equal counts by the keys' UTF-8 bytes, ascending.
  std::span<const KeyId> row_order() const { return row_order_; }

  // Per key id, whether the ban set holds the key.
  std::vector<bool> banned(const KeyToIgnoreHashSet& ban_set) const;

  // The keys that are not banned, in row order (the order is made once per dictionary; this only filters it).
  std::vector<KeyId> unbanned_row_order(const KeyToIgnoreHashSet& ban_set) const;

  // The rows of the first `limit` keys that are not banned.
  std::vector<HeadlinesServerStateFrequencyDictionaryItem> dictionary_to_items(const KeyToIgnoreHashSet& ban_set,
                                                                               std::size_t limit) const;

  // The rows of the first `limit` keys, not banned, that occurred together with `id` in a subject, in row
  // order of their co-occurrence counts; each row's forms are those that occurred with `id`, with their
  // co-occurrence counts. The key itself is never among them.
  std::vector<HeadlinesServerStateFrequencyDictionaryItem> co_occurring_items(KeyId id, const KeyToIgnoreHashSet& ban_set,
                                                                              std::size_t limit) const;

  // Bytes held (capacities).
  std::size_t memory_bytes() const;

 private:
  std::string_view form(FormId id) const;
  std::span<const FormId> forms_of_key(KeyId id) const;
  std::span<const FormId> forms_of_subject(std::size_t subject) const;
  std::span<const std::uint32_t> subjects_of_key(KeyId id) const;
  // Orders key ids by (count, highest first; bytes, ascending).
  bool row_before(KeyId a, std::uint64_t count_a, KeyId b, std::uint64_t count_b) const;

  std::string form_texts_;
  std::vector<std::uint64_t> form_offsets_{0};  // form i is form_texts_[offset[i], offset[i + 1])
  std::vector<KeyId> form_key_;
  std::vector<std::uint64_t> form_count_;

  std::string key_texts_;
  std::vector<std::uint64_t> key_offsets_{0};
  std::vector<std::uint64_t> key_count_;
  std::vector<std::uint64_t> key_form_offsets_;  // the forms of key i: key_forms_[offset[i], offset[i + 1])
  std::vector<FormId> key_forms_;                 // per key, most frequent first, equal counts by bytes
  std::vector<KeyId> keys_by_text_;               // for find()
  std::vector<KeyId> row_order_;

  std::vector<std::uint64_t> subject_offsets_;  // the forms of subject i: subject_forms_[offset[i], offset[i + 1])
  std::vector<FormId> subject_forms_;
  std::vector<std::uint64_t> key_subject_offsets_;  // the subjects holding key i
  std::vector<std::uint32_t> key_subjects_;
};

// Counts the subjects of the e-mails (class "IPM.Note") among the input's messages; a message without a
// summary or without a subject is left out. The messages are counted in slices on the work pool (the waiting
// thread runs only tasks of this build), each slice into a builder of its own, merged at the end. Before each
// slice it asks `superseded` (never two calls at once) and returns none once it answers true.
std::optional<std::shared_ptr<const HeadlinesServerStateFrequencyDictionary>> build_frequency_dictionary(
    const ViewRebuildInput& input, const std::function<bool()>& superseded);

}  // namespace velmor::api::headlines
