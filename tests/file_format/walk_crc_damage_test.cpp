// Copies of enron-lokay.pst with the bytes of one block overwritten and its trailer (CRC included) left as it
// was: the block fails its CRC, so what it holds is reported as an error and never served; everything else
// of the file reads as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file_format/pst/pst.hpp"
#include "file_format/pst/utf8/messaging/attachment.hpp"
#include "file_format/pst/utf8/ndb/block.hpp"
#include "file_format/pst/utf8/messaging/folder.hpp"
#include "file_format/pst/utf8/messaging/message.hpp"
#include "ndb_fixture.hpp"
#include "pst_walk/pst_walk.hpp"
#include "samples.hpp"

namespace velmor::bench {
namespace {

using namespace velmor::file_format::pst;
using namespace velmor::file_format::pst::utf8;
using nlohmann::ordered_json;

// Overwrites 64 bytes in the middle of the block's payload (the trailer stays).
std::vector<std::uint8_t> damaged_copy(const std::vector<std::uint8_t>& original, const ndb::BlockBTreeLeafEntry& entry) {
  auto bytes = original;
  const std::uint64_t begin = entry.bref.ib.value + entry.cb / 2 - std::min<std::uint64_t>(32, entry.cb / 2);
  const std::uint64_t end = std::min<std::uint64_t>(begin + 64, entry.bref.ib.value + entry.cb);
  for (std::uint64_t i = begin; i < end; ++i) bytes[i] = static_cast<std::uint8_t>(bytes[i] ^ 0x5A);
  return bytes;
}

// The walk's JSON names the PstError only; its cause, read again from the reader, names the block's failure.
bool is_bad_crc(const PstError& error) {
  return error.cause && messaging::describe(*error.cause).find("blockBadCrc") != std::string::npos;
}

class WalkCrcDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    original_ = test::ndb_fixture::as_bytes(test::read_file_bytes(test::sample_path("enron-lokay.pst")));
    auto pst = Pst::open_memory(original_);
    ASSERT_TRUE(pst.has_value());
    pst_.emplace(std::move(*pst));
    test::ndb_fixture::TempFile file(original_);
    walk_ = walk_pst(file.path());
    ASSERT_TRUE(walk_["opens"].get<bool>());
    ASSERT_TRUE(walk_["errors"].empty()) << walk_["errors"].dump();
  }

  ordered_json walk_of(const std::vector<std::uint8_t>& bytes) const {
    test::ndb_fixture::TempFile file(bytes);
    return walk_pst(file.path());
  }

  std::vector<std::uint8_t> original_;
  std::optional<Pst> pst_;
  ordered_json walk_;
};

TEST_F(WalkCrcDamageTest, AnAttachmentWithADamagedDataBlockGivesAnErrorAndNothingElseIsLost) {
  // The first attachment of more than one data block; the block that holds its bytes 100 to 164 is found by
  // those bytes as stored (permute-encoded).
  std::uint32_t message_nid = 0, attachment_id = 0;
  for (const auto& m : walk_["messages"]) {
    for (const auto& a : m["attachments"]) {
      if (message_nid == 0 && a["data_bytes"].is_number() && a["data_bytes"].get<std::size_t>() > 16384) {
        message_nid = m["identifier"].get<std::uint32_t>();
        attachment_id = a["identifier"].get<std::uint32_t>();
      }
    }
  }
  ASSERT_NE(message_nid, 0u);
  const auto attachment = pst_->read_attachment(ndb::NodeId{message_nid}, attachment_id);
  ASSERT_TRUE(attachment.has_value() && attachment->data.has_value());
  std::vector<std::uint8_t> stored(attachment->data->begin() + 100, attachment->data->begin() + 164);
  ASSERT_EQ(pst_->header().b_crypt_method.tag, ndb::HeaderBCryptMethod::Tag::Permute);
  ndb::permute_encode(stored);
  const auto at = std::search(original_.begin(), original_.end(), stored.begin(), stored.end());
  ASSERT_NE(at, original_.end());
  const std::uint64_t offset = static_cast<std::uint64_t>(at - original_.begin());
  const ndb::BlockBTreeLeafEntry* block = nullptr;
  for (const auto& [bid, entry] : pst_->block_btree())
    if (entry.bref.ib.value <= offset && offset < entry.bref.ib.value + entry.cb) block = &entry;
  ASSERT_NE(block, nullptr);
  const auto damaged_bytes = damaged_copy(original_, *block);

  // The reader: the attachment gives the block's CRC failure.
  auto damaged = Pst::open_memory(damaged_bytes);
  ASSERT_TRUE(damaged.has_value());
  const auto read = damaged->read_attachment(ndb::NodeId{message_nid}, attachment_id);
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(is_bad_crc(read.error()));

  // The walk: that attachment is named in the errors and missing from its message, never served with other
  // bytes; every folder, message and other attachment is as before.
  const auto walk = walk_of(damaged_bytes);
  ASSERT_EQ(walk["errors"].size(), 1u) << walk["errors"].dump();
  EXPECT_EQ(walk["errors"][0]["kind"], "attachment");
  EXPECT_EQ(walk["errors"][0]["identifier"], attachment_id);
  EXPECT_EQ(walk["errors"][0]["message"], message_nid);
  EXPECT_EQ(walk["folders"], walk_["folders"]);
  auto expected = walk_["messages"];
  for (auto& message : expected) {
    if (message["identifier"] != message_nid) continue;
    auto& attachments = message["attachments"];
    attachments.erase(std::remove_if(attachments.begin(), attachments.end(),
                                     [&](const ordered_json& a) { return a["identifier"] == attachment_id; }),
                      attachments.end());
  }
  EXPECT_EQ(walk["messages"], expected);
}

TEST_F(WalkCrcDamageTest, AFolderWithADamagedContentsTableIsReportedAndNothingElseIsLost) {
  // The folder with the most messages.
  const ordered_json* folder = nullptr;
  for (const auto& f : walk_["folders"])
    if (!folder || f["sub_messages"].get<std::size_t>() > (*folder)["sub_messages"].get<std::size_t>()) folder = &f;
  ASSERT_NE(folder, nullptr);
  ASSERT_GT((*folder)["sub_messages"].get<std::size_t>(), 0u);
  const std::uint32_t folder_nid = (*folder)["identifier"].get<std::uint32_t>();
  const auto table = pst_->node_btree().find(ndb::NodeId{(folder_nid & ~0x1Fu) | 0x0E});
  ASSERT_NE(table, pst_->node_btree().end());
  ASSERT_TRUE(table->second.bid_data.has_value());
  const auto damaged = damaged_copy(original_, pst_->block_btree().at(*table->second.bid_data));

  // The reader: the folder reads, without messages and with the table's error.
  auto damaged_pst = Pst::open_memory(damaged);
  ASSERT_TRUE(damaged_pst.has_value());
  auto read = damaged_pst->read_normal_folder(ndb::NodeId{folder_nid});
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->message_ids.empty());
  ASSERT_TRUE(read->contents_table_error.has_value());
  EXPECT_EQ(read->contents_table_error->kind, messaging::MessagingError::Kind::Ndb);
  EXPECT_EQ(std::get<ndb::NdbError>(read->contents_table_error->payload).kind, ndb::NdbError::Kind::BlockBadCrc);

  // The walk: the folder is named in the errors; every other folder and message is as before.
  const auto walk = walk_of(damaged);
  ASSERT_EQ(walk["errors"].size(), 1u) << walk["errors"].dump();
  EXPECT_EQ(walk["errors"][0]["kind"], "folder");
  EXPECT_EQ(walk["errors"][0]["identifier"], folder_nid);
  auto expected_folders = walk_["folders"];
  for (auto& f : expected_folders)
    if (f["identifier"] == folder_nid) f["sub_messages"] = 0;
  EXPECT_EQ(walk["folders"], expected_folders);
  ordered_json expected_messages = ordered_json::array();
  for (const auto& m : walk_["messages"])
    if (m["folder"] != (*folder)["path"]) expected_messages.push_back(m);
  EXPECT_EQ(expected_messages.size() + (*folder)["sub_messages"].get<std::size_t>(), walk_["messages"].size());
  EXPECT_EQ(walk["messages"], expected_messages);
}

}  // namespace
}  // namespace velmor::bench
