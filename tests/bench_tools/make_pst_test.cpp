// The synthetic PST generator: independent readers and our own read back what it wrote, the same seed gives
// the same bytes, and the allocation maps account for every block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <unistd.h>

#include "file_format/pst/pst.hpp"
#include "file_format/pst/utf8/messaging/folder.hpp"
#include "make_pst/make_pst_check.hpp"
#include "make_pst/make_pst_mailbox.hpp"
#include "pst_structure_check.hpp"

namespace velmor::bench {
namespace {

namespace fs = std::filesystem;

// A path that cannot be opened yields an empty vector, not an error, so the tests assert that a
// file was written before comparing its bytes.
std::vector<std::uint8_t> bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Exports are many small files: a memory file system keeps the external readers fast.
fs::path scratch_root() { return fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path(); }

// One mailbox of 1000 messages is generated for the whole suite and its facts are kept beside it.
// Tests that need other options write under names of their own in dir_, because the rest go on
// reading mailbox.pst.
class MakePstTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    dir_ = new fs::path(scratch_root() / ("make_pst_test_" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    messages_ = new std::vector<MessageFacts>;
    // messages_ has to exist before this call, since the callback appends the facts of each
    // message to it during generation.
    auto summary = make_mailbox_pst(*dir_ / "mailbox.pst", options(),
                                    [](const MessageFacts& m) { messages_->push_back(m); });
    ASSERT_TRUE(summary.has_value()) << summary.error();
    summary_ = new MailboxSummary(*summary);
  }
  static void TearDownTestSuite() {
    // With an error_code, a directory that cannot be removed does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete dir_;
    delete messages_;
    // summary_ is still null if generation failed, and deleting a null pointer does nothing.
    delete summary_;
  }
  // Returned by value, so a test can change the seed or the message count without affecting the
  // shared mailbox.
  static MailboxOptions options() {
    MailboxOptions o;
    o.seed = 7;
    o.messages = 1000;
    o.attachment_mean_kb = 16;  // a tail of attachments over one 8176-byte block, some over 3580 bytes shared
    return o;
  }
  static fs::path pst() { return *dir_ / "mailbox.pst"; }

  static fs::path* dir_;
  static std::vector<MessageFacts>* messages_;
  static MailboxSummary* summary_;
};
fs::path* MakePstTest::dir_ = nullptr;
std::vector<MessageFacts>* MakePstTest::messages_ = nullptr;
MailboxSummary* MakePstTest::summary_ = nullptr;

TEST_F(MakePstTest, WritesTheFolderTreeWithALargeInboxNonAsciiTextAndAttachments) {
  ASSERT_EQ(messages_->size(), 1000u);
  EXPECT_EQ(summary_->folders.size(), 15u);
  std::map<std::string, std::size_t> per_folder;
  std::size_t non_ascii = 0, multi_block = 0;
  // Maps an attachment size to the number of attachments that have it, over the whole mailbox.
  std::map<std::uint64_t, std::size_t> sizes;
  for (const auto& m : *messages_) {
    ++per_folder[m.folder];
    // UTF-8 writes a non-ASCII character as bytes from 0x80 up, for example é as C3 A9. The cast
    // is needed because a signed char would be negative there and never reach 0x80.
    if (std::any_of(m.subject.begin(), m.subject.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      ++non_ascii;
    }
    for (const auto s : m.attachment_sizes) {
      ++sizes[s];
      // 8176 bytes still fit one block, so 8177 is the first size counted.
      if (s > 8176) ++multi_block;
    }
  }
  EXPECT_EQ(per_folder.size(), 13u);  // every folder below the IPM subtree holds messages
  EXPECT_GT(per_folder["Inbox"], 500u);
  // operator[] adds a zero entry for an absent folder. A missing name therefore fails here without
  // throwing, and the check of per_folder's size has to come before these lookups.
  EXPECT_GT(per_folder["Inbox/Projects/Zürich – Angebote"], 0u);
  EXPECT_GT(non_ascii, 10u);
  EXPECT_GT(multi_block, 10u);
  // Shared files: one size met many times.
  EXPECT_TRUE(std::any_of(sizes.begin(), sizes.end(), [](const auto& s) { return s.second >= 3; }));
}

TEST_F(MakePstTest, EveryReaderFindsTheFoldersMessagesSubjectsAndAttachmentSizesWritten) {
  // The expectation comes from the facts reported during generation, not from the file, so an
  // error in the written file cannot hide in both sides of the comparison.
  const ReadFacts expected = facts_from_messages(*messages_);
  for (const std::string reader : {"velmor", "pffexport", "readpst"}) {
    SCOPED_TRACE(reader);
    // The external readers are looked up on the PATH first. A missing one is a recorded failure,
    // not a skip, and the loop still goes on to the next reader.
    if (reader != "velmor" && std::system(("command -v " + reader + " >/dev/null 2>&1").c_str()) != 0) {
      ADD_FAILURE() << reader << " is not installed (scripts/packages.txt)";
      continue;
    }
    auto actual = read_facts(reader, pst(), *dir_);
    ASSERT_TRUE(actual.has_value()) << actual.error();
    const auto differences = compare_facts(expected, *actual);
    EXPECT_TRUE(differences.empty()) << ::testing::PrintToString(differences);
    EXPECT_EQ(actual->attachment_count(), summary_->attachments);
  }
}

TEST_F(MakePstTest, FolderCountsAndTheFileEndMatchTheHeader) {
  auto opened = file_format::pst::Pst::open(pst());
  ASSERT_TRUE(opened.has_value());
  const auto& header = opened->header();
  EXPECT_EQ(header.root.ib_file_eof.value, fs::file_size(pst()));
  // An allocation map covers 0x3E000 bytes: 496 map bytes of 8 bits, each bit standing for 64
  // bytes. The file must end exactly where the last map's span ends, so a file of one span ends at
  // 0x4400 + 0x3E000 = 0x42400.
  EXPECT_EQ(header.root.ib_amap_last.value + 0x3E000, header.root.ib_file_eof.value);
  EXPECT_EQ(header.b_crypt_method.tag, ndb::HeaderBCryptMethod::Tag::Permute);
  for (const auto& folder : summary_->folders) {
    auto read = opened->read_normal_folder(ndb::NodeId{folder.nid});
    ASSERT_TRUE(read.has_value()) << folder.name;
    // The listed message ids and the stored count are checked separately, so a disagreement
    // between the two shows up.
    EXPECT_EQ(read->message_ids.size(), folder.messages) << folder.name;
    EXPECT_EQ(read->content_count, static_cast<std::int32_t>(folder.messages)) << folder.name;
  }
}

TEST_F(MakePstTest, AllocationMapsMarkEveryBlockAndSharedDataIsCountedOncePerReference) {
  auto opened = file_format::pst::Pst::open(pst());
  ASSERT_TRUE(opened.has_value());
  const auto bytes = bytes_of(pst());
  std::size_t shared = 0;
  for (const auto& [bid, entry] : opened->block_btree()) {
    const std::uint64_t ib = entry.bref.ib.value;
    // Below 0x4400 the unsigned subtraction that follows would wrap to a huge span number.
    ASSERT_GE(ib, 0x4400u);
    // Spans start at 0x4400 and each begins with its own map. A block at 0x42800 lies 0x3E400 past
    // the start, which gives span 1, a map at 0x42400 and slot 0x400 / 64 = 16.
    const std::uint64_t span = (ib - 0x4400) / 0x3E000;
    const std::uint64_t amap = 0x4400 + span * 0x3E000;
    const std::uint64_t cb = entry.cb;
    // A block takes its data, the padding and a 16-byte trailer, in slots of 64 bytes. With cb =
    // 100, 12 bytes of padding bring the total to 128, so two slots.
    const std::uint64_t slots = (cb + ndb::block_padding(cb) + 16) / 64;
    // This also bounds the loop below: the last slot is at most 3967, which keeps slot / 8 within
    // the 496 map bytes.
    ASSERT_LE(ib - amap + slots * 64, 0x3E000u) << "block straddles a span";
    for (std::uint64_t slot = (ib - amap) / 64; slot < (ib - amap) / 64 + slots; ++slot) {
      // The highest bit of a map byte stands for its first slot, so slot 9 is tested in byte 1
      // with mask 0x40.
      ASSERT_TRUE(bytes[amap + slot / 8] & (0x80 >> (slot % 8))) << "block " << bid.value << " not marked";
    }
    // A block named once has a count of 2, one of them for its own entry in the block B-tree. A
    // count of 3 is thus the first sign of sharing, and internal blocks are left out so that
    // shared counts data blocks.
    EXPECT_GE(entry.c_ref, 2) << bid.value;
    if (entry.c_ref > 2 && !bid.is_internal()) ++shared;
  }
  EXPECT_GT(shared, 0u);
}

TEST_F(MakePstTest, PassesTheStructuralCheck) {
  const auto report = test::check_pst_structure(pst());
  EXPECT_TRUE(report.ok()) << report.summary();
  // More than ten spans make sure the check crosses many map boundaries and not just the first.
  EXPECT_GT(report.spans, 10u);
}

TEST_F(MakePstTest, TheSameSeedGivesTheSameBytesAndAnotherSeedOtherBytes) {
  ASSERT_TRUE(make_mailbox_pst(*dir_ / "again.pst", options()).has_value());
  // Compared inside EXPECT_TRUE, so a mismatch reports a plain false without printing file
  // contents.
  EXPECT_TRUE(bytes_of(pst()) == bytes_of(*dir_ / "again.pst"));
  // Nothing but the seed differs, so any difference in the bytes comes from it.
  auto other = options();
  other.seed = 8;
  ASSERT_TRUE(make_mailbox_pst(*dir_ / "other.pst", other).has_value());
  EXPECT_FALSE(bytes_of(pst()) == bytes_of(*dir_ / "other.pst"));
}

TEST_F(MakePstTest, AnEmptyMailboxStillOpensAndAnUnwritablePathIsAnError) {
  MailboxOptions empty = options();
  empty.messages = 0;
  ASSERT_TRUE(make_mailbox_pst(*dir_ / "empty.pst", empty).has_value());
  auto opened = file_format::pst::Pst::open(*dir_ / "empty.pst");
  ASSERT_TRUE(opened.has_value());
  auto facts = read_facts("velmor", *dir_ / "empty.pst", *dir_);
  ASSERT_TRUE(facts.has_value()) << facts.error();
  EXPECT_EQ(facts->message_count(), 0u);

  // The parent directory does not exist. The generator must return an error here and not create
  // the directory.
  EXPECT_FALSE(make_mailbox_pst(*dir_ / "no-such-folder" / "x.pst", empty).has_value());
}

// The two folder shapes: each folder below the IPM subtree holds one message, nested one in the next or
// side by side, and every reader finds each message in the folder it was written to.
TEST(MakePstShapes, EveryReaderFindsOneMessageInEachNestedOrSideBySideFolder) {
  const fs::path dir = scratch_root() / ("make_pst_shapes_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case {
    const char* name;
    FolderShape shape;
    std::size_t deepest;  // components of the longest folder path
  };
  for (const Case& c : {Case{"chain", FolderShape::Chain, 30}, Case{"siblings", FolderShape::Siblings, 1}}) {
    SCOPED_TRACE(c.name);
    MailboxOptions options;
    options.shape = c.shape;
    options.shape_folders = 30;
    options.messages = 500;  // not used by a shape
    std::vector<MessageFacts> messages;
    const fs::path pst = dir / (std::string(c.name) + ".pst");
    const auto summary = make_mailbox_pst(pst, options, [&](const MessageFacts& m) { messages.push_back(m); });
    ASSERT_TRUE(summary.has_value()) << summary.error();
    EXPECT_EQ(summary->folders.size(), 33u);  // and the root folder, the IPM subtree and Deleted Items
    ASSERT_EQ(messages.size(), 30u);
    std::set<std::string> folders;
    std::size_t deepest = 0;
    for (const auto& m : messages) {
      folders.insert(m.folder);
      // A path has one component more than it has slashes: "a/b/c" counts 3, and a folder without
      // a slash counts 1. The explicit type is needed because std::count returns a signed number.
      deepest = std::max<std::size_t>(deepest, std::count(m.folder.begin(), m.folder.end(), '/') + 1);
    }
    // Thirty messages in thirty distinct folders means exactly one message in each.
    EXPECT_EQ(folders.size(), 30u);
    EXPECT_EQ(deepest, c.deepest);

    const ReadFacts expected = facts_from_messages(messages);
    for (const std::string reader : {"velmor", "pffexport", "readpst"}) {
      SCOPED_TRACE(reader);
      if (reader != "velmor" && std::system(("command -v " + reader + " >/dev/null 2>&1").c_str()) != 0) {
        ADD_FAILURE() << reader << " is not installed (scripts/packages.txt)";
        continue;
      }
      auto actual = read_facts(reader, pst, dir);
      ASSERT_TRUE(actual.has_value()) << actual.error();
      const auto differences = compare_facts(expected, *actual);
      EXPECT_TRUE(differences.empty()) << ::testing::PrintToString(differences);
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Data trees of one block, an XBLOCK and an XXBLOCK, and subnode trees of one SLBLOCK and of an SIBLOCK
// over two, read back through the node database.
TEST(PstFileWriter, StoresDataTreesAndSubnodeTreesOfEveryDepth) {
  const fs::path path = scratch_root() / ("make_pst_writer_test_" + std::to_string(::getpid()) + ".pst");
  struct Case {
    std::size_t data_bytes;
    std::size_t subnodes;
  };
  // The sizes sit at the format's limits. Three payloads and 5 bytes need four blocks under one
  // XBLOCK. An XBLOCK lists at most 1021 blocks, so one byte more needs a second XBLOCK and an
  // XXBLOCK above both. An SLBLOCK holds 340 entries, so 341 need two of them under an SIBLOCK.
  const std::vector<Case> cases = {{100, 1}, {kDataBlockPayload * 3 + 5, 340}, {kDataBlockPayload * 1021 + 1, 341}};
  {
    auto writer = PstFileWriter::create(path);
    ASSERT_TRUE(writer.has_value()) << writer.error();
    for (std::size_t c = 0; c < cases.size(); ++c) {
      Bytes data(cases[c].data_bytes);
      // The pattern repeats every 256 bytes, which does not divide the 8176-byte payload, so
      // neighbouring blocks start at different values and a swap would show. Adding c makes the
      // cases differ from each other.
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + c);
      auto tree = writer->write_bytes(data);
      ASSERT_TRUE(tree.has_value()) << tree.error();
      std::vector<ndb::SubnodeLeafEntry> subnodes;
      for (std::uint32_t k = 0; k < cases[c].subnodes; ++k) {
        // The index sits above the five type bits and starts at 1, giving 0x3F, 0x5F, 0x7F and so
        // on, unique and ascending. The subnodes all name the one data tree that the node itself
        // names.
        subnodes.push_back({ndb::NodeId{((k + 1) << 5) | 0x1F}, *tree, std::nullopt});
      }
      auto sub = writer->write_subnodes(subnodes);
      ASSERT_TRUE(sub.has_value()) << sub.error();
      // The node ids are 0x24, 0x44 and 0x64; the reading loop below rebuilds them with the same
      // formula.
      ASSERT_TRUE(writer->add_node({ndb::NodeId{((static_cast<std::uint32_t>(c) + 1) << 5) | 0x04}, *tree, *sub, std::nullopt}).has_value());
    }
    std::array<std::uint32_t, 32> rgnid{};
    // There is one entry for each value of the five type bits. 0x400 lies above the highest node
    // id added here, 0x64.
    rgnid.fill(0x400);
    auto finished = writer->finish(rgnid);
    ASSERT_TRUE(finished.has_value()) << finished.error();
  }
  auto pst = file_format::pst::Pst::open(path);
  ASSERT_TRUE(pst.has_value());
  auto reader = pst->open_reader();
  ASSERT_TRUE(reader.has_value());
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    auto node = pst->read_node(*reader, ndb::NodeId{((static_cast<std::uint32_t>(c) + 1) << 5) | 0x04});
    // The outer result tells whether reading worked, the inner one whether the node exists; both
    // must hold before the node is used.
    ASSERT_TRUE(node.has_value() && node->has_value());
    Bytes joined;
    for (const auto& chunk : (*node)->data) joined.insert(joined.end(), chunk.begin(), chunk.end());
    ASSERT_EQ(joined.size(), cases[c].data_bytes);
    bool same = true;
    // Folding the comparison into one flag gives a single failure instead of one for each of
    // millions of bytes.
    for (std::size_t i = 0; i < joined.size(); ++i) same = same && joined[i] == static_cast<std::uint8_t>(i * 7 + c);
    EXPECT_TRUE(same);
    EXPECT_EQ((*node)->subnodes.size(), cases[c].subnodes);
  }
  fs::remove(path);
}

TEST(MakePstCheck, DecodesEncodedHeaderWords) {
  // The cases cover plain text, both encodings, the charset in either letter case and the
  // underscore that stands for a space in Q encoding. In the last one the space between two
  // adjacent encoded words is dropped, while the space before ordinary text stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain subject", "plain subject"},
      {"=?utf-8?B?Q2Fmw6kgdGltZQ==?=", "Café time"},
      {"=?UTF-8?Q?Caf=C3=A9_time?=", "Café time"},
      {"=?utf-8?B?Q2Fm?= =?utf-8?B?w6k=?= end", "Café end"},
  };
  for (const auto& [encoded, decoded] : cases) EXPECT_EQ(decode_header_words(encoded), decoded) << encoded;
}

TEST(MakePstCheck, ComparisonNamesMissingAndExtraMessages) {
  ReadFacts written, read;
  written.add("Inbox", "Budget", {10, 20});
  written.add("Inbox", "Lunch", {});
  read.add("Inbox", "Budget", {20, 10});  // attachment order does not matter
  read.add("Sent Items", "Lunch", {});
  // Both sides are sorted before the comparison, since readers may return messages and attachments
  // in another order than they were written.
  written.sort();
  read.sort();
  const auto lines = compare_facts(written, read);
  // Fatal, because the lines are indexed below. Budget matches and adds no line; Lunch, found in
  // the wrong folder, is reported once for each folder.
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "folder \"Inbox\": 2 messages written, 1 read");
  // Nothing follows the bar because Lunch has no attachments.
  EXPECT_EQ(lines[1], "  not read: Lunch |");
  EXPECT_EQ(lines[2], "folder \"Sent Items\": 0 messages written, 1 read");
  EXPECT_EQ(lines[3], "  read but not written: Lunch |");
}

}  // namespace
}  // namespace velmor::bench
