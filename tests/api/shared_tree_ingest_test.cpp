// The ingest of a copy of enron-lokay.pst whose subjects, senders, display lists and one attachment table's
// file names all name one shared ~7.8 MB data tree (tests/support/shared_tree_pst.hpp): the summaries keep
// each text cut at its limit, the index finds the messages by the tree's words, and every other message's
// summary is the one of the original file; the inbox's card of the table's message shows the cut texts.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

#include "api/pst_ingest/pst_ingest.hpp"
#include "file_format/pst/utf8/messaging/message_reads.hpp"
#include "inbox_test_support.hpp"
#include "shared_tree_pst.hpp"

namespace velmor::test {
namespace {

using api::RootServerStateFilterQuery;
using file_format::pst::Pst;
using util::Uuid;

struct Summary {
  std::optional<std::string> subject, sender, preview;
  std::vector<std::string> recipients;
  bool operator==(const Summary&) const = default;
};

std::map<std::uint32_t, Summary> summaries_of(const api::message_summaries::PstMessageSummaries& s) {
  std::map<std::uint32_t, Summary> out;
  for (const auto& m : s.messages()) {
    Summary summary;
    if (auto v = s.subject(m)) summary.subject = std::string(*v);
    if (auto v = s.sender_name(m)) summary.sender = std::string(*v);
    if (auto v = s.preview(m)) summary.preview = std::string(*v);
    for (const auto id : s.recipient_names(m)) summary.recipients.emplace_back(s.name(id));
    out[m.nid.value] = summary;
  }
  return out;
}

TEST(SharedTreeIngest, TextsAreCutOnceAndOtherMessagesKeepTheirSummaries) {
  const auto crafted = shared_tree::craft({{0x0037, 0x0C1A, 0x0E04, 0x0E03, 0x0E02}, 9, 200});
  ASSERT_GE(crafted.redirected.size(), 60u);
  ASSERT_NE(crafted.table_message, 0u);
  auto original_bytes = read_file_bytes(sample_path("enron-lokay.pst"));
  auto original = Pst::open_memory({original_bytes.begin(), original_bytes.end()});
  auto pst = Pst::open_memory(crafted.bytes);
  ASSERT_TRUE(original && pst);

  api::UuidLedger ledger;
  const auto before = api::pst_ingest::ingest_pst(*original, util::Uuid::new_v4(), ledger);
  const auto pst_uuid = util::Uuid::new_v4();
  const auto after = api::pst_ingest::ingest_pst(*pst, pst_uuid, ledger);
  auto expected = summaries_of(*before.summaries);
  const auto got = summaries_of(*after.summaries);
  ASSERT_EQ(got.size(), 71u);
  const std::string text = shared_tree::shared_text_prefix(32767);
  for (const auto& [nid, ids] : crafted.redirected) {
    auto& summary = expected.at(nid);
    summary.recipients.clear();
    for (const auto id : ids) {
      if (id == 0x0037) summary.subject = text;
      if (id == 0x0C1A) summary.sender = text;
    }
    // The display lists, in the order to, cc, bcc, each one name.
    for (const auto id : {0x0E04, 0x0E03, 0x0E02}) {
      if (std::find(ids.begin(), ids.end(), id) != ids.end()) summary.recipients.push_back(text);
    }
  }
  for (const auto& [nid, summary] : expected) {
    SCOPED_TRACE(nid);
    EXPECT_EQ(got.at(nid), summary);
  }
  // The long text is one word per piece between spaces: found in the subjects, senders, recipients and the
  // one message's attachment names.
  RootServerStateFilterQuery query;
  query.subject_words = {"dolor"};
  const auto by_subject = after.engine->search(query);
  ASSERT_TRUE(by_subject.has_value());
  EXPECT_EQ(by_subject->size(), crafted.redirected.size());
  RootServerStateFilterQuery by_name;
  by_name.attachment_file_name_words = {"ipsum"};
  const auto attachment = after.engine->search(by_name);
  ASSERT_TRUE(attachment.has_value());
  EXPECT_EQ(attachment->size(), 1u);
}

// The inbox's card of the message whose attachment table has 200 rows naming the tree: its subject and each
// attachment's name are the cut text, read through the same limits as the list.
TEST(SharedTreeIngest, TheCardOfAMessageShowsTheCutTexts) {
  const auto crafted = shared_tree::craft({{0x0037}, 9, 200});
  ASSERT_NE(crafted.table_message, 0u);
  const auto path = std::filesystem::temp_directory_path() / ("velmor-shared-" + std::to_string(::getpid()) + ".pst");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(crafted.bytes.data()), static_cast<std::streamsize>(crafted.bytes.size()));
  {
    HeadlessHarness h;
    drop_file(h, path);
    Uuid message;
    {
      std::shared_lock lock(h.root()->lock);
      const auto pst_uuid = h.root()->state.psts.begin()->first;
      message = h.root()->state.uuid_ledger.message_ledger.get_uuid({pst_uuid, {crafted.table_message}});
    }
    select_message(h, message);
    const auto card = h.state()["mainpanel"]["c"]["selectedMessage"]["content"];
    ASSERT_EQ(card["t"], "success");
    const std::string text = shared_tree::shared_text_prefix(32767);
    if (crafted.redirected.contains(crafted.table_message)) {
      EXPECT_EQ(card["c"]["subject"], text);
    }
    ASSERT_EQ(card["c"]["attachments"].size(), 200u);
    for (const auto& attachment : card["c"]["attachments"]) EXPECT_EQ(attachment["fileName"], text);
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace velmor::test
