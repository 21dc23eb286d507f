// The headlines view: the word and key rules, the ban set, the frequency dictionary counted from the message
// summaries (checked against a plain table of every key pair), its rows and co-occurrences, and the view's
// rebuilds, actions and page state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "api/headlines/frequency_dictionary.hpp"
#include "api/headlines/headlines.hpp"
#include "api/message_summaries/message_summaries.hpp"
#include "api/root.hpp"
#include "api/server_event.hpp"
#include "api/view_rebuild.hpp"
#include "api/web_page_action.hpp"
#include "view_test_root.hpp"

namespace velmor::api::headlines {
namespace {

using message_summaries::MessageFields;
using message_summaries::PstMessageSummaries;
using file_format::pst::utf8::ndb::NodeId;
using Json = nlohmann::ordered_json;
using Dictionary = HeadlinesServerStateFrequencyDictionary;
using Item = HeadlinesServerStateFrequencyDictionaryItem;

struct Mail {
  std::optional<std::string> message_class;
  std::optional<std::string> subject;
};
Mail note(std::string subject) { return {"IPM.Note", std::move(subject)}; }

NodeId nid_of(std::size_t i) { return test::message_nid(i); }

std::shared_ptr<const PstMessageSummaries> summaries_of(const std::vector<Mail>& mails) {
  PstMessageSummaries::Builder builder;
  for (std::size_t i = 0; i < mails.size(); ++i) {
    MessageFields fields;
    fields.nid = nid_of(i);
    fields.message_class = mails[i].message_class;
    fields.subject = mails[i].subject;
    builder.add_message(fields);
  }
  return std::make_shared<const PstMessageSummaries>(std::move(builder).finish());
}

ViewRebuildInput input_of(const std::vector<Mail>& mails) {
  ViewRebuildInput input;
  input.psts.push_back(test::view_input_pst(summaries_of(mails), mails.size()));
  return input;
}

std::shared_ptr<const Dictionary> dictionary_of(const std::vector<Mail>& mails) {
  return *build_frequency_dictionary(input_of(mails), [] { return false; });
}

std::vector<Item> co_occurring(const Dictionary& d, const std::string& key, const std::string& ban_list = "",
                               std::size_t limit = 20) {
  const auto id = d.find(key);
  if (!id) return {};
  return d.co_occurring_items(*id, build_key_to_ignore_hash_set(ban_list), limit);
}

std::vector<std::string> keys_of(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.key);
  return out;
}

TEST(HeadlinesWords, SplitIntoDistinctRunsOfAlphanumerics) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"Re: RE: Meeting", {"Re", "RE", "Meeting"}},
      {"hello hello world", {"hello", "world"}},
      {"e-mail", {"e", "mail"}},
      {"l'\xC3\xA9t\xC3\xA9", {"l", "\xC3\xA9t\xC3\xA9"}},  // l'été
      {"2024-05", {"2024", "05"}},
      {" \t\r\n ... --- !!! ", {}},
      {"", {}},
      {"a\xC2\xA0" "b\xE2\x80\x83" "c", {"a", "b", "c"}},                // no-break space, em space
      {"\xE6\x9D\xB1\xE4\xBA\xAC report \xC2\xBD", {"\xE6\x9D\xB1\xE4\xBA\xAC", "report", "\xC2\xBD"}},  // 東京, ½ (No)
      {"Ab\xFF" "cd", {"Ab", "cd"}},                                   // a malformed byte separates
      // A combining accent stays in its word (decomposed "Émile"); one that follows no word separates.
      {"E\xCC\x81mile", {"E\xCC\x81mile"}},
      {"x \xCC\x81y", {"x", "y"}},
  };
  for (const auto& [text, words] : cases) {
    SCOPED_TRACE(text);
    const auto got = split_into_words(text);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), words);
  }
}

TEST(HeadlinesWords, KeysLowercaseEachCharacterAloneAndComposeAccents) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"RE", "re"},
      {"Meeting", "meeting"},
      {"\xC4\xB0", "i\xCC\x87"},                                           // İ: i and a combining dot above
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"},  // ΟΔΟΣ: ordinary sigma at the end
      {"\xC3\x89mile", "\xC3\xA9mile"},                                     // Émile, precomposed
      {"E\xCC\x81mile", "\xC3\xA9mile"},                                    // Émile, decomposed: the same key
      {"STRA\xC3\x9F" "E", "stra\xC3\x9F" "e"},                             // ß has no lowercase mapping of its own
      {"\xE6\x9D\xB1\xE4\xBA\xAC", "\xE6\x9D\xB1\xE4\xBA\xAC"},
  };
  for (const auto& [word, key] : cases) EXPECT_EQ(word_to_key(word), key) << word;
  // "İ" and "i" are different keys; the key of "İ" typed into the ban list bans it, and so does the key itself.
  const auto d = dictionary_of({note("\xC4\xB0"), note("i")});
  EXPECT_EQ(d->size(), 2u);
  for (const char* ban : {"\xC4\xB0", "i\xCC\x87"}) {
    SCOPED_TRACE(ban);
    const auto rows = d->dictionary_to_items(build_key_to_ignore_hash_set(ban), 10);
    EXPECT_EQ(keys_of(rows), (std::vector<std::string>{"i"}));
  }
}

TEST(HeadlinesWords, BanListsEqualUpToCaseAndSeparators) {
  const KeyToIgnoreHashSet expected = {"the", "re", "fw", "\xC3\xA9t\xC3\xA9"};
  for (const char* text : {"the re fw \xC3\xA9t\xC3\xA9", "THE\nRe\n\nfW \xC3\x89T\xC3\x89", "  the,re;;fw...\t\xC3\xA9t\xC3\xA9  ",
                           "the-re/fw \"e\xCC\x81te\xCC\x81\" the RE"}) {
    EXPECT_EQ(build_key_to_ignore_hash_set(text), expected) << text;
  }
  EXPECT_EQ(build_key_to_ignore_hash_set(""), KeyToIgnoreHashSet{});
  EXPECT_EQ(build_key_to_ignore_hash_set("e-mail"), (KeyToIgnoreHashSet{"e", "mail"}));
}

TEST(HeadlinesWords, DecimalDigitCounts) {
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
      {0, 1}, {1, 1}, {9, 1}, {10, 2}, {999, 3}, {1000, 4}, {UINT64_MAX, 20}};
  for (const auto& [value, digits] : cases) EXPECT_EQ(decimal_digit_count(value), digits) << value;
}

TEST(HeadlinesDictionary, WorkedCountsOfOneSubject) {
  const auto d = dictionary_of({note("Re: RE: Meeting")});
  const auto re = d->find("re");
  const auto meeting = d->find("meeting");
  ASSERT_TRUE(re && meeting);
  EXPECT_EQ(d->to_item(*re), (Item{"re", {{"RE", 1}, {"Re", 1}}, 2}));
  EXPECT_EQ(d->to_item(*meeting), (Item{"meeting", {{"Meeting", 1}}, 1}));
  EXPECT_EQ(co_occurring(*d, "re"), (std::vector<Item>{{"meeting", {{"Meeting", 2}}, 2}}));
  EXPECT_EQ(co_occurring(*d, "meeting"), (std::vector<Item>{{"re", {{"RE", 1}, {"Re", 1}}, 2}}));
}

TEST(HeadlinesDictionary, WhatCountsAndWhatDoesNot) {
  const auto d = dictionary_of({
      note("hello hello world"),
      note("  ... -- !! "),
      {"IPM.Note", std::nullopt},
      {"IPM.Note.SMIME", "hello"},
      {"ipm.note", "hello"},
      {"IPM.Appointment", "hello"},
      {std::nullopt, "hello"},
      {std::string("IPM.Note\0", 9), "world"},  // stored with its terminator: still an e-mail
  });
  EXPECT_EQ(d->dictionary_to_items({}, 10), (std::vector<Item>{{"world", {{"world", 2}}, 2}, {"hello", {{"hello", 1}}, 1}}));
  EXPECT_EQ(d->subject_count(), 2u);
  EXPECT_TRUE(dictionary_of({note("?!"), {"IPM.Note", std::nullopt}})->empty());
  EXPECT_TRUE(dictionary_of({})->empty());
}

TEST(HeadlinesDictionary, EqualCountsInByteOrderOfTheKeys) {
  const auto d = dictionary_of({note("\xC3\xA9mile zebra apple"), note("zebra2 Apple2 apple2"), note("app")});
  // émile's first byte (0xC3) sorts after every ASCII letter; a key that is a prefix of another comes first.
  EXPECT_EQ(keys_of(d->dictionary_to_items({}, 10)),
            (std::vector<std::string>{"apple2", "app", "apple", "zebra", "zebra2", "\xC3\xA9mile"}));
  EXPECT_EQ(keys_of(d->dictionary_to_items({}, 2)), (std::vector<std::string>{"apple2", "app"}));
}

TEST(HeadlinesDictionary, SecondWordsLeaveOutBannedKeysBeforeTheCut) {
  // w00 shares 40 subjects with "hub", w01 39, ... w29 11.
  std::vector<Mail> mails;
  for (int i = 0; i < 30; ++i) {
    const std::string w = (i < 10 ? "w0" : "w") + std::to_string(i);
    for (int n = 0; n < 40 - i; ++n) mails.push_back(note("hub " + w));
  }
  const auto d = dictionary_of(mails);
  std::vector<std::string> expected;
  for (int i = 5; i < 25; ++i) expected.push_back((i < 10 ? "w0" : "w") + std::to_string(i));
  const auto rows = co_occurring(*d, "hub", "w00 W01 w02\nw03 w04");
  EXPECT_EQ(keys_of(rows), expected);
  EXPECT_EQ(rows.front().count, 35u);
  EXPECT_EQ(co_occurring(*d, "hub").size(), 20u);
  EXPECT_EQ(co_occurring(*d, "w07"), (std::vector<Item>{{"hub", {{"hub", 33}}, 33}}));
}

// The dictionary as a plain table of every key with every key it occurred with, counted message by message;
// rows and co-occurrences are compared with it.
struct PlainEntry {
  std::uint64_t count = 0;
  std::map<std::string, std::uint64_t> words;
  std::map<std::string, PlainEntry> dictionary;
};

std::map<std::string, PlainEntry> plain_dictionary(const std::vector<std::string>& subjects) {
  std::map<std::string, PlainEntry> out;
  for (const auto& subject : subjects) {
    const auto words = split_into_words(subject);
    for (const auto w : words) {
      auto& entry = out[word_to_key(w)];
      ++entry.count;
      ++entry.words[std::string(w)];
      for (const auto w2 : words) {
        const auto k2 = word_to_key(w2);
        if (k2 == word_to_key(w)) continue;
        auto& inner = entry.dictionary[k2];
        ++inner.count;
        ++inner.words[std::string(w2)];
      }
    }
  }
  return out;
}

std::vector<Item> plain_rows(const std::map<std::string, PlainEntry>& dictionary, const KeyToIgnoreHashSet& ban,
                             std::size_t limit) {
  std::vector<Item> rows;
  for (const auto& [key, entry] : dictionary) {
    if (ban.contains(key)) continue;
    Item item{key, {}, entry.count};
    for (const auto& [w, c] : entry.words) item.words.push_back({w, c});
    std::stable_sort(item.words.begin(), item.words.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
    rows.push_back(std::move(item));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Item& a, const Item& b) { return a.count > b.count; });
  if (rows.size() > limit) rows.resize(limit);
  return rows;
}

TEST(HeadlinesDictionary, SameRowsAndCoOccurrencesAsAFullPairTable) {
  // Subjects drawn from a small vocabulary with case variants and repeats, so that counts tie and keys have
  // several forms; enough of them that the build counts them in several slices and merges those.
  const std::vector<std::string> vocabulary = {"Re", "RE", "re", "FW", "Fw", "budget", "Budget", "meeting",
                                               "MEETING", "q3", "Q3", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89",
                                               "e\xCC\x81te\xCC\x81", "plan", "2024", "x", "y", "z", "alpha"};
  std::uint64_t seed = 12345;
  const auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(seed >> 33);
  };
  std::vector<std::string> subjects;
  std::vector<Mail> mails;
  for (int m = 0; m < 20'000; ++m) {
    std::string subject;
    const std::size_t words = next() % 7;
    for (std::size_t w = 0; w < words; ++w) subject += vocabulary[next() % vocabulary.size()] + (next() % 3 ? " " : ": ");
    subjects.push_back(subject);
    mails.push_back(note(subject));
  }
  const auto plain = plain_dictionary(subjects);
  const auto d = dictionary_of(mails);
  ASSERT_EQ(d->size(), plain.size());
  for (const char* ban_list : {"", "re", "RE budget", "\xC3\xA9t\xC3\xA9 x y z q3 plan"}) {
    SCOPED_TRACE(ban_list);
    const auto ban = build_key_to_ignore_hash_set(ban_list);
    EXPECT_EQ(d->dictionary_to_items(ban, SIZE_MAX), plain_rows(plain, ban, SIZE_MAX));
    // Filtering the stored order gives the order a fresh sort gives.
    std::vector<std::string> filtered;
    for (const auto id : d->unbanned_row_order(ban)) filtered.push_back(std::string(d->key(id)));
    EXPECT_EQ(filtered, keys_of(plain_rows(plain, ban, SIZE_MAX)));
    for (const auto& [key, entry] : plain) {
      EXPECT_EQ(co_occurring(*d, key, ban_list), plain_rows(entry.dictionary, ban, 20)) << key;
    }
  }
}

TEST(HeadlinesDictionary, StopsWhenSuperseded) {
  std::vector<Mail> many(20'000, note("hello world"));
  std::size_t asked = 0;
  EXPECT_FALSE(build_frequency_dictionary(input_of(many), [&] { return ++asked == 1; }));
  EXPECT_EQ(asked, 1u);
}

// A root whose filtered forest holds one PST with these mails, summarised, at the given forest version.
void set_forest(SharedRootState& root, const std::vector<Mail>& mails, std::uint64_t version) {
  test::set_filtered_forest(root, summaries_of(mails), mails.size(), version);
}

SharedRoot test_root() { return test::view_test_root(); }

Json page_of(const SharedRoot& root) {
  std::shared_lock lock(root->lock);
  return root->state.headlines.get_web_page_state(HeadlinesPlace::of(root->state));
}

using Counter = test::RefreshCounter;

WebPageAction select(WebPageActionViewName view) { return WebPageAction{WebPageAction::SelectView{view}}; }
WebPageAction select_key(std::optional<std::string> key) { return WebPageAction{WebPageAction::HeadlinesSelectKey{std::move(key)}}; }
WebPageAction ban(std::string text) { return WebPageAction{WebPageAction::HeadlinesUpdateBanList{std::move(text)}}; }
WebPageAction items_above(std::uint64_t n) { return WebPageAction{WebPageAction::HeadlinesUpdateItemsAbove{n}}; }
const ServerEvent kForestChanged{ServerEvent::FilteredUuidForestHasChanged{}};

std::vector<std::string> page_keys(const Json& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r["key"]);
  return out;
}

TEST(HeadlinesView, RebuildsOnlyWhileShownAndOutOfDate) {
  const auto root = test_root();
  Counter refreshes;
  const auto context = refreshes.context(root);
  set_forest(*root, {note("Re: budget"), note("RE: budget plan"), note("plan")}, 1);

  EXPECT_EQ(page_of(root).dump(),
            R"({"itemsAbove":0,"itemsBelow":0,"scrollTopInPx":0.0,"maxCount":0,"maxDigitCount":0,"selectedItem":null,)"
            R"("firstWords":[],"secondWords":[],"banList":""})");

  // Hidden: the forest's change and another view's selection rebuild nothing but refresh once each.
  HeadlinesServerState::on_server_event(context, kForestChanged);
  HeadlinesServerState::dispatch_web_page_action(context, select(WebPageActionViewName::Participants));
  EXPECT_EQ(*refreshes, 2u);
  EXPECT_EQ(page_of(root)["firstWords"].dump(), "[]");

  HeadlinesServerState::dispatch_web_page_action(context, select(WebPageActionViewName::Headlines));
  EXPECT_EQ(*refreshes, 3u);
  Json page = page_of(root);
  EXPECT_EQ(page["firstWords"].dump(),
            R"([{"key":"budget","count":2,"words":[{"word":"budget","count":2}]},)"
            R"({"key":"plan","count":2,"words":[{"word":"plan","count":2}]},)"
            R"({"key":"re","count":2,"words":[{"word":"RE","count":1},{"word":"Re","count":1}]}])");
  EXPECT_EQ(page["maxCount"], 2);
  EXPECT_EQ(page["maxDigitCount"], 1);
  EXPECT_EQ(page["selectedItem"]["key"], "budget");  // the first row, chosen by the rebuild
  EXPECT_EQ(page_keys(page["secondWords"]), (std::vector<std::string>{"re", "plan"}));
  EXPECT_EQ(root->state.headlines.status.built_version, 1u);

  // Up to date: no rebuild (the summaries are gone, a rebuild would empty the view), one refresh.
  {
    std::unique_lock lock(root->lock);
    root->state.message_summaries.psts.clear();
  }
  HeadlinesServerState::dispatch_web_page_action(context, select(WebPageActionViewName::Headlines));
  EXPECT_EQ(*refreshes, 4u);
  EXPECT_EQ(page_of(root)["firstWords"].size(), 3u);

  // Hidden while the forest changes: old results kept; shown again: rebuilt.
  HeadlinesServerState::dispatch_web_page_action(context, select(WebPageActionViewName::Timeline));
  set_forest(*root, {note("solo")}, 2);
  HeadlinesServerState::on_server_event(context, kForestChanged);
  EXPECT_EQ(page_of(root)["firstWords"].size(), 3u);
  HeadlinesServerState::dispatch_web_page_action(context, select(WebPageActionViewName::Headlines));
  page = page_of(root);
  EXPECT_EQ(page_keys(page["firstWords"]), (std::vector<std::string>{"solo"}));
  EXPECT_EQ(page["selectedItem"]["key"], "solo");
  EXPECT_EQ(page["secondWords"].dump(), "[]");
  EXPECT_EQ(*refreshes, 7u);

  // Other actions and events are ignored without a refresh.
  HeadlinesServerState::dispatch_web_page_action(context, WebPageAction{WebPageAction::TimelineUpdateScrollTopInPx{3.0F}});
  HeadlinesServerState::on_server_event(context, ServerEvent{ServerEvent::SearchEngineHasBeenRun{}});
  EXPECT_EQ(*refreshes, 7u);
}

TEST(HeadlinesView, WindowOfTheFirstWordsAndTheScrollOffset) {
  const auto root = test_root();
  Counter refreshes;
  const auto context = refreshes.context(root);
  std::vector<Mail> mails;
  for (int i = 0; i < 160; ++i) mails.push_back(note("k" + std::to_string(1000 + i)));
  set_forest(*root, mails, 1);
  HeadlinesServerState::dispatch_web_page_action(context, select(WebPageActionViewName::Headlines));
  struct Case {
    std::uint64_t above;
    std::size_t rows;
    std::uint64_t below;
    const char* first;
  };
  for (const auto& c : {Case{0, 150, 10, "k1000"}, Case{20, 140, 0, "k1020"}, Case{200, 0, 0, nullptr},
                        Case{UINT64_MAX, 0, 0, nullptr}}) {
    SCOPED_TRACE(c.above);
    const auto before = *refreshes;
    HeadlinesServerState::dispatch_web_page_action(context, items_above(c.above));
    EXPECT_EQ(*refreshes, before + 1);
    const Json page = page_of(root);
    EXPECT_EQ(page["itemsAbove"], c.above);
    EXPECT_EQ(page["firstWords"].size(), c.rows);
    EXPECT_EQ(page["itemsBelow"], c.below);
    if (c.first) {
      EXPECT_EQ(page["firstWords"][0]["key"], c.first);
    }
  }
  // The offset: stored without a refresh; a ban list and a key selection leave the window where it is.
  const auto before = *refreshes;
  HeadlinesServerState::dispatch_web_page_action(context, WebPageAction{WebPageAction::HeadlinesUpdateScrollTopInPx{250.5F}});
  EXPECT_EQ(*refreshes, before);
  HeadlinesServerState::dispatch_web_page_action(context, items_above(20));
  HeadlinesServerState::dispatch_web_page_action(context, ban("k1020"));
  HeadlinesServerState::dispatch_web_page_action(context, select_key("k1001"));
  const Json page = page_of(root);
  EXPECT_EQ(page["scrollTopInPx"].dump(), "250.5");
  EXPECT_EQ(page["itemsAbove"], 20);
  EXPECT_EQ(page["firstWords"][0]["key"], "k1021");
  EXPECT_EQ(page["itemsBelow"], 0);
}

TEST(HeadlinesView, SelectionAndBanList) {
  const auto root = test_root();
  Counter refreshes;
  const auto context = refreshes.context(root);
  set_forest(*root, {note("Re: budget"), note("RE: budget plan"), note("Re plan"), note("budget q3")}, 1);
  HeadlinesServerState::dispatch_web_page_action(context, select(WebPageActionViewName::Headlines));
  EXPECT_EQ(page_of(root)["selectedItem"]["key"], "budget");

  // No key: no item, no second words, and no default until the next ban-list change.
  HeadlinesServerState::dispatch_web_page_action(context, select_key(std::nullopt));
  Json page = page_of(root);
  EXPECT_TRUE(page["selectedItem"].is_null());
  EXPECT_EQ(page["secondWords"].dump(), "[]");

  // A key absent from the dictionary: no item, no second words.
  HeadlinesServerState::dispatch_web_page_action(context, select_key("nowhere"));
  page = page_of(root);
  EXPECT_TRUE(page["selectedItem"].is_null());
  EXPECT_EQ(page["secondWords"].dump(), "[]");

  // A banned key that the dictionary holds is shown; its second words leave out the banned keys.
  HeadlinesServerState::dispatch_web_page_action(context, ban("PLAN re"));
  EXPECT_EQ(page_of(root)["selectedItem"]["key"], "budget");  // "nowhere" was replaced by the first row
  HeadlinesServerState::dispatch_web_page_action(context, select_key("re"));
  page = page_of(root);
  EXPECT_EQ(page["selectedItem"].dump(), R"({"key":"re","count":3,"words":[{"word":"Re","count":2},{"word":"RE","count":1}]})");
  EXPECT_EQ(page_keys(page["secondWords"]), (std::vector<std::string>{"budget"}));
  EXPECT_EQ(page["banList"], "PLAN re");
  EXPECT_EQ(page_keys(page["firstWords"]), (std::vector<std::string>{"budget", "q3"}));

  // Banning the selected key moves the selection to the first row and recomputes its second words.
  HeadlinesServerState::dispatch_web_page_action(context, select_key("plan"));
  HeadlinesServerState::dispatch_web_page_action(context, ban("plan re budget"));
  page = page_of(root);
  EXPECT_EQ(page["selectedItem"]["key"], "q3");
  EXPECT_EQ(page["secondWords"].dump(), "[]");
  EXPECT_EQ(page["maxCount"], 1);

  // Banning every key: no key selected, both lists empty, digit count 1.
  HeadlinesServerState::dispatch_web_page_action(context, ban("plan re budget Q3"));
  page = page_of(root);
  EXPECT_TRUE(page["selectedItem"].is_null());
  EXPECT_EQ(page["firstWords"].dump(), "[]");
  EXPECT_EQ(page["secondWords"].dump(), "[]");
  EXPECT_EQ(page["maxCount"], 0);
  EXPECT_EQ(page["maxDigitCount"], 1);
}

TEST(HeadlinesView, OverlappingWorkEndsWithTheNewestInputs) {
  const auto root = test_root();
  {
    std::unique_lock lock(root->lock);
    root->state.headlines.status.is_selected = true;
  }
  // Two rebuilds: the older takes its input, the forest changes, the newer one runs and stores; the older
  // one, finishing last, is dropped.
  set_forest(*root, {note("old")}, 1);
  const auto older = begin_view_rebuild<HeadlinesServerState>(*root);
  ASSERT_TRUE(older);
  set_forest(*root, {note("new new2")}, 2);
  EXPECT_TRUE(HeadlinesServerState::build_server_state(root));
  const auto older_dictionary = *build_frequency_dictionary(*older, [] { return false; });
  EXPECT_FALSE(store_view_rebuild<HeadlinesServerState>(
      *root, older->version, [&](HeadlinesPlace& place) { place.view.frequency_dictionary = older_dictionary; }));
  EXPECT_EQ(page_keys(page_of(root)["firstWords"]), (std::vector<std::string>{"new", "new2"}));
  EXPECT_EQ(root->state.headlines.status.built_version, 2u);

  // Lists computed from inputs that changed meanwhile are not stored; the change's own computation is.
  const auto stale = HeadlinesServerState::lists_inputs(root);
  HeadlinesServerState::dispatch_web_page_action(Counter{}.context(root), ban("NEW"));
  EXPECT_FALSE(HeadlinesServerState::store_lists(
      root, stale.stamp, HeadlinesLists::compute(*stale.dictionary, stale.ban_list, stale.selected_key, true)));
  EXPECT_EQ(page_keys(page_of(root)["firstWords"]), (std::vector<std::string>{"new2"}));
  EXPECT_EQ(page_of(root)["selectedItem"]["key"], "new2");

  // A ban list typed while a rebuild counts: the rebuild's store makes its lists again from the newer text.
  set_forest(*root, {note("alpha beta"), note("alpha")}, 3);
  const auto input = begin_view_rebuild<HeadlinesServerState>(*root);
  ASSERT_TRUE(input);
  const auto counting = HeadlinesServerState::lists_inputs(root);
  const auto dictionary = *build_frequency_dictionary(*input, [] { return false; });
  auto made = HeadlinesLists::compute(*dictionary, counting.ban_list, counting.selected_key, true);
  HeadlinesServerState::dispatch_web_page_action(Counter{}.context(root), ban("alpha"));
  EXPECT_TRUE(store_view_rebuild<HeadlinesServerState>(*root, input->version, [&](HeadlinesPlace& place) {
    place.view.store_dictionary(dictionary, std::move(made), counting.stamp);
  }));
  const Json page = page_of(root);
  EXPECT_EQ(page_keys(page["firstWords"]), (std::vector<std::string>{"beta"}));
  EXPECT_EQ(page["selectedItem"]["key"], "beta");
  EXPECT_EQ(page["banList"], "alpha");
}

}  // namespace
}  // namespace velmor::api::headlines
