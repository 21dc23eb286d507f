/*
 * Counts the words of e-mail subjects into a table of interned keys and written forms, and answers
 * row queries on it. Slices of messages fill separate builders in parallel; merge() then folds
 * these into one, and finish() derives the sorted orders and the reverse lists. The queries depend
 * on those derived arrays, so they need a finished dictionary. Ids are dense indexes into parallel
 * arrays, and lists of varying length lie in one flat array, with a second array of offsets
 * marking where each begins and ends.
 */
#include "api/headlines/frequency_dictionary.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <limits>
#include <numeric>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "api/view_rebuild.hpp"

namespace velmor::api::headlines {

namespace {

using Dictionary = HeadlinesServerStateFrequencyDictionary;
using KeyId = Dictionary::KeyId;
using FormId = Dictionary::FormId;

// How many messages one task counts; before each but the first the build asks whether it is superseded.
constexpr std::size_t kMessagesPerTask = 8192;

bool is_ascii_alphanumeric(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The category test adds numbers that are not Alphabetic, such as the Arabic-Indic digits. A
// negative c would take the ASCII branch, so for_each_word tests for c >= 0 first.
bool is_alphanumeric(UChar32 c) {
  if (c < 0x80) return is_ascii_alphanumeric(static_cast<unsigned char>(c));
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool is_mark(UChar32 c) { return c >= 0x80 && (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }

// Calls `word(piece)` for every maximal run of word characters, repeats included.
template <class Word>
void for_each_word(std::string_view text, Word&& word) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t i = 0;
  std::int64_t start = -1;  // the current word's first byte, -1 outside a word
  while (i < length) {
    const std::int64_t at = i;
    UChar32 c = bytes[i];
    if (c < 0x80) {
      ++i;
    } else {
      // U8_NEXT takes 32-bit offsets: decode from a window that starts at this character.
      const std::int32_t rest = static_cast<std::int32_t>(std::min<std::int64_t>(length - at, 8));
      // A UTF-8 character has at most four bytes, so a window of eight cuts one short only where
      // the text itself ends. On malformed bytes U8_NEXT makes c negative and still moves k
      // forward, so the loop always ends.
      std::int32_t k = 0;
      U8_NEXT(bytes + at, k, rest, c);
      i = at + k;
    }
    // A mark can continue a word but not start one: after a separator it is skipped like any other
    // non-word character. A negative c from malformed bytes ends the current word.
    const bool in_word = c >= 0 && (is_alphanumeric(c) || (start >= 0 && is_mark(c)));
    if (in_word) {
      if (start < 0) start = at;
    } else if (start >= 0) {
      word(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
      start = -1;
    }
  }
  // A word that reaches the end of the text has no separator after it to report it, so it is
  // reported here.
  if (start >= 0) word(text.substr(static_cast<std::size_t>(start)));
}

// U16_NEXT joins surrogate pairs into one code point. A lone surrogate has no UTF-8 form, so
// U8_APPEND reports an error and nothing is written for it.
void append_utf8(std::string& out, const char16_t* units, std::int32_t count) {
  std::int32_t k = 0;
  while (k < count) {
    UChar32 c = 0;
    U16_NEXT(units, k, count, c);
    char buffer[4];
    std::int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), n, 4, c, error);
    if (!error) out.append(buffer, static_cast<std::size_t>(n));
  }
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// Words are compared by their exact bytes, so "Re" and "RE" are both returned. The results are
// views into `text` and are valid only as long as its storage is.
std::vector<std::string_view> split_into_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::unordered_set<std::string_view> seen;
  for_each_word(text, [&](std::string_view w) {
    if (seen.insert(w).second) words.push_back(w);
  });
  return words;
}

std::string word_to_key(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  // ASCII text is already in normalization form C, so lowercasing A to Z gives the final key and
  // the ICU steps can be skipped.
  if (is_ascii(word)) {
    for (const char c : word) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return out;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(word.data());
  const auto length = static_cast<std::int64_t>(word.size());
  std::int64_t i = 0;
  while (i < length) {
    UChar32 c = bytes[i];
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
      ++i;
      continue;
    }
    const std::int64_t at = i;
    const std::int32_t rest = static_cast<std::int32_t>(std::min<std::int64_t>(length - at, 8));
    std::int32_t k = 0;
    U8_NEXT(bytes + at, k, rest, c);
    i = at + k;
    // Words cut by for_each_word hold no malformed bytes, so this replacement matters only for
    // text that comes from elsewhere.
    if (c < 0) c = 0xFFFD;
    // One character alone: the full mapping without context ("" is the root locale).
    char16_t one[2];
    std::int32_t units = 0;
    UBool error = false;
    U16_APPEND(one, units, 2, c, error);
    if (error) continue;  // not a code point: nothing to write
    char16_t lower[8];
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t n = u_strToLower(lower, 8, one, units, "", &status);
    // A result longer than the buffer is reported as a failure. The character is then written
    // unchanged, so the key still gets something for it.
    if (U_FAILURE(status) || n > 8) {
      append_utf8(out, one, units);
    } else {
      append_utf8(out, lower, n);
    }
  }
  // Normalization form C: one key for precomposed and decomposed accents.
  UErrorCode status = U_ZERO_ERROR;
  // Normalizing comes after lowercasing because a lowercase mapping can itself give a base letter
  // and a combining mark. The instance belongs to ICU and must not be deleted. If any ICU step
  // fails, the lowercased text serves as the key.
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || nfc == nullptr) return out;
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(out);
  if (nfc->isNormalized(text, status) && U_SUCCESS(status)) return out;
  // ICU functions do nothing when they are handed a failure status, so it is cleared before the
  // next call.
  status = U_ZERO_ERROR;
  const icu::UnicodeString normal = nfc->normalize(text, status);
  if (U_FAILURE(status)) return out;
  std::string composed;
  normal.toUTF8String(composed);
  return composed;
}

// Uses the same word and key rules as the subjects, so a ban list of "Re, RE fw" gives the two
// keys "re" and "fw", which match dictionary keys byte for byte.
KeyToIgnoreHashSet build_key_to_ignore_hash_set(std::string_view ban_list) {
  KeyToIgnoreHashSet keys;
  for_each_word(ban_list, [&](std::string_view w) { keys.insert(word_to_key(w)); });
  return keys;
}

// Starts at one digit so that 0 gives 1. For 100 the loop divides twice (100, 10, 1) and returns
// 3.
std::uint64_t decimal_digit_count(std::uint64_t value) {
  std::uint64_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

nlohmann::ordered_json HeadlinesServerStateFrequencyDictionaryWord::get_web_page_state() const {
  return {{"word", word}, {"count", count}};
}

nlohmann::ordered_json HeadlinesServerStateFrequencyDictionaryItem::get_web_page_state() const {
  nlohmann::ordered_json out;
  out["key"] = key;
  out["count"] = count;
  auto list = nlohmann::ordered_json::array();
  for (const auto& w : words) list.push_back(w.get_web_page_state());
  out["words"] = std::move(list);
  return out;
}

// An id is the array size before the new entry is pushed, and offsets get the end of the appended
// text, so they hold one entry more than there are ids. Interning "Re" and then "RE" into an empty
// builder gives form offsets {0, 2, 4} and points both forms at key 0. `key` is used only if the
// form is new. Callers check the form limit first; that covers keys too, since a key is added only
// along with a form.
FormId Dictionary::Builder::intern_form(std::string_view form, std::string_view key) {
  Dictionary& d = *dictionary_;
  const auto found = form_ids_.find(form);
  if (found != form_ids_.end()) return found->second;
  auto key_it = key_ids_.find(key);
  if (key_it == key_ids_.end()) {
    const auto id = static_cast<KeyId>(d.key_count_.size());
    d.key_texts_ += key;
    d.key_offsets_.push_back(d.key_texts_.size());
    d.key_count_.push_back(0);
    key_it = key_ids_.emplace(std::string(key), id).first;
  }
  const auto id = static_cast<FormId>(d.form_key_.size());
  d.form_texts_ += form;
  d.form_offsets_.push_back(d.form_texts_.size());
  d.form_key_.push_back(key_it->second);
  d.form_count_.push_back(0);
  // The maps hold their own strings because form_texts_ and key_texts_ move when they grow, which
  // would leave views into them dangling.
  form_ids_.emplace(std::string(form), id);
  return id;
}

void Dictionary::Builder::add_subject(std::string_view subject) {
  Dictionary& d = *dictionary_;
  if (d.subject_offsets_.size() > std::numeric_limits<std::uint32_t>::max()) return;  // subjects are 32-bit ids
  // words_ holds views into `subject`, so its contents mean nothing after this call. Both scratch
  // vectors are cleared on entry.
  words_.clear();
  forms_.clear();
  for_each_word(subject, [&](std::string_view w) { words_.push_back(w); });
  // A subject without words gets no id and does not count in subject_count().
  if (words_.empty()) return;
  for (const auto w : words_) {
    const auto found = form_ids_.find(w);
    if (found != form_ids_.end()) {
      forms_.push_back(found->second);
    } else if (d.form_key_.size() < std::numeric_limits<FormId>::max()) {
      forms_.push_back(intern_form(w, word_to_key(w)));  // the key is made once per written form
    }
  }
  // A word repeated in one subject counts once.
  std::sort(forms_.begin(), forms_.end());
  forms_.erase(std::unique(forms_.begin(), forms_.end()), forms_.end());
  if (d.subject_offsets_.empty()) d.subject_offsets_.push_back(0);
  for (const auto f : forms_) {
    ++d.form_count_[f];
    ++d.key_count_[d.form_key_[f]];
    d.subject_forms_.push_back(f);
  }
  d.subject_offsets_.push_back(d.subject_forms_.size());
}

// The other builder's ids mean nothing here, so each of its forms is looked up or interned by text
// and id_of maps old id to new. If its form 0 is "Re" with count 3 and "Re" is form 5 here with
// count 4, then id_of[0] becomes 5 and the count 7. Its subjects are appended after those already
// held.
void Dictionary::Builder::merge(Builder&& other) {
  Dictionary& d = *dictionary_;
  const Dictionary& o = *other.dictionary_;
  const std::size_t other_forms = o.form_key_.size();
  std::vector<FormId> id_of(other_forms, std::numeric_limits<FormId>::max());
  for (std::size_t f = 0; f < other_forms; ++f) {
    const auto text = o.form(static_cast<FormId>(f));
    const auto found = form_ids_.find(text);
    // A form that no longer fits keeps the "no id" value and is dropped from the copied subjects
    // below.
    if (found == form_ids_.end() && d.form_key_.size() >= std::numeric_limits<FormId>::max()) continue;
    const FormId id = found != form_ids_.end() ? found->second : intern_form(text, o.key(o.form_key_[f]));
    id_of[f] = id;
    d.form_count_[id] += o.form_count_[f];
    d.key_count_[d.form_key_[id]] += o.form_count_[f];
  }
  if (d.subject_offsets_.empty()) d.subject_offsets_.push_back(0);
  // Reserving just the needed size would reallocate on nearly every merge. With size 90, capacity
  // 100 and 20 more to come, this reserves 200 rather than 110.
  const auto grow = [](auto& v, std::size_t more) {
    if (v.size() + more > v.capacity()) v.reserve(std::max(v.size() + more, 2 * v.capacity()));
  };
  grow(d.subject_forms_, o.subject_forms_.size());
  grow(d.subject_offsets_, o.subject_count());
  for (std::size_t s = 0; s < o.subject_count(); ++s) {
    if (d.subject_offsets_.size() > std::numeric_limits<std::uint32_t>::max()) break;
    for (const auto f : o.forms_of_subject(s)) {
      if (id_of[f] != std::numeric_limits<FormId>::max()) d.subject_forms_.push_back(id_of[f]);
    }
    d.subject_offsets_.push_back(d.subject_forms_.size());
  }
  // Releases the absorbed data now and leaves `other` an empty builder that can be used again.
  other = Builder{};
}

Dictionary Dictionary::Builder::finish() && {
  Dictionary d = std::move(*dictionary_);
  // The builder gets a fresh dictionary in place of the moved-out one. The id maps are emptied
  // too, since the steps below work on ids alone.
  dictionary_ = std::make_unique<Dictionary>();
  form_ids_ = {};
  key_ids_ = {};
  const std::size_t keys = d.key_count_.size();
  const std::size_t forms = d.form_key_.size();

  // The forms of each key, most frequent first.
  d.key_form_offsets_.assign(keys + 1, 0);
  // A counting sort by key. Counts go one place to the right so that the running sum gives each
  // key's start: form_key_ {0, 1, 0} counts to {0, 2, 1} and sums to {0, 2, 3}, so key 0 owns
  // places 0 and 1 and key 1 owns place 2.
  for (std::size_t f = 0; f < forms; ++f) ++d.key_form_offsets_[d.form_key_[f] + 1];
  std::partial_sum(d.key_form_offsets_.begin(), d.key_form_offsets_.end(), d.key_form_offsets_.begin());
  d.key_forms_.resize(forms);
  {
    // `next` is the write position of each key, a copy because the offsets themselves must stay as
    // they are. The last offset is the total, not a start, so it is left out.
    std::vector<std::uint64_t> next(d.key_form_offsets_.begin(), d.key_form_offsets_.end() - 1);
    for (std::size_t f = 0; f < forms; ++f) d.key_forms_[next[d.form_key_[f]]++] = static_cast<FormId>(f);
  }
  for (std::size_t k = 0; k < keys; ++k) {
    std::sort(d.key_forms_.begin() + static_cast<std::ptrdiff_t>(d.key_form_offsets_[k]),
              d.key_forms_.begin() + static_cast<std::ptrdiff_t>(d.key_form_offsets_[k + 1]), [&](FormId a, FormId b) {
                if (d.form_count_[a] != d.form_count_[b]) return d.form_count_[a] > d.form_count_[b];
                // Form texts are distinct, so this tie-break fixes the order completely and the
                // ids have no say in it.
                return d.form(a) < d.form(b);
              });
  }

  d.keys_by_text_.resize(keys);
  std::iota(d.keys_by_text_.begin(), d.keys_by_text_.end(), KeyId{0});
  // find() searches this order by bisection, so both must compare the keys' bytes in the same way.
  std::sort(d.keys_by_text_.begin(), d.keys_by_text_.end(), [&](KeyId a, KeyId b) { return d.key(a) < d.key(b); });
  d.row_order_ = d.keys_by_text_;
  // The sort must be stable: keys of equal count keep their text order, which gives the order of
  // row_before(). With a:2, b:2 and c:5 the rows are c, a, b.
  std::stable_sort(d.row_order_.begin(), d.row_order_.end(),
                   [&](KeyId a, KeyId b) { return d.key_count_[a] > d.key_count_[b]; });

  // Which subjects hold each key (once per subject: `last` is the last subject counted for each key).
  const std::size_t subjects = d.subject_count();
  d.key_subject_offsets_.assign(keys + 1, 0);
  std::vector<std::uint32_t> last(keys, std::numeric_limits<std::uint32_t>::max());
  for (std::size_t s = 0; s < subjects; ++s) {
    for (const auto f : d.forms_of_subject(s)) {
      const KeyId k = d.form_key_[f];
      // Without this check a subject holding "Re" and "RE" would be listed twice under "re", and
      // co_occurring_items() would count its pairs twice. The starting value of `last` is above
      // the highest subject id that add_subject() and merge() allow, so it never matches a real
      // subject.
      if (last[k] == s) continue;
      last[k] = static_cast<std::uint32_t>(s);
      ++d.key_subject_offsets_[k + 1];
    }
  }
  std::partial_sum(d.key_subject_offsets_.begin(), d.key_subject_offsets_.end(), d.key_subject_offsets_.begin());
  d.key_subjects_.resize(d.key_subject_offsets_.back());
  {
    std::vector<std::uint64_t> next(d.key_subject_offsets_.begin(), d.key_subject_offsets_.end() - 1);
    // After the first pass `last` still names the final subject of each key. Without the reset, a
    // key held by a single subject would find that subject already marked and lose it.
    std::fill(last.begin(), last.end(), std::numeric_limits<std::uint32_t>::max());
    for (std::size_t s = 0; s < subjects; ++s) {
      for (const auto f : d.forms_of_subject(s)) {
        const KeyId k = d.form_key_[f];
        if (last[k] == s) continue;
        last[k] = static_cast<std::uint32_t>(s);
        d.key_subjects_[next[k]++] = static_cast<std::uint32_t>(s);
      }
    }
  }
  d.form_texts_.shrink_to_fit();
  d.key_texts_.shrink_to_fit();
  d.subject_forms_.shrink_to_fit();
  d.subject_offsets_.shrink_to_fit();
  return d;
}

std::string_view Dictionary::form(FormId id) const {
  return std::string_view(form_texts_).substr(form_offsets_[id], form_offsets_[id + 1] - form_offsets_[id]);
}

std::string_view Dictionary::key(KeyId id) const {
  return std::string_view(key_texts_).substr(key_offsets_[id], key_offsets_[id + 1] - key_offsets_[id]);
}

std::span<const FormId> Dictionary::forms_of_key(KeyId id) const {
  return std::span<const FormId>(key_forms_).subspan(key_form_offsets_[id], key_form_offsets_[id + 1] - key_form_offsets_[id]);
}

std::span<const FormId> Dictionary::forms_of_subject(std::size_t s) const {
  return std::span<const FormId>(subject_forms_).subspan(subject_offsets_[s], subject_offsets_[s + 1] - subject_offsets_[s]);
}

std::span<const std::uint32_t> Dictionary::subjects_of_key(KeyId id) const {
  return std::span<const std::uint32_t>(key_subjects_)
      .subspan(key_subject_offsets_[id], key_subject_offsets_[id + 1] - key_subject_offsets_[id]);
}

// Takes the counts as arguments so that co-occurrence counts can be ranked by the same rule as the
// overall counts.
bool Dictionary::row_before(KeyId a, std::uint64_t count_a, KeyId b, std::uint64_t count_b) const {
  if (count_a != count_b) return count_a > count_b;
  return key(a) < key(b);
}

// Compares exact bytes and does not apply word_to_key(): "Re" is not found where the key is "re".
// lower_bound gives the first key not less than `text`, so equality is checked separately.
std::optional<KeyId> Dictionary::find(std::string_view text) const {
  const auto it = std::lower_bound(keys_by_text_.begin(), keys_by_text_.end(), text,
                                   [&](KeyId id, std::string_view t) { return key(id) < t; });
  if (it == keys_by_text_.end() || key(*it) != text) return std::nullopt;
  return *it;
}

HeadlinesServerStateFrequencyDictionaryItem Dictionary::to_item(KeyId id) const {
  HeadlinesServerStateFrequencyDictionaryItem item;
  item.key = std::string(key(id));
  item.count = key_count_[id];
  for (const auto f : forms_of_key(id)) item.words.push_back({std::string(form(f)), form_count_[f]});
  return item;
}

// Looks up each banned key instead of testing every dictionary key. Banned keys that the
// dictionary lacks are ignored.
std::vector<bool> Dictionary::banned(const KeyToIgnoreHashSet& ban_set) const {
  std::vector<bool> out(size(), false);
  for (const auto& k : ban_set) {
    if (const auto id = find(k)) out[*id] = true;
  }
  return out;
}

std::vector<KeyId> Dictionary::unbanned_row_order(const KeyToIgnoreHashSet& ban_set) const {
  if (ban_set.empty()) return row_order_;
  const auto is_banned = banned(ban_set);
  std::vector<KeyId> out;
  out.reserve(row_order_.size());
  for (const auto k : row_order_) {
    if (!is_banned[k]) out.push_back(k);
  }
  return out;
}

std::vector<HeadlinesServerStateFrequencyDictionaryItem> Dictionary::dictionary_to_items(const KeyToIgnoreHashSet& ban_set,
                                                                                         std::size_t limit) const {
  const auto is_banned = banned(ban_set);
  std::vector<HeadlinesServerStateFrequencyDictionaryItem> out;
  for (const auto k : row_order_) {
    if (out.size() >= limit) break;
    if (!is_banned[k]) out.push_back(to_item(k));
  }
  return out;
}

// Walks the subjects holding `id` and adds up the pairs found in each. For the subject "Re RE
// Hello" and the key "re", own is 2, so "hello" gains 2; seen from "hello", own is 1 and "Re" and
// "RE" add 1 each, so "re" also gains 2. The two count arrays cover all keys and forms, so every
// call allocates in proportion to the dictionary.
std::vector<HeadlinesServerStateFrequencyDictionaryItem> Dictionary::co_occurring_items(KeyId id, const KeyToIgnoreHashSet& ban_set,
                                                                                        std::size_t limit) const {
  std::vector<std::uint64_t> key_counts(size(), 0);
  std::vector<std::uint64_t> form_counts(form_key_.size(), 0);
  std::vector<KeyId> touched;
  for (const auto s : subjects_of_key(id)) {
    const auto forms = forms_of_subject(s);
    std::uint64_t own = 0;  // the forms of `id` in this subject: each pairs with every other key's form
    for (const auto f : forms) own += form_key_[f] == id ? 1 : 0;
    for (const auto f : forms) {
      const KeyId k = form_key_[f];
      if (k == id) continue;
      // subjects_of_key() yields only subjects with a form of `id`, so own is at least 1 and a
      // key's count leaves zero at once. Each key therefore enters `touched` a single time.
      if (key_counts[k] == 0) touched.push_back(k);
      key_counts[k] += own;
      form_counts[f] += own;
    }
  }
  if (!ban_set.empty()) {
    const auto is_banned = banned(ban_set);
    // Banned keys go before the cut to `limit`, or they would use up places in the result.
    std::erase_if(touched, [&](KeyId k) { return is_banned[k]; });
  }
  const auto before = [&](KeyId a, KeyId b) { return row_before(a, key_counts[a], b, key_counts[b]); };
  const std::size_t kept = std::min(limit, touched.size());
  std::partial_sort(touched.begin(), touched.begin() + static_cast<std::ptrdiff_t>(kept), touched.end(), before);
  std::vector<HeadlinesServerStateFrequencyDictionaryItem> out;
  out.reserve(kept);
  for (std::size_t r = 0; r < kept; ++r) {
    const KeyId k = touched[r];
    HeadlinesServerStateFrequencyDictionaryItem item;
    item.key = std::string(key(k));
    item.count = key_counts[k];
    for (const auto f : forms_of_key(k)) {
      if (form_counts[f] != 0) item.words.push_back({std::string(form(f)), form_counts[f]});
    }
    // forms_of_key() is ordered by overall counts, which can differ from the order by
    // co-occurrence counts, so the words are sorted again.
    std::stable_sort(item.words.begin(), item.words.end(), [](const auto& a, const auto& b) {
      return a.count != b.count ? a.count > b.count : a.word < b.word;
    });
    out.push_back(std::move(item));
  }
  return out;
}

std::size_t Dictionary::memory_bytes() const {
  const auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
  return form_texts_.capacity() + bytes(form_offsets_) + bytes(form_key_) + bytes(form_count_) + key_texts_.capacity() +
         bytes(key_offsets_) + bytes(key_count_) + bytes(key_form_offsets_) + bytes(key_forms_) + bytes(keys_by_text_) +
         bytes(row_order_) + bytes(subject_offsets_) + bytes(subject_forms_) + bytes(key_subject_offsets_) +
         bytes(key_subjects_);
}

std::optional<std::shared_ptr<const Dictionary>> build_frequency_dictionary(const ViewRebuildInput& input,
                                                                            const std::function<bool()>& superseded) {
  struct Slice {
    const ViewRebuildInput::Pst* pst = nullptr;
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  std::vector<Slice> slices;
  for (const auto& pst : input.psts) {
    // A slice stays within one entry of psts, so a task reads a single summaries table. 20000
    // messages give the ranges 0 to 8192, 8192 to 16384 and 16384 to 20000; an entry without
    // messages gives none.
    for (std::size_t begin = 0; begin < pst.message_nids.size(); begin += kMessagesPerTask) {
      slices.push_back({&pst, begin, std::min(pst.message_nids.size(), begin + kMessagesPerTask)});
    }
  }
  // Each task writes only to the builder at its own index, so counting needs no lock. Merging in
  // index order makes ids and subject numbers independent of how the tasks were scheduled.
  std::vector<Dictionary::Builder> builders(slices.size());
  std::atomic<bool> stopped = false;
  std::mutex asking;
  const auto stop_now = [&] {
    std::lock_guard lock(asking);
    // The flag is tested again under the lock, so tasks that waited here do not call superseded()
    // after it has answered true.
    if (!stopped.load() && superseded()) stopped.store(true);
    return stopped.load();
  };
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t{0}, slices.size(), [&](std::size_t k) {
      // A slice that is already running is not interrupted; a stop only keeps later slices from
      // starting.
      if (stopped.load() || (k != 0 && stop_now())) return;
      const Slice& slice = slices[k];
      const auto& summaries = *slice.pst->summaries;
      for (std::size_t i = slice.begin; i < slice.end; ++i) {
        const auto* summary = summaries.find(slice.pst->message_nids[i]);
        if (summary == nullptr || !summary->is_email) continue;
        if (const auto subject = summaries.subject(*summary)) builders[k].add_subject(*subject);
      }
    });
  });
  // Partial counts are thrown away. None means stopped, whereas input without messages still gives
  // a dictionary, an empty one.
  if (stopped.load()) return std::nullopt;
  Dictionary::Builder all;
  for (auto& builder : builders) all.merge(std::move(builder));
  return std::make_shared<const Dictionary>(std::move(all).finish());
}

}  // namespace velmor::api::headlines
