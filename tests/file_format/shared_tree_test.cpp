// Copies of enron-lokay.pst whose messages name one shared ~7.8 MB data tree of UTF-16 text from many places
// (shared_tree_pst.hpp). Each text of the lists is read only as far as its limit, whatever the tree's length
// and however often it is named; a message that would read past its budget fails with its own error; every
// other message reads as from the original file.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "file_format/pst/pst.hpp"
#include "file_format/pst/utf8/messaging/message.hpp"
#include "file_format/pst/utf8/messaging/message_reads.hpp"
#include "shared_tree_pst.hpp"

namespace velmor::file_format::pst {
namespace {

using utf8::messaging::MessageReadLimits;
using utf8::messaging::MessagingError;
using utf8::messaging::NormalMessage;
namespace ndb = utf8::ndb;
namespace shared_tree = test::shared_tree;

constexpr std::uint16_t kSubject = 0x0037, kSender = 0x0C1A, kTo = 0x0E04, kCc = 0x0E03, kBcc = 0x0E02;

// The text every named value reads as: the tree's first text_bytes / 2 units; at the default limit, 32,768
// units, cut before the surrogate pair that starts at the last of them.
std::string cut_text(const MessageReadLimits& limits) {
  const std::size_t units = limits.text_bytes / 2;
  return shared_tree::shared_text_prefix(units == 32768 ? 32767 : units);
}

// What a message reads as, for comparing two reads of it.
struct Read {
  std::optional<std::string> subject, sender;
  std::optional<std::vector<std::string>> to, cc, bcc;
  std::optional<std::map<std::uint32_t, utf8::messaging::AttachmentPreview>> attachments;
  std::optional<std::string> body;
  bool operator==(const Read&) const = default;
};

Read read_of(const ndb::NodeDatabase& db, const NormalMessage& m) {
  auto body = m.plain_text_body(db);
  return {m.subject, m.sender_name, m.display_to, m.display_cc, m.display_bcc, m.attachment_previews,
          body && *body ? std::optional<std::string>(**body) : std::nullopt};
}

struct Case {
  const char* name;
  shared_tree::Recipe recipe;
  MessageReadLimits limits;
  // The most bytes a crafted message may read (the sum of its cut texts and what it holds of its own).
  std::uint64_t max_read_bytes;
  bool table_message_fails;  // with ReadBudgetExceeded
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SharedTreeTest : public ::testing::TestWithParam<Case> {};

TEST_P(SharedTreeTest, NamedTextsAreReadToTheirLimitAndOtherMessagesAsBefore) {
  const Case& c = GetParam();
  const auto crafted = shared_tree::craft(c.recipe);
  ASSERT_GT(crafted.shared_tree_bytes, 7'000'000u);
  auto original_bytes = test::read_file_bytes(test::sample_path("enron-lokay.pst"));
  auto original = Pst::open_memory({original_bytes.begin(), original_bytes.end()});
  auto pst = Pst::open_memory(crafted.bytes);
  ASSERT_TRUE(original && pst);
  if (!c.recipe.properties.empty()) ASSERT_GE(crafted.redirected.size(), 60u);
  if (c.recipe.table_rows > 0) ASSERT_NE(crafted.table_message, 0u);

  std::size_t messages = 0;
  for (const auto& [nid, entry] : pst->node_btree()) {
    if (nid.node_type().tag != ndb::NodeTypeTag::NormalMessage) continue;
    ++messages;
    SCOPED_TRACE(nid.value);
    const auto before = NormalMessage::read(original->database(), entry);
    ASSERT_TRUE(before.has_value());
    const auto message = NormalMessage::read(pst->database(), entry, c.limits);
    const auto redirected = crafted.redirected.find(nid.value);
    const bool table = nid.value == crafted.table_message;
    if (table && c.table_message_fails) {
      ASSERT_FALSE(message.has_value());
      EXPECT_EQ(message.error().kind, MessagingError::Kind::ReadBudgetExceeded);
      continue;
    }
    ASSERT_TRUE(message.has_value()) << utf8::messaging::describe(message.error());
    Read expected = read_of(original->database(), *before);
    const std::string text = cut_text(c.limits);
    if (redirected != crafted.redirected.end()) {
      for (const auto id : redirected->second) {
        if (id == kSubject) expected.subject = text;
        if (id == kSender) expected.sender = text;
        if (id == kTo) expected.to = std::vector{text};
        if (id == kCc) expected.cc = std::vector{text};
        if (id == kBcc) expected.bcc = std::vector{text};
      }
    }
    if (table) {
      expected.attachments.emplace();
      for (std::size_t i = 0; i < c.recipe.table_rows; ++i) {
        const auto id = static_cast<std::uint32_t>(((i + 1) << 5) | 5);
        (*expected.attachments)[id] = {id, text, 100};
      }
    }
    EXPECT_EQ(read_of(pst->database(), *message), expected);
    EXPECT_LE(message->read_bytes(), c.max_read_bytes);
    if (table) {
      // The inbox's card and the index read each attachment's name through the same limits.
      const auto names = message->attachment_names(pst->database());
      ASSERT_EQ(names.size(), c.recipe.table_rows);
      EXPECT_EQ(names.front(), text);
      EXPECT_EQ(message->attachment_name(pst->database(), message->attachment_previews->begin()->second), text);
    }
  }
  EXPECT_EQ(messages, 71u);
}

const std::vector<std::uint16_t> kAllNames = {kSubject, kSender, kTo, kCc, kBcc};

INSTANTIATE_TEST_SUITE_P(
    Crafted, SharedTreeTest,
    ::testing::Values(
        // Every message's subject names the tree: 64 KiB read for it, not 7.8 MB.
        Case{"Subject", {{kSubject}, 9, 0}, {}, 4 << 20, false},
        // Subject, sender and the three display lists name it.
        Case{"SubjectSenderAndDisplayLists", {kAllNames, 9, 0}, {}, 4 << 20, false},
        // One message's attachment table has 200 rows whose file names all name it: 200 cut names.
        Case{"AttachmentTableRows", {{}, 9, 200}, {}, 200 * (64 << 10) + (4 << 20), false},
        // The same table under a budget of 4 MiB: that message fails, the others read.
        Case{"AttachmentTableRowsPastTheBudget", {{}, 9, 200}, {64 << 10, 4 << 20}, 4 << 20, true},
        // A cut of 1 KiB: the texts are 512 units long.
        Case{"ShortCut", {{kSubject}, 9, 0}, {1024, 64 << 20}, 4 << 20, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmor::file_format::pst
