// A copy of enron-lokay.pst whose largest folder's contents table block is overwritten (its CRC left as it
// was): the folder shows its error state, not an empty list, and every other folder still lists its messages.
#include <fstream>
#include <shared_mutex>

#include <gtest/gtest.h>

#include "file_format/pst/pst.hpp"
#include "file_format/pst/utf8/messaging/folder.hpp"
#include "inbox_test_support.hpp"

namespace velmor::test {
namespace {

using namespace velmor::file_format::pst;
using namespace velmor::file_format::pst::utf8;
using util::Uuid;

TEST(InboxDamagedFolder, AFolderWhoseContentsTableDoesNotReadShowsItsErrorState) {
  const auto original = read_file_bytes(sample_path("enron-lokay.pst"));
  std::vector<std::uint8_t> bytes(original.begin(), original.end());
  auto pst = Pst::open_memory(bytes);
  ASSERT_TRUE(pst.has_value());
  // The folders with messages; the largest is damaged.
  std::vector<std::pair<std::size_t, std::uint32_t>> folders;
  for (const auto& [nid, entry] : pst->node_btree()) {
    if ((nid.value & 0x1F) != 0x02) continue;
    auto folder = pst->read_normal_folder(nid);
    if (folder && !folder->message_ids.empty()) folders.emplace_back(folder->message_ids.size(), nid.value);
  }
  std::sort(folders.rbegin(), folders.rend());
  ASSERT_GE(folders.size(), 2u);
  const std::uint32_t damaged_nid = folders[0].second;
  const auto& table = pst->node_btree().at(ndb::NodeId{(damaged_nid & ~0x1Fu) | 0x0E});
  const auto& block = pst->block_btree().at(*table.bid_data);
  for (std::uint64_t i = 0; i < 64 && i < block.cb; ++i) bytes[block.bref.ib.value + block.cb / 2 - 32 + i] ^= 0x5A;

  TempFolder temp;
  const auto path = temp.path() / "damaged.pst";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());

  HeadlessHarness h;
  drop_file(h, path);
  Uuid pst_uuid;
  {
    std::shared_lock lock(h.root()->lock);
    ASSERT_EQ(h.root()->state.psts.size(), 1u);
    pst_uuid = h.root()->state.psts.begin()->first;
  }
  auto folder_uuid = [&](std::uint32_t nid) { return h.root()->state.uuid_ledger.folder_ledger.get_uuid({pst_uuid, {nid}}); };

  select_folder(h, folder_uuid(damaged_nid));
  EXPECT_EQ(h.state()["mainpanel"]["c"]["selectedFolder"]["content"].dump(),
            R"({"t":"error","c":{"t":"folderNotReadable"}})");
  for (std::size_t i = 1; i < folders.size(); ++i) {
    select_folder(h, folder_uuid(folders[i].second));
    const auto content = h.state()["mainpanel"]["c"]["selectedFolder"]["content"];
    ASSERT_EQ(content["t"], "success") << content.dump();
  }
}

}  // namespace
}  // namespace velmor::test
