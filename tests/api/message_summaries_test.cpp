// Message summaries: the inbox's folder content made from them equals the content read message by message from
// the file (every readable sample, a make_pst mailbox); visits and rebuilds read no file; a PST removed while
// its summaries are built leaves nothing behind; a message that does not read is left out.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "api/message_summaries/message_summaries.hpp"
#include "api/pst_ingest/pst_ingest.hpp"
#include "file_format/pst/utf8/messaging/node_property_context.hpp"
#include "file_format/pst/utf8/messaging/folder.hpp"
#include "file_format/pst/utf8/messaging/message.hpp"
#include "inbox_test_support.hpp"
#include "make_pst/make_pst_mailbox.hpp"

namespace velmor::test {
namespace {

namespace fs = std::filesystem;
using api::inbox::InboxServerStateFolderContent;
using api::inbox::InboxServerStateFolderContentMessage;
using api::inbox::InboxServerStateHierarchyFolderNode;
using api::message_summaries::MessageSummaries;
using api::message_summaries::NodeId;
using api::message_summaries::PstMessageSummaries;
using api::pst_ingest::PstIngest;

// The folder content as it was made before there were summaries: every message of the folder read from the
// file, a message that does not read left out, then a stable sort by the delivery time's text, newest first.
struct Reference {
  std::vector<InboxServerStateFolderContentMessage> rows;
  std::optional<std::string> name;
};

Reference read_message_by_message(const file_format::pst::Pst& pst, const api::uuid_forest::UuidTree& tree,
                                  const util::Uuid& folder_uuid) {
  Reference out;
  const auto& folder = tree.folders.at(folder_uuid);
  const auto entries = tree.get_folder_messages(folder_uuid);
  for (const auto& entry : *entries) {
    auto message = pst.read_normal_message(entry.nid);
    if (!message) continue;
    InboxServerStateFolderContentMessage row;
    row.class_ = message->message_class;
    row.subject = message->subject;
    row.from = message->sender_name;
    auto preview = pst.get_message_preview(*message);  // an unreadable body shows as none
    if (preview) row.preview = std::move(*preview);
    if (message->message_delivery_time) row.message_delivery_time = api::inbox::rfc3339_utc(*message->message_delivery_time);
    row.uuid = entry.message_uuid;
    out.rows.push_back(std::move(row));
  }
  std::stable_sort(out.rows.begin(), out.rows.end(), [](const auto& a, const auto& b) {
    if (!a.message_delivery_time) return false;
    if (!b.message_delivery_time) return true;
    return *a.message_delivery_time > *b.message_delivery_time;
  });
  if (auto record = pst.read_normal_folder(folder.nid)) out.name = record->display_name;
  return out;
}

void expect_same_rows(const std::vector<InboxServerStateFolderContentMessage>& ours, const Reference& want) {
  ASSERT_EQ(ours.size(), want.rows.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(ours[i].uuid, want.rows[i].uuid);
    EXPECT_EQ(ours[i].class_, want.rows[i].class_);
    EXPECT_EQ(ours[i].subject, want.rows[i].subject);
    EXPECT_EQ(ours[i].from, want.rows[i].from);
    EXPECT_EQ(ours[i].preview, want.rows[i].preview);
    EXPECT_EQ(ours[i].message_delivery_time, want.rows[i].message_delivery_time);
  }
}

// The selected folder's rows and name, made from the summaries.
struct Shown {
  std::vector<InboxServerStateFolderContentMessage> rows;
  std::optional<std::string> name;
  bool success = false;
};

Shown shown_folder(HeadlessHarness& h) {
  Shown out;
  std::shared_lock lock(h.root()->lock);
  const auto* success =
      std::get_if<InboxServerStateFolderContent::Success>(&h.root()->state.inbox.selected_folder.content.value);
  if (success == nullptr) return out;
  out.success = true;
  for (std::size_t i = 0; i < success->messages.size(); ++i) out.rows.push_back(success->message(i));
  out.name = success->name;
  return out;
}

std::vector<util::Uuid> hierarchy_folders(HeadlessHarness& h) {
  std::vector<util::Uuid> out;
  std::shared_lock lock(h.root()->lock);
  for (const auto& node : h.root()->state.inbox.hierarchy.nodes) {
    if (const auto* folder = std::get_if<InboxServerStateHierarchyFolderNode>(&node)) out.push_back(folder->uuid);
  }
  return out;
}

// Every folder of every PST loaded in `h`, visited and compared with the file read message by message; the
// summaries' other fields (recipients, class test) compared with the messages as read.
void expect_every_folder_as_read_message_by_message(HeadlessHarness& h) {
  for (const auto& folder_uuid : hierarchy_folders(h)) {
    select_folder(h, folder_uuid);
    std::optional<file_format::pst::Pst> pst;
    std::optional<api::uuid_forest::UuidTree> tree;
    {
      std::shared_lock lock(h.root()->lock);
      const auto address = h.root()->state.uuid_ledger.folder_ledger.get_address(folder_uuid);
      ASSERT_TRUE(address);
      pst = h.root()->state.psts.at(address->pst_uuid);
      tree = *h.root()->state.filtered_uuid_forest.trees.at(address->pst_uuid);
    }
    SCOPED_TRACE("folder " + std::to_string(tree->folders.at(folder_uuid).nid.value));
    const Shown shown = shown_folder(h);
    ASSERT_TRUE(shown.success);
    const Reference want = read_message_by_message(*pst, *tree, folder_uuid);
    expect_same_rows(shown.rows, want);
    EXPECT_EQ(shown.name, want.name);
  }

  // What the views will count: class, sender, recipient names and delivery time of every message.
  std::shared_lock lock(h.root()->lock);
  for (const auto& [pst_uuid, pst] : h.root()->state.psts) {
    const auto summaries = h.root()->state.message_summaries.find(pst_uuid);
    ASSERT_NE(summaries, nullptr);
    for (const auto& [uuid, entry] : h.root()->state.unfiltered_uuid_forest.trees.at(pst_uuid)->messages) {
      auto message = pst.read_normal_message(entry.nid);
      const auto* summary = summaries->find(entry.nid);
      ASSERT_EQ(summary != nullptr, message.has_value()) << entry.nid.value;
      if (!message) continue;
      EXPECT_EQ(summary->is_email, message->is_email());
      EXPECT_EQ(summaries->sender_name(*summary), message->sender_name);
      EXPECT_EQ(summaries->delivery_time(*summary), message->message_delivery_time);
      std::vector<std::string_view> names;
      for (const auto id : summaries->recipient_names(*summary)) names.push_back(summaries->name(id));
      EXPECT_EQ(names, message->recipient_names()) << entry.nid.value;
    }
  }
}

TEST(MessageSummaries, FolderContentEqualsTheFileReadMessageByMessageOnEverySample) {
  for (const auto& sample : readable_samples()) {
    SCOPED_TRACE(sample);
    HeadlessHarness h;
    drop_file(h, sample_path(sample));
    expect_every_folder_as_read_message_by_message(h);
  }
}

// A make_pst mailbox written into a private folder.
class MakePstMailbox {
 public:
  explicit MakePstMailbox(std::size_t messages, std::uint64_t seed = 5) {
    bench::MailboxOptions options;
    options.seed = seed;
    options.messages = messages;
    options.attachment_mean_kb = 2;
    made_ = bench::make_mailbox_pst(path(), options, [](const bench::MessageFacts&) {}).has_value();
  }
  fs::path path() const { return folder_.path() / "mailbox.pst"; }
  bool made() const { return made_; }

 private:
  TempFolder folder_;
  bool made_ = false;
};

TEST(MessageSummaries, FolderContentEqualsTheFileReadMessageByMessageOnAMakePstMailbox) {
  MakePstMailbox mailbox(3000);
  ASSERT_TRUE(mailbox.made());
  HeadlessHarness h;
  drop_file(h, mailbox.path());
  expect_every_folder_as_read_message_by_message(h);
}

// Property-context reads by node id, counted while a PST is added.
std::mutex reads_mutex;
std::map<std::uint32_t, int> reads;

// Adding a PST reads each folder's and each message's property context once: the tree, the summaries and the
// search index come from one pass. Every readable sample and a make_pst mailbox.
TEST(MessageSummaries, AddingAPstReadsEachFolderAndEachMessageOnce) {
  MakePstMailbox mailbox(2000, 3);
  ASSERT_TRUE(mailbox.made());
  std::vector<fs::path> paths;
  for (const auto& name : readable_samples()) paths.push_back(sample_path(name));
  paths.push_back(mailbox.path());
  for (const auto& path : paths) {
    SCOPED_TRACE(path.filename().string());
    HeadlessHarness h;
    reads.clear();
    file_format::pst::utf8::messaging::property_context_read_hook = [](file_format::pst::utf8::ndb::NodeId nid) {
      std::lock_guard lock(reads_mutex);
      ++reads[nid.value];
    };
    drop_file(h, path);
    file_format::pst::utf8::messaging::property_context_read_hook = nullptr;

    std::shared_lock lock(h.root()->lock);
    ASSERT_EQ(h.root()->state.unfiltered_uuid_forest.trees.size(), 1u);
    const auto& tree = *h.root()->state.unfiltered_uuid_forest.trees.begin()->second;
    std::map<std::uint32_t, int> want;
    for (const auto& [uuid, folder] : tree.folders) want[folder.nid.value] = 1;
    for (const auto& [uuid, message] : tree.messages) want[message.nid.value] = 1;
    ASSERT_FALSE(tree.messages.empty());
    // Once the PST is in, the inbox shows its first folder with the newest message open: that message's card
    // (bodies, attachments) is read for it, once more.
    const auto& shown = h.root()->state.inbox.selected_message.message_uuid;
    ASSERT_TRUE(shown);
    want[h.root()->state.uuid_ledger.message_ledger.get_address(*shown)->nid.value] = 2;
    // Nodes the walk tried but could not read (a dangling child) are read once too, and nothing else twice.
    for (const auto& [nid, count] : reads) {
      if (!want.contains(nid)) want[nid] = 1;
    }
    EXPECT_EQ(reads, want);
  }
}

// The delivery-time order is the byte order of the RFC 3339 texts, also around the year 10000 and for
// fractions of a second.
TEST(MessageSummaries, NewestFirstIsTheByteOrderOfTheDeliveryTimeTexts) {
  const std::vector<std::uint64_t> ticks = {
      0,
      1,
      10'000'000,
      116'444'736'000'000'000,            // 1970-01-01
      116'444'736'000'000'001,            // 100 ns later
      116'444'736'001'230'000,            // .123
      116'444'736'001'234'500,            // .12345
      2'650'467'743'999'999'999,          // 9999-12-31T23:59:59.9999999
      2'650'467'744'000'000'000,          // 10000-01-01
      2'650'467'744'000'000'000 + 5,      // 10000-01-01, 500 ns later
      18'446'744'073'709'551'615ULL,      // the largest FILETIME, year 60056
  };
  PstMessageSummaries::Builder builder;
  std::uint32_t nid = 0x200004;
  for (const auto t : ticks) {
    api::message_summaries::MessageFields fields;
    fields.nid = NodeId{nid += 32};
    std::array<std::uint8_t, 8> bytes{};
    for (std::size_t k = 0; k < 8; ++k) bytes[k] = static_cast<std::uint8_t>(t >> (8 * k));
    fields.delivery_time = file_format::pst::utf8::messaging::data_to_naive_date_time(bytes);
    builder.add_message(fields);
  }
  api::message_summaries::MessageFields undated;
  undated.nid = NodeId{nid += 32};
  builder.add_message(undated);
  const auto summaries = std::move(builder).finish();
  const auto all = summaries.messages();
  for (const auto& a : all) {
    for (const auto& b : all) {
      const auto ta = summaries.delivery_time(a);
      const auto tb = summaries.delivery_time(b);
      const bool text_later = ta && (!tb || api::inbox::rfc3339_utc(*ta) > api::inbox::rfc3339_utc(*tb));
      EXPECT_EQ(api::message_summaries::delivered_later_as_text(a, b), text_later)
          << (ta ? api::inbox::rfc3339_utc(*ta) : "none") << " / " << (tb ? api::inbox::rfc3339_utc(*tb) : "none");
    }
  }
}

// Copies a sample into a private folder, so that the test may spoil the copy.
fs::path copy_of(const TempFolder& folder, const std::string& sample) {
  const fs::path to = folder.path() / sample;
  fs::copy_file(sample_path(sample), to);
  return to;
}

// After its PST was added the file is emptied: visits to every folder, and a rebuild of the hierarchy caused
// by another PST's removal, still show what they showed, read from memory.
TEST(MessageSummaries, VisitsAndRebuildsReadNoFile) {
  TempFolder folder;
  const fs::path spoiled = copy_of(folder, "enron-lokay.pst");
  const fs::path other = copy_of(folder, "tika-testpst.pst");
  HeadlessHarness h;
  drop_file(h, spoiled);
  drop_file(h, other);

  std::vector<Shown> before;
  const auto folders = hierarchy_folders(h);
  for (const auto& uuid : folders) {
    select_folder(h, uuid);
    before.push_back(shown_folder(h));
  }
  const auto hierarchy_before = h.state()["mainpanel"]["c"]["hierarchy"]["nodes"];

  fs::resize_file(spoiled, 0);
  remove_file(h, other);
  ASSERT_LT(hierarchy_folders(h).size(), folders.size());  // the rebuild ran: tika's folders are gone

  std::size_t compared = 0;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    {
      std::shared_lock lock(h.root()->lock);
      const auto address = h.root()->state.uuid_ledger.folder_ledger.get_address(folders[i]);
      if (!address) continue;  // a folder of the removed PST
    }
    select_folder(h, folders[i]);
    const Shown after = shown_folder(h);
    ASSERT_TRUE(after.success);
    EXPECT_EQ(after.name, before[i].name);
    ASSERT_EQ(after.rows.size(), before[i].rows.size());
    for (std::size_t k = 0; k < after.rows.size(); ++k) {
      EXPECT_EQ(after.rows[k].uuid, before[i].rows[k].uuid);
      EXPECT_EQ(after.rows[k].subject, before[i].rows[k].subject);
      EXPECT_EQ(after.rows[k].preview, before[i].rows[k].preview);
    }
    ++compared;
  }
  EXPECT_GT(compared, 0u);
  // The hierarchy made again: the folders of the PST that stayed, names included, as before.
  std::set<std::string> names_before;
  std::set<std::string> names_after;
  for (const auto& node : hierarchy_before) names_before.insert(node.dump());
  const auto state_after = h.state();
  for (const auto& node : state_after["mainpanel"]["c"]["hierarchy"]["nodes"]) names_after.insert(node.dump());
  for (const auto& node : names_after) {
    if (node.find("\"pst\"") == std::string::npos) {
      EXPECT_TRUE(names_before.contains(node)) << node;
    }
  }
}

// One ingest stepped by hand, as the stage runner runs it: take under the read lock, read with no lock, and
// the store under the write lock only while the PST read is still the one loaded.
std::optional<PstIngest::Input> take_ingest(HeadlessHarness& h, const util::Uuid& pst_uuid) {
  std::shared_lock lock(h.root()->lock);
  return PstIngest::take(api::pst_ingest::PstIngestPlace::of(h.root()->state), pst_uuid);
}

bool store_ingest(HeadlessHarness& h, PstIngest::Input& input, PstIngest::Output output) {
  std::unique_lock lock(h.root()->lock);
  auto place = api::pst_ingest::PstIngestPlace::of(h.root()->state);
  if (!PstIngest::still_current(place, input)) return false;
  PstIngest::store(place, input, std::move(output));
  return true;
}

// Stepping through one build: a removal between its start and its store, or a newer load of the same PST,
// makes the store drop the result, and nothing of the PST stays in the sub-state.
TEST(MessageSummaries, APstRemovedWhileItsSummariesAreBuiltLeavesNothing) {
  const fs::path path = sample_path("enron-lokay.pst");
  HeadlessHarness h;
  drop_file(h, path);
  util::Uuid pst_uuid;
  {
    std::shared_lock lock(h.root()->lock);
    ASSERT_EQ(h.root()->state.message_summaries.psts.size(), 1u);
    pst_uuid = h.root()->state.message_summaries.psts.begin()->first;
  }

  // A removal while a build runs.
  auto build = take_ingest(h, pst_uuid);
  ASSERT_TRUE(build);
  remove_file(h, path);
  auto read = PstIngest::read(*build);
  EXPECT_GT(read.summaries->messages().size(), 0u);
  EXPECT_FALSE(store_ingest(h, *build, std::move(read)));
  {
    std::shared_lock lock(h.root()->lock);
    EXPECT_TRUE(h.root()->state.message_summaries.psts.empty());
    EXPECT_TRUE(h.root()->state.unfiltered_uuid_forest.trees.empty());
    EXPECT_TRUE(h.root()->state.search_engine.message_uuid_search_engines.empty());
  }

  // An older build that ends after a newer one began (the same file loaded again) stores nothing; the newer
  // one stores.
  drop_file(h, path);
  {
    std::shared_lock lock(h.root()->lock);
    pst_uuid = h.root()->state.message_summaries.psts.begin()->first;
  }
  auto older = take_ingest(h, pst_uuid);
  ASSERT_TRUE(older);
  drop_file(h, path);
  auto newer = take_ingest(h, pst_uuid);
  ASSERT_TRUE(newer);
  EXPECT_FALSE(store_ingest(h, *older, PstIngest::read(*older)));
  auto newer_read = PstIngest::read(*newer);
  const auto newer_summaries = newer_read.summaries;
  EXPECT_TRUE(store_ingest(h, *newer, std::move(newer_read)));
  std::shared_lock lock(h.root()->lock);
  EXPECT_EQ(h.root()->state.message_summaries.psts.size(), 1u);
  EXPECT_EQ(h.root()->state.message_summaries.find(pst_uuid), newer_summaries);
}

// Set while the test below waits for the added PST's messages to be read.
std::atomic<bool> a_message_was_read{false};

// The same through the real event flow: the removal is sent from another thread while the added PST's
// summaries are being built; once both are handled nothing of the PST is left.
TEST(MessageSummaries, ARemovalDuringTheBuildOfTheAddedPstLeavesNothing) {
  MakePstMailbox mailbox(4000, 9);
  ASSERT_TRUE(mailbox.made());
  HeadlessHarness h;
  a_message_was_read = false;
  file_format::pst::utf8::messaging::property_context_read_hook = [](file_format::pst::utf8::ndb::NodeId nid) {
    if ((nid.value & 0x1F) == 0x04) a_message_was_read = true;
  };
  std::thread adder([&] { drop_file(h, mailbox.path()); });
  // Wait (bounded) until the build reads messages, or is over, then remove the source.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool began = false;
  while (!began && std::chrono::steady_clock::now() < deadline) {
    began = a_message_was_read;
    if (!began) {
      std::shared_lock lock(h.root()->lock);
      began = !h.root()->state.message_summaries.psts.empty();
    }
    if (!began) std::this_thread::yield();
  }
  file_format::pst::utf8::messaging::property_context_read_hook = nullptr;
  ASSERT_TRUE(began);
  remove_file(h, mailbox.path());
  adder.join();
  std::shared_lock lock(h.root()->lock);
  EXPECT_TRUE(h.root()->state.psts.empty());
  EXPECT_TRUE(h.root()->state.message_summaries.psts.empty());
  EXPECT_TRUE(h.root()->state.unfiltered_uuid_forest.trees.empty());
  EXPECT_TRUE(h.root()->state.sidepanel.sources.empty());
}

// The builder keeps every text and recipient list whole however the messages fall into its storage: many
// messages (texts and lists spread over several blocks), a text larger than any block, empty texts and none,
// messages added out of node id order.
TEST(MessageSummaries, TheBuilderGivesBackEveryTextAndRecipientAsAdded) {
  std::vector<api::message_summaries::MessageFields> added;
  for (std::uint32_t i = 0; i < 20'000; ++i) {
    api::message_summaries::MessageFields f;
    f.nid = NodeId{((19'999 - i) << 5) | 0x04};  // descending
    if (i % 7 != 0) f.subject = "subject " + std::to_string(i) + std::string(i % 50, 's');
    if (i % 5 == 1) f.subject = "";
    if (i % 3 != 0) f.preview = "preview " + std::to_string(i) + std::string(i % 90, 'p');
    if (i % 11 == 2) f.preview = "";
    if (i == 4'321) f.subject = std::string(3 << 20, 'S');
    if (i == 4'322) f.preview = std::string(5 << 20, 'P');
    for (std::uint32_t r = 0; r < i % 4; ++r) f.recipient_names.push_back("recipient " + std::to_string((i + r) % 300));
    if (i % 2 == 0) f.sender_name = "sender " + std::to_string(i % 40);
    added.push_back(std::move(f));
  }
  PstMessageSummaries::Builder builder;
  builder.reserve(added.size() / 2);  // fewer than are added
  for (const auto& f : added) builder.add_message(f);
  const auto summaries = std::move(builder).finish();

  ASSERT_EQ(summaries.messages().size(), added.size());
  EXPECT_TRUE(std::is_sorted(summaries.messages().begin(), summaries.messages().end(),
                             [](const auto& a, const auto& b) { return a.nid.value < b.nid.value; }));
  for (const auto& f : added) {
    SCOPED_TRACE(f.nid.value);
    const auto* m = summaries.find(f.nid);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(summaries.subject(*m), f.subject);
    EXPECT_EQ(summaries.preview(*m), f.preview);
    EXPECT_EQ(summaries.sender_name(*m), f.sender_name);
    std::vector<std::string> recipients;
    for (const auto id : summaries.recipient_names(*m)) recipients.emplace_back(summaries.name(id));
    EXPECT_EQ(recipients, f.recipient_names);
  }
}

// A message whose node data is damaged does not read: it has no summary and its folder lists the others, as
// the folder load left such a message out before.
TEST(MessageSummaries, AMessageThatCannotBeReadIsLeftOut) {
  MakePstMailbox mailbox(300, 11);
  ASSERT_TRUE(mailbox.made());
  auto pst = file_format::pst::Pst::open(mailbox.path());
  ASSERT_TRUE(pst);
  // The first message of the node B-tree: its data block is filled with 0xFF.
  std::optional<file_format::pst::utf8::ndb::NodeBTreeLeafEntry> victim;
  for (const auto& [nid, entry] : pst->node_btree()) {
    if ((nid.value & 0x1F) == 0x04 && entry.bid_data && (!victim || nid.value < victim->nid.value)) victim = entry;
  }
  ASSERT_TRUE(victim);
  const auto& block = pst->block_btree().at(*victim->bid_data);
  {
    std::fstream file(mailbox.path(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(block.bref.ib.value));
    const std::string ff(block.cb, '\xFF');
    file.write(ff.data(), static_cast<std::streamsize>(ff.size()));
  }
  auto reopened = file_format::pst::Pst::open(mailbox.path());
  ASSERT_TRUE(reopened);
  ASSERT_FALSE(reopened->read_normal_message(victim->nid));

  HeadlessHarness h;
  drop_file(h, mailbox.path());
  util::Uuid victim_folder;
  util::Uuid victim_uuid;
  {
    std::shared_lock lock(h.root()->lock);
    const auto& [pst_uuid, shared_tree] = *h.root()->state.unfiltered_uuid_forest.trees.begin();
    const auto& tree = *shared_tree;
    for (const auto& [uuid, message] : tree.messages) {
      if (message.nid.value == victim->nid.value) {
        victim_uuid = uuid;
        victim_folder = message.parent_folder_uuid;
      }
    }
    ASSERT_FALSE(victim_folder.is_nil());
    EXPECT_EQ(h.root()->state.message_summaries.find(pst_uuid)->find(victim->nid), nullptr);
    EXPECT_EQ(h.root()->state.message_summaries.find(pst_uuid)->messages().size(), tree.messages.size() - 1);
  }
  select_folder(h, victim_folder);
  const Shown shown = shown_folder(h);
  ASSERT_TRUE(shown.success);
  EXPECT_FALSE(shown.rows.empty());
  for (const auto& row : shown.rows) EXPECT_NE(row.uuid, victim_uuid);
  expect_every_folder_as_read_message_by_message(h);
}

}  // namespace
}  // namespace velmor::test
