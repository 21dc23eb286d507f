// The search engine: one table of query cases over an engine fed with messages directly; a body word of an
// Enron message found exactly in the messages whose body holds it, through the whole back end; a PST added
// under an active filter is filtered from the start; a removed PST keeps no engine or result; a search whose
// query was replaced meanwhile stores nothing; every attachment name the inbox shows on the samples found by a
// part of it, and nothing else.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/search_engine/search_engine.hpp"
#include "api/stamped_load.hpp"
#include "file_format/pst/utf8/messaging/message.hpp"
#include "inbox_test_support.hpp"

namespace velmor::test {
namespace {

using api::RootServerStateFilterQuery;
using api::RootWebPageStateFilterMode;
using api::RootWebPageStateFilterQuery;
using api::search_engine::MessageUuidSearchEngine;
using api::search_engine::SearchableMessage;
using file_format::pst::utf8::messaging::NaiveDateTime;

NaiveDateTime at(std::int64_t unix_seconds, std::uint32_t nanosecond = 0) {
  NaiveDateTime t;
  t.unix_seconds = unix_seconds;
  t.nanosecond = nanosecond;
  return t;
}

struct Fixture {
  std::vector<util::Uuid> uuids;
  std::vector<std::optional<SearchableMessage>> messages;
  MessageUuidSearchEngine engine;

  Fixture() {
    auto add = [&](SearchableMessage m) { messages.emplace_back(std::move(m)); };
    SearchableMessage m0;  // 0: budget meeting, delivered at 1,000 s
    m0.subject = "Budget meeting for Q3";
    m0.normalized_body = "see the attached spreadsheet";
    m0.sender_name = "Ann Lee";
    m0.recipient_names = {"Ann Lee", "Ann Smith", "Ann Lee"};  // display to, then cc again
    m0.delivery_time = at(1000);
    m0.attachment_file_names = {"Q3 budget.xlsx"};
    add(m0);
    SearchableMessage m1;  // 1: the words only in the body, same second as 0 plus a fraction
    m1.subject = "Re: numbers averyveryverylongwordinthesubject";
    m1.normalized_body = "budget meeting moved; averyveryverylongwordthatisnotindexed";
    m1.delivery_time = at(1000, 999'999'999);
    add(m1);
    SearchableMessage m2;  // 2: an appointment (any class is indexed), no delivery time
    m2.subject = "INVOICE review";
    add(m2);
    SearchableMessage m3;  // 3: delivered before 1970 with a fraction: its second is -1
    m3.subject = "invoice old";
    m3.delivery_time = at(-1, 500'000'000);
    add(m3);
    messages.emplace_back(std::nullopt);  // 4: does not read
    for (std::size_t i = 0; i < messages.size(); ++i) uuids.push_back(util::Uuid::new_v4());
    engine = MessageUuidSearchEngine::build_from(uuids, [&](std::size_t i) { return messages[i]; });
  }

  std::optional<std::set<std::size_t>> run(const RootServerStateFilterQuery& query) const {
    const auto result = engine.search(query);
    if (!result) return std::nullopt;
    std::set<std::size_t> found;
    for (const auto& [uuid, score] : *result) {
      found.insert(static_cast<std::size_t>(std::find(uuids.begin(), uuids.end(), uuid) - uuids.begin()));
    }
    return found;
  }
};

RootServerStateFilterQuery query_of(RootWebPageStateFilterQuery page) { return RootServerStateFilterQuery::from_page(page); }

TEST(SearchEngine, QueryCases) {
  const Fixture f;
  using Found = std::optional<std::set<std::size_t>>;
  auto words = [](std::string subject, std::string body, RootWebPageStateFilterMode mode) {
    RootWebPageStateFilterQuery q;
    q.subject = std::move(subject);
    q.body = std::move(body);
    q.search_mode = mode;
    return query_of(q);
  };
  auto range = [](std::optional<std::int64_t> from, std::optional<std::int64_t> to, std::string subject = "") {
    RootServerStateFilterQuery q = query_of({});
    q.subject_words = subject.empty() ? std::vector<std::string>{} : std::vector<std::string>{subject};
    if (from) q.from = api::OffsetDateTime{*from, 0, 0};
    if (to) q.to = api::OffsetDateTime{*to, 0, 0};
    return q;
  };
  const auto regular = RootWebPageStateFilterMode::Regular;
  const auto any_case = RootWebPageStateFilterMode::CaseInsensitive;
  struct Case {
    const char* name;
    RootServerStateFilterQuery query;
    Found want;
  };
  RootWebPageStateFilterQuery recipients;
  recipients.recipient_name = "ann";
  RootWebPageStateFilterQuery attachment;
  attachment.attachment_file_name = ".xlsx budget";
  RootWebPageStateFilterQuery sender;
  sender.sender_name = "Lee";
  sender.search_mode = regular;
  const std::vector<Case> cases = {
      {"empty query: no filter", query_of({}), std::nullopt},
      {"both subject words required", words("budget meeting", "", any_case), Found{{0}}},
      {"body holding both words does not pass a subject query", words("meeting moved", "", any_case), Found{std::set<std::size_t>{}}},
      {"body words", words("", "budget moved", any_case), Found{{1}}},
      {"one word without hit empties the result", words("budget nowhere", "", any_case), Found{std::set<std::size_t>{}}},
      {"case-insensitive finds INVOICE and invoice", words("INVOICE", "", any_case), Found{{2, 3}}},
      {"regular mode keeps the case", words("INVOICE", "", regular), Found{{2}}},
      {"regular mode: lowercase query misses the capital", words("budget", "", regular), Found{std::set<std::size_t>{}}},
      {"a body word over 20 bytes is never indexed", words("", "averyveryverylongword", any_case), Found{std::set<std::size_t>{}}},
      {"a subject word over 20 bytes is indexed", words("averyveryverylongword", "", any_case), Found{{1}}},
      {"the same word in the subject list can match", words("INVOICE", "", any_case), Found{{2, 3}}},
      {"sender name", query_of(sender), Found{{0}}},
      {"recipient names", query_of(recipients), Found{{0}}},
      {"attachment file names", query_of(attachment), Found{{0}}},
      {"range: both seconds included, fraction dropped", range(1000, 1000 + 1), Found{{0, 1}}},
      {"range ending at the delivery second", range(0, 1000), Found{{0, 1}}},
      {"range starting after the second", range(1001, 5000), Found{std::set<std::size_t>{}}},
      {"reversed range: no filter, words ignored", range(2000, 1000, "nowhere"), std::nullopt},
      {"equal bounds: no filter", range(1000, 1000), std::nullopt},
      {"empty range: empty result without searching words", range(5000, 6000, "INVOICE"), Found{std::set<std::size_t>{}}},
      {"a message without delivery time never passes a range", range(-100, 100000, "review"), Found{std::set<std::size_t>{}}},
      {"pre-1970 fraction is in second -1", range(-1, -1 + 1), Found{{3}}},
      {"pre-1970 fraction is not in second 0", range(0, 999), Found{std::set<std::size_t>{}}},
      {"range and words together", range(-10, 5000, "old"), Found{{3}}},
  };
  for (const auto& c : cases) EXPECT_EQ(f.run(c.query), c.want) << c.name;
}

TEST(SearchEngine, CountsRecipientNamesOnceAndScoresByTheWordIndex) {
  const Fixture f;
  // 'Ann Lee' in two lists counts once, 'Ann Smith' adds a second 'Ann'.
  EXPECT_EQ(f.engine.recipient_name_index.counts_of(util::WordSearchIndex::Words::Regular, "Ann"),
            (std::vector<std::pair<util::WordSearchIndexOrdinal, util::WordSearchIndexCount>>{{0, 2}}));
  EXPECT_EQ(f.engine.recipient_name_index.counts_of(util::WordSearchIndex::Words::Regular, "Lee"),
            (std::vector<std::pair<util::WordSearchIndexOrdinal, util::WordSearchIndexCount>>{{0, 1}}));
  // Among thousands of names in any order, each distinct name still counts once.
  SearchableMessage crowded;
  for (int round = 0; round < 32; ++round) {
    for (int i = 999; i >= 0; --i) crowded.recipient_names.push_back("Person p" + std::to_string((i * 7 + round) % 1000));
  }
  const auto one = MessageUuidSearchEngine::build_from({util::Uuid::new_v4()}, [&](std::size_t) { return crowded; });
  EXPECT_EQ(one.recipient_name_index.counts_of(util::WordSearchIndex::Words::Regular, "Person"),
            (std::vector<std::pair<util::WordSearchIndexOrdinal, util::WordSearchIndexCount>>{{0, 1000}}));
  EXPECT_EQ(one.recipient_name_index.counts_of(util::WordSearchIndex::Words::Regular, "p999"),
            (std::vector<std::pair<util::WordSearchIndexOrdinal, util::WordSearchIndexCount>>{{0, 1}}));

  // The score is the sum over the hit sets: 'Budget' (whole word, about 10^10) and 'meeting' (about 10^10).
  RootWebPageStateFilterQuery q;
  q.subject = "Budget meeting";
  q.search_mode = RootWebPageStateFilterMode::Regular;
  const auto result = f.engine.search(query_of(q));
  ASSERT_TRUE(result && result->size() == 1);
  EXPECT_NEAR(result->begin()->second, 2.0e10F, 2.0e10F * 0.01F);
}

// Every message of a PST whose normalized body holds `word`, read message by message from the file.
std::set<util::Uuid> messages_with_body_word(const file_format::pst::Pst& pst, const api::uuid_forest::UuidTree& tree,
                                             const std::string& word) {
  std::set<util::Uuid> out;
  for (const auto& [uuid, entry] : tree.messages) {
    auto message = pst.read_normal_message(entry.nid);
    if (!message) continue;
    const auto body = pst.get_message_normalized_body(*message);
    if (!body || !*body) continue;
    for (const auto piece : util::split_words(**body)) {
      if (piece.size() <= api::search_engine::kBodyWordByteLimit && piece.find(word) != std::string_view::npos) {
        out.insert(uuid);
        break;
      }
    }
  }
  return out;
}

std::set<util::Uuid> filtered_messages(HeadlessHarness& h) {
  std::set<util::Uuid> out;
  std::shared_lock lock(h.root()->lock);
  for (const auto& [pst_uuid, tree] : h.root()->state.filtered_uuid_forest.trees) {
    for (const auto& [uuid, message] : tree->messages) out.insert(uuid);
  }
  return out;
}

void set_body_query(HeadlessHarness& h, const std::string& body) {
  (void)h.dispatch(body_query_action(body));
}

TEST(SearchEngine, FiltersTheForestOfEveryPstThroughTheWholeBackEnd) {
  HeadlessHarness h;
  const auto enron = sample_path("enron-lokay.pst");
  drop_file(h, enron);
  util::Uuid enron_uuid;
  std::optional<file_format::pst::Pst> pst;
  api::uuid_forest::UuidTree tree;
  std::size_t all = 0;
  {
    std::shared_lock lock(h.root()->lock);
    ASSERT_EQ(h.root()->state.psts.size(), 1U);
    enron_uuid = h.root()->state.psts.begin()->first;
    pst = h.root()->state.psts.begin()->second;
    tree = *h.root()->state.unfiltered_uuid_forest.trees.at(enron_uuid);
    all = tree.messages.size();
  }
  ASSERT_GT(all, 10U);
  // A word of one message's body that some but not all messages hold.
  std::string word;
  std::set<util::Uuid> want;
  std::vector<api::uuid_forest::UuidTreeMessage> entries;
  for (const auto& [uuid, entry] : tree.messages) entries.push_back(entry);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.nid.value < b.nid.value; });
  for (const auto& entry : entries) {
    auto message = pst->read_normal_message(entry.nid);
    if (!message) continue;
    const auto body = pst->get_message_normalized_body(*message);
    if (!body || !*body) continue;
    for (const auto piece : util::split_words(**body)) {
      if (piece.size() < 7 || piece.size() > 12 ||
          !std::all_of(piece.begin(), piece.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); })) {
        continue;
      }
      want = messages_with_body_word(*pst, tree, std::string(piece));
      if (want.size() > 1 && want.size() < all) {
        word = piece;
        break;
      }
    }
    if (!word.empty()) break;
  }
  ASSERT_FALSE(word.empty());

  set_body_query(h, word);
  EXPECT_EQ(filtered_messages(h), want);
  EXPECT_EQ(h.state()["mainpanel"]["t"], "inbox");  // no longer loading

  // Subjects and attachment names against the independent reader's facts: the messages (by node id) whose
  // subject, or one of whose attachment names, has a word holding the query.
  const auto facts = facts_of("enron-lokay.pst");
  auto node_ids_of = [&](const std::set<util::Uuid>& uuids) {
    std::set<std::uint32_t> out;
    for (const auto& uuid : uuids) out.insert(tree.messages.at(uuid).nid.value);
    return out;
  };
  struct FactCase {
    const char* key;
    std::string word;
  };
  for (const FactCase& c : {FactCase{"subject", "Power"}, FactCase{"attachmentFileName", ".gif"}}) {
    SCOPED_TRACE(c.key);
    std::set<std::uint32_t> expected;
    for (const auto& m : facts["messages"]) {
      std::vector<std::string> texts;
      if (std::string(c.key) == "subject") {
        if (m["subject"].is_string()) texts.push_back(m["subject"].get<std::string>());
      } else {
        for (const auto& a : m["attachments"]) {
          if (a["long_filename"].is_string()) texts.push_back(a["long_filename"].get<std::string>());
        }
      }
      for (const auto& text : texts) {
        if (text.find(c.word) != std::string::npos) expected.insert(m["identifier"].get<std::uint32_t>());
      }
    }
    ASSERT_FALSE(expected.empty());
    nlohmann::json query = {{"subject", ""}, {"body", ""}, {"senderName", ""}, {"recipientName", ""},
                            {"fromDeliveryTime", ""}, {"toDeliveryTime", ""}, {"incorectDeliveryTimeRange", false},
                            {"attachmentFileName", ""}, {"searchMode", {{"t", "regular"}}}};
    query[c.key] = c.word;
    (void)h.dispatch(nlohmann::json{{"t", "updateFilterQuery"}, {"c", {{"query", query}}}}.dump());
    EXPECT_EQ(node_ids_of(filtered_messages(h)), expected);
  }
  set_body_query(h, word);

  // A PST added under the active filter is filtered from the start.
  drop_file(h, sample_path("pstsdk-sample1.pst"));
  {
    std::shared_lock lock(h.root()->lock);
    ASSERT_EQ(h.root()->state.search_engine.search_results.size(), 2U);
    for (const auto& [uuid, result] : h.root()->state.search_engine.search_results) EXPECT_TRUE(result.has_value());
  }
  EXPECT_EQ(filtered_messages(h), want);  // the other file's bodies do not hold the word

  // Cleared, everything shows again.
  set_body_query(h, "");
  EXPECT_GT(filtered_messages(h).size(), all);

  // A removed PST keeps no engine and no result; the next filter change only runs on the others.
  remove_file(h, enron);
  set_body_query(h, word);
  std::shared_lock lock(h.root()->lock);
  EXPECT_FALSE(h.root()->state.search_engine.message_uuid_search_engines.contains(enron_uuid));
  EXPECT_FALSE(h.root()->state.search_engine.search_results.contains(enron_uuid));
  EXPECT_EQ(h.root()->state.search_engine.search_results.size(), 1U);
}

// The attachment names the inbox shows (long file name, else the table's file name, else the display name)
// are those of the independent reader's facts, and each is found by a part of one of its words in any case:
// exactly the messages, over all shared samples loaded together, that have an attachment name with a word
// holding that part.
TEST(SearchEngine, FindsEveryAttachmentNameTheInboxShowsByAPartOfIt) {
  HeadlessHarness h;
  for (const auto& sample : readable_samples()) drop_file(h, sample_path(sample));
  using MessageKey = std::pair<std::string, std::uint32_t>;  // sample, node id
  std::map<MessageKey, std::vector<std::string>> shown;       // the names each readable message shows
  std::map<util::Uuid, MessageKey> key_of;
  {
    std::shared_lock lock(h.root()->lock);
    for (const auto& [pst_uuid, pst] : h.root()->state.psts) {
      const std::string sample = pst.path().filename().string();
      const auto facts = facts_of(sample);
      for (const auto& [uuid, entry] : h.root()->state.unfiltered_uuid_forest.trees.at(pst_uuid)->messages) {
        const MessageKey key{sample, entry.nid.value};
        key_of[uuid] = key;
        auto message = pst.read_normal_message(entry.nid);
        if (!message) continue;
        const nlohmann::json* fact = nullptr;
        for (const auto& m : facts["messages"]) {
          if (m["identifier"] == entry.nid.value) fact = &m;
        }
        ASSERT_NE(fact, nullptr) << sample << " " << entry.nid.value;
        std::size_t count = 0;
        for (const auto& [id, preview] : message->attachment_previews.value_or(decltype(message->attachment_previews)::value_type{})) {
          const auto name = message->attachment_name(pst.database(), preview);
          std::optional<std::string> expected;
          for (const auto& a : (*fact)["attachments"]) {
            if (a["identifier"] == id && a["name"].is_string()) expected = a["name"].get<std::string>();
          }
          EXPECT_EQ(name, expected) << sample << " message " << entry.nid.value << " attachment " << id;
          if (name) shown[key].push_back(*name);
          ++count;
        }
        EXPECT_EQ(count, (*fact)["attachments"].size()) << sample << " " << entry.nid.value;
      }
    }
  }

  // Parts: the middle of each name's longest word (its first and last byte dropped when they are ASCII), in
  // swapped case, and the three names of the report that found nothing.
  const auto swap_case = [](std::string text) {
    for (char& c : text) {
      if (std::isalpha(static_cast<unsigned char>(c))) c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
    }
    return text;
  };
  std::set<std::string> parts = {"Alloc", "1.jpg", "leah_thumper"};
  for (const auto& [key, names] : shown) {
    for (const auto& name : names) {
      std::string_view word;
      for (const auto piece : util::split_words(name)) {
        if (piece.size() > word.size()) word = piece;
      }
      const bool ascii_ends = word.size() >= 3 && static_cast<unsigned char>(word.front()) < 0x80 &&
                              static_cast<unsigned char>(word.back()) < 0x80;
      parts.insert(swap_case(std::string(ascii_ends ? word.substr(1, word.size() - 2) : word)));
    }
  }
  ASSERT_GT(parts.size(), 50U);

  for (const auto& part : parts) {
    std::set<MessageKey> expected;
    const std::string lower_part = util::to_lowercase(part);
    for (const auto& [key, names] : shown) {
      for (const auto& name : names) {
        for (const auto word : util::split_words(name)) {
          if (util::to_lowercase(word).find(lower_part) != std::string::npos) expected.insert(key);
        }
      }
    }
    EXPECT_FALSE(expected.empty()) << part;
    (void)h.dispatch(nlohmann::json{{"t", "updateFilterQuery"},
                                    {"c",
                                     {{"query",
                                       {{"subject", ""}, {"body", ""}, {"senderName", ""}, {"recipientName", ""},
                                        {"fromDeliveryTime", ""}, {"toDeliveryTime", ""},
                                        {"incorectDeliveryTimeRange", false}, {"attachmentFileName", part},
                                        {"searchMode", {{"t", "caseInsensitive"}}}}}}}}
                         .dump());
    std::set<MessageKey> found;
    for (const auto& uuid : filtered_messages(h)) found.insert(key_of.at(uuid));
    EXPECT_EQ(found, expected) << part;
  }
}

}  // namespace
}  // namespace velmor::test
