/*
 * Checks a ledger that ties addresses to random uuids and back, for PST paths and for the folders,
 * messages and attachments within them. A path gives the PST's uuid first, and that uuid is then
 * part of each address looked up in the folder, message or attachment ledger. Asking again for a
 * known address gives the same uuid, also when threads race for it, until the PST is removed;
 * after that the ledger mints new ones.
 */
#include "util/uuid_ledger.hpp"

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velmor::util {
namespace {

// The ledger takes any node id type with a 32-bit `value`.
struct NodeId {
  std::uint32_t value = 0;
  bool operator==(const NodeId&) const = default;
};
using UuidLedger = BasicUuidLedger<NodeId>;
using UuidLedgerFolderAddress = util::UuidLedgerFolderAddress<NodeId>;
using UuidLedgerMessageAddress = util::UuidLedgerMessageAddress<NodeId>;
using UuidLedgerAttachmentAddress = util::UuidLedgerAttachmentAddress<NodeId>;

NodeId nid(std::uint32_t value) { return NodeId{value}; }

TEST(UuidLedger, OneAddressOneUuidBothWays) {
  UuidLedger ledger;
  const Uuid pst = ledger.get_pst_uuid({"/mail/a.pst"});
  const UuidLedgerFolderAddress folder{pst, nid(0x122)};
  const UuidLedgerAttachmentAddress attachment{pst, nid(0x200024), 0x8025};

  const Uuid folder_uuid = ledger.folder_ledger.get_uuid(folder);
  EXPECT_EQ(folder_uuid.version(), 4);
  EXPECT_EQ(ledger.folder_ledger.get_uuid(folder), folder_uuid);
  EXPECT_EQ(ledger.folder_ledger.get_address(folder_uuid), folder);

  // The same pst and node id in another kind is another thing with another uuid.
  const Uuid message_uuid = ledger.message_ledger.get_uuid({pst, nid(0x122)});
  EXPECT_NE(message_uuid, folder_uuid);
  // The way back is kept apart by kind too: the folder ledger does not know a uuid that the
  // message ledger minted.
  EXPECT_FALSE(ledger.folder_ledger.get_address(message_uuid).has_value());

  const Uuid attachment_uuid = ledger.attachment_ledger.get_uuid(attachment);
  EXPECT_EQ(ledger.attachment_ledger.get_address(attachment_uuid), attachment);
  // Attachment addresses differ by either id.
  EXPECT_NE(ledger.attachment_ledger.get_uuid({pst, nid(0x200024), 0x8045}), attachment_uuid);
  EXPECT_NE(ledger.attachment_ledger.get_uuid({pst, nid(0x200044), 0x8025}), attachment_uuid);

  EXPECT_FALSE(ledger.message_ledger.get_address(Uuid::new_v4()).has_value());
  EXPECT_EQ(ledger.get_pst_uuid({"/mail/a.pst"}), pst);
}

TEST(UuidLedger, ThreadsAskingForOneNewAddressGetOneUuidAloneOrInBatches) {
  UuidLedger ledger;
  // This uuid does not come from the ledger: the message ledger takes it as the PST part of an
  // address without the PST having been asked for first.
  const Uuid pst = Uuid::new_v4();
  constexpr int kThreads = 8;
  constexpr std::uint32_t kAddresses = 500;
  std::vector<std::vector<Uuid>> seen(kThreads);
  std::vector<Uuid> pst_seen(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      // Each thread spins here until all eight have started, so that their requests overlap and
      // race for addresses the ledger has not seen yet.
      while (ready.load() < kThreads) {
      }
      pst_seen[t] = ledger.get_pst_uuid({"/mail/new.pst"});
      if (t % 2 == 0) {
        // Ids are asked for in rising order, so seen[t][i] is the uuid of nid(i). The batch
        // threads must fill the same layout, or the comparison after the join would fail.
        for (std::uint32_t i = 0; i < kAddresses; ++i) seen[t].push_back(ledger.message_ledger.get_uuid({pst, nid(i)}));
        return;
      }
      // The other threads ask in batches (as a folder's messages are asked for), each batch listing one
      // address twice, and in an order of their own.
      constexpr std::uint32_t kBatch = 50;
      // Sized up front because threads 3 and 7 fill the end first.
      seen[t].resize(kAddresses);
      for (std::uint32_t b = 0; b < kAddresses / kBatch; ++b) {
        // Threads 1 and 5 go up from id 0, threads 3 and 7 come down from the top: for b = 0 their
        // first id is 500 - 50 = 450, for b = 9 it is 0.
        const std::uint32_t first = t % 4 == 1 ? b * kBatch : kAddresses - (b + 1) * kBatch;
        std::vector<UuidLedgerMessageAddress> batch;
        for (std::uint32_t i = first; i < first + kBatch; ++i) batch.push_back({pst, nid(i)});
        batch.push_back(batch.front());
        const auto uuids = ledger.message_ledger.get_uuids(batch);
        // A failed ASSERT only returns from this thread's lambda; the other threads run on and the
        // join below still happens.
        ASSERT_EQ(uuids.size(), batch.size());
        EXPECT_EQ(uuids.back(), uuids.front());
        // The batch has 51 entries, but the last is the repeated first address, so only the first
        // 50 answers belong to ids of their own.
        for (std::uint32_t k = 0; k < kBatch; ++k) seen[t][first + k] = uuids[k];
      }
    });
  }
  for (auto& th : threads) th.join();

  for (int t = 1; t < kThreads; ++t) {
    EXPECT_EQ(pst_seen[t], pst_seen[0]);
    EXPECT_EQ(seen[t], seen[0]) << "thread " << t;
  }
  // Each address and uuid is listed once for its PST.
  const auto addresses = ledger.message_ledger.addresses_of_pst(pst);
  const auto uuids = ledger.message_ledger.uuids_of_pst(pst);
  EXPECT_EQ(addresses.size(), kAddresses);
  // The sets drop duplicates, so a uuid listed twice would pass here; the size check below catches
  // it.
  EXPECT_EQ(std::set<Uuid>(uuids.begin(), uuids.end()), std::set<Uuid>(seen[0].begin(), seen[0].end()));
  EXPECT_EQ(uuids.size(), kAddresses);
}

TEST(UuidLedger, RemovingAPstForgetsAllOfItsUuidsAndNothingOfOthers) {
  UuidLedger ledger;
  struct Minted {
    Uuid pst, folder, message, attachment;
  };
  // Mints on the first call for a path, but gives back the existing uuids on a later call while
  // the PST is still known. The PST's uuid must come first, since the three addresses are built
  // from it.
  auto mint = [&](const char* path) {
    Minted m;
    m.pst = ledger.get_pst_uuid({path});
    m.folder = ledger.folder_ledger.get_uuid({m.pst, nid(0x122)});
    m.message = ledger.message_ledger.get_uuid({m.pst, nid(0x200024)});
    m.attachment = ledger.attachment_ledger.get_uuid({m.pst, nid(0x200024), 0x8025});
    return m;
  };
  const Minted a = mint("/mail/a.pst");
  const Minted b = mint("/mail/b.pst");

  ledger.remove_pst_uuid(a.pst);

  EXPECT_FALSE(ledger.folder_ledger.get_address(a.folder).has_value());
  EXPECT_FALSE(ledger.message_ledger.get_address(a.message).has_value());
  EXPECT_FALSE(ledger.attachment_ledger.get_address(a.attachment).has_value());
  EXPECT_TRUE(ledger.folder_ledger.addresses_of_pst(a.pst).empty());
  EXPECT_TRUE(ledger.message_ledger.uuids_of_pst(a.pst).empty());
  EXPECT_TRUE(ledger.attachment_ledger.uuids_of_pst(a.pst).empty());
  // Asking again mints anew, for the path and for the addresses.
  EXPECT_NE(ledger.get_pst_uuid({"/mail/a.pst"}), a.pst);
  // The address still names the removed PST's old uuid. It is accepted as a new address, so the
  // old folder uuid does not come back.
  EXPECT_NE(ledger.folder_ledger.get_uuid({a.pst, nid(0x122)}), a.folder);

  // The other PST is untouched.
  const Minted b_again = mint("/mail/b.pst");
  EXPECT_EQ(b_again.pst, b.pst);
  EXPECT_EQ(b_again.folder, b.folder);
  EXPECT_EQ(b_again.message, b.message);
  EXPECT_EQ(b_again.attachment, b.attachment);
  EXPECT_TRUE(ledger.attachment_ledger.get_address(b.attachment).has_value());

  // An unknown uuid changes nothing.
  ledger.remove_pst_uuid(Uuid::new_v4());
  EXPECT_EQ(ledger.message_ledger.get_address(b.message), (UuidLedgerMessageAddress{b.pst, nid(0x200024)}));
  EXPECT_EQ(ledger.get_pst_uuid({"/mail/b.pst"}), b.pst);
}

TEST(UuidLedger, PstPathsAreComparedComponentByComponentWithSlashAsTheOnlySeparator) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/mail/a.pst", "/mail//a.pst", true},
      {"/mail/a.pst", "/mail/./a.pst", true},
      {"/mail/a.pst", "/mail/a.pst/", true},
      {"/mail/a.pst", "//mail/a.pst", true},
      {"./a.pst", "./a.pst", true},
      // A backslash is part of a file name here: these are two different files.
      {"/mail/a\\b.pst", "/mail/a/b.pst", false},
      {"C:\\mail\\a.pst", "C:/mail/a.pst", false},
      {"/mail/a.pst", "mail/a.pst", false},
      {"./a.pst", "a.pst", false},
      {"/mail/../a.pst", "/a.pst", false},
      {"/mail/A.pst", "/mail/a.pst", false},
  };
  for (const auto& c : cases) {
    // A fresh ledger for each case keeps paths of earlier cases from taking part in the
    // comparison.
    UuidLedger ledger;
    // The ledger's lookup and the address's own operator== are checked against the same
    // expectation, so the two cannot come to disagree on which paths are equal.
    EXPECT_EQ(ledger.get_pst_uuid({c.a}) == ledger.get_pst_uuid({c.b}), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(UuidLedgerPstAddress{c.a} == UuidLedgerPstAddress{c.b}, c.same) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace velmor::util
