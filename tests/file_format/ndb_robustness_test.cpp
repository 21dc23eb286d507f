// Damaged copies of the sample files: truncations, bytes changed in B-tree pages and block trailers, and pages
// made to point at themselves. Every open and every node read must give a value or an error value, and a node
// never decodes to more bytes than its file holds.
#include <gtest/gtest.h>

#include <functional>

#include "file_format/pst/pst.hpp"
#include "ndb_fixture.hpp"
#include "samples.hpp"

namespace {

using namespace velmor::test::ndb_fixture;
using velmor::test::read_file_bytes;
using velmor::test::readable_samples;
using velmor::test::sample_path;
using Bytes = std::vector<std::uint8_t>;

// When the open fails, open_error is set and both counts stay 0. When it succeeds, open_error
// stays empty and each node or subnode tried adds one to exactly one of the counts.
struct Outcome {
  bool opened = false;
  std::optional<PstError> open_error;
  std::size_t nodes_read = 0;
  std::size_t node_errors = 0;
};

// Opens the damaged copy and reads every node and every subnode it lists.
Outcome open_and_read_all(const Bytes& bytes) {
  // Declared first and so destroyed last: the database and its reader are gone before the file is
  // removed.
  const TempFile file(bytes);
  Outcome outcome;
  auto pst = Pst::open(file.path());
  if (!pst) {
    outcome.open_error = pst.error();
    return outcome;
  }
  outcome.opened = true;
  auto reader = pst->open_reader().value();
  const auto crypt = pst->header().b_crypt_method;
  auto note = [&](const NdbResult<Node>& node) {
    if (!node) {
      ++outcome.node_errors;
      return;
    }
    ++outcome.nodes_read;
    std::size_t total = 0;
    for (const auto& chunk : node->data) total += chunk.size();
    // A damaged tree can list one block many times over, which could make a small file expand into
    // a very large node. The size of the file is the bound that rules this out.
    EXPECT_LE(total, bytes.size());
  };
  for (const auto& [nid, entry] : pst->node_btree()) {
    auto node = Node::read(reader, entry, pst->block_btree(), crypt);
    note(node);
    // The error has been counted by then, and there is no node whose subnodes could be listed. The
    // loop below goes one level down: what lies under a subnode is not read as a node of its own.
    if (!node) continue;
    for (const auto& [sub_nid, sub_entry] : node->subnodes) note(Node::read(reader, sub_entry, pst->block_btree(), crypt));
  }
  return outcome;
}

void put_u64(Bytes& bytes, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The offsets of every page of one B-tree of an intact file, root first.
std::vector<std::uint64_t> page_offsets(const Bytes& bytes, std::uint64_t root) {
  // Pending is a stack, so the last child is visited first, but the root is always the first page
  // in the result. Nothing remembers the pages seen, so on a tree with a loop this would not end;
  // it is called on the untouched bytes only.
  std::vector<std::uint64_t> out, pending{root};
  auto reader = ReadingHead::over_borrowed(bytes);
  while (!pending.empty()) {
    const auto ib = pending.back();
    pending.pop_back();
    out.push_back(ib);
    // Page::read takes the bytes at the reader's current position and is only told the offset, so
    // the seek has to come first.
    EXPECT_TRUE(ByteIndex{ib}.seek_from_start(reader));
    const auto page = Page::read(reader, ByteIndex{ib}).value();
    if (auto* p = std::get_if<Page::NodeBTreeIntermediate>(&page.value))
      for (const auto& e : p->entries) pending.push_back(e.bref.ib.value);
    if (auto* p = std::get_if<Page::BlockBTreeIntermediate>(&page.value))
      for (const auto& e : p->entries) pending.push_back(e.bref.ib.value);
  }
  return out;
}

template <class T>
std::vector<T> spread(const std::vector<T>& all, std::size_t n) {
  if (all.size() <= n) return all;
  std::vector<T> out;
  // Ten items and n = 4 give the indexes 0, 2, 5 and 7. The first item is always among them, which
  // for a list of pages is the root, and the indexes never repeat because there are more items
  // than n here.
  for (std::size_t i = 0; i < n; ++i) out.push_back(all[i * all.size() / n]);
  return out;
}

// The change is made in place on a copy of the sample. Without an expected error the run only has
// to keep the general rules: a value or an error from each call, and no node larger than the file.
struct Mutation {
  std::string name;
  std::function<void(Bytes&)> apply;
  std::optional<PstError> expected_open_error;  // when the outcome is known
};

std::vector<Mutation> mutations_of(const Bytes& original, const Pst& pst) {
  std::vector<Mutation> out;
  const auto size = original.size();
  for (const std::size_t at : {std::size_t{0}, std::size_t{300}, size / 5, size / 2, size * 4 / 5, size - 1}) {
    // The position is captured by value, since the mutation runs long after this loop variable is
    // gone.
    out.push_back({"truncated at " + std::to_string(at), [at](Bytes& b) { b.resize(at); }, std::nullopt});
  }

  const auto& root = pst.header().root;
  for (const auto tree_root : {root.bref_nbt.ib.value, root.bref_bbt.ib.value}) {
    const auto pages = page_offsets(original, tree_root);
    // The root made to point at itself: an intermediate root through its first entry; a leaf root becomes an
    // intermediate page whose first entry leads back to it.
    out.push_back({"root page points at itself",
                   [tree_root](Bytes& b) {
                     // Byte 491 is the level and 488 the entry count. Both are raised to at least
                     // 1, so that the page is read as an intermediate one with an entry to follow,
                     // and larger values are kept.
                     b[tree_root + 491] = std::max<std::uint8_t>(b[tree_root + 491], 1);
                     b[tree_root + 488] = std::max<std::uint8_t>(b[tree_root + 488], 1);
                     // An intermediate entry is a key, a page id and an offset of eight bytes
                     // each, so the first entry's offset is at 16.
                     put_u64(b, tree_root + 16, tree_root);
                   },
                   PstError(tree_root == root.bref_nbt.ib.value ? PstError::Kind::FailedToReadNodeBTree
                                                                : PstError::Kind::FailedToReadBlockBTree,
                            NdbError::Kind::PageBadCBEntValue)});
    // The first of the pages picked is the root, so each tree has its root damaged as well as some
    // of the pages below it.
    for (const auto ib : spread(pages, 4)) {
      const std::string at = " of page " + std::to_string(ib);
      // 255 entries of even 24 bytes would need 6120 bytes, far more than the 488 there are.
      out.push_back({"cEnt 255" + at, [ib](Bytes& b) { b[ib + 488] = 0xFF; }, std::nullopt});
      out.push_back({"cbEnt 1" + at, [ib](Bytes& b) { b[ib + 490] = 1; }, std::nullopt});
      out.push_back({"cbEnt 255" + at, [ib](Bytes& b) { b[ib + 490] = 0xFF; }, std::nullopt});
      // A leaf is then read as an intermediate page and the other way round, so that block ids or
      // sizes are taken for offsets of pages.
      out.push_back({"cLevel flipped" + at, [ib](Bytes& b) { b[ib + 491] = b[ib + 491] ? 0 : 1; }, std::nullopt});
      out.push_back({"ptype 0x7F" + at, [ib](Bytes& b) { b[ib + 496] = 0x7F; }, std::nullopt});
      out.push_back({"ptype repeat differs" + at, [ib](Bytes& b) { b[ib + 497] ^= 0x01; }, std::nullopt});
      // In an intermediate entry these are the top bytes of the page id and of the offset, and in
      // a node leaf entry those of the two block ids. A changed offset then lies far beyond the
      // end of the file.
      out.push_back({"first entry's high bytes" + at, [ib](Bytes& b) {
                       b[ib + 15] ^= 0x80;
                       b[ib + 23] ^= 0x40;
                     }, std::nullopt});
      out.push_back({"first entry points at the file's start" + at, [ib](Bytes& b) { put_u64(b, ib + 16, 0); },
                     std::nullopt});
    }
  }

  std::vector<BlockBTreeLeafEntry> blocks, internal;
  // Internal blocks hold lists of other blocks and the rest hold data, so the two groups get
  // different kinds of damage.
  for (const auto& [bid, entry] : pst.block_btree()) (bid.is_internal() ? internal : blocks).push_back(entry);
  auto by_bid = [](const auto& a, const auto& b) { return a.bref.bid < b.bref.bid; };
  // Sorting by id makes the picks below the same on each run, whatever order the map gives its
  // entries in.
  std::sort(blocks.begin(), blocks.end(), by_bid);
  std::sort(internal.begin(), internal.end(), by_bid);
  // The trailer follows the data and its padding. Within it the data size is at 0, the CRC at 4
  // and the block id at 8, which the offsets used below rely on.
  auto trailer_at = [](const BlockBTreeLeafEntry& e) { return e.bref.ib.value + e.cb + block_padding(e.cb); };
  for (const auto& e : spread(blocks, 3)) {
    const auto t = trailer_at(e);
    const std::string at = " of block " + std::to_string(e.bref.bid.value);
    out.push_back({"trailer bid marked internal" + at, [t](Bytes& b) { b[t + 8] |= 0x02; }, std::nullopt});
    // This flips the low byte of the stored size and the top byte of the stored id, so both
    // disagree with the block map's entry.
    out.push_back({"trailer cb and bid scrambled" + at, [t](Bytes& b) {
                     b[t] ^= 0xFF;
                     b[t + 15] ^= 0xFF;
                   }, std::nullopt});
  }
  for (const auto& e : spread(internal, 4)) {
    const auto ib = e.bref.ib.value;
    const auto bid = e.bref.bid.value;
    const std::string at = " of block " + std::to_string(bid);
    // A type byte of 1 becomes 2 and 2 becomes 1, so a data tree block is taken for a subnode
    // block and the reverse, with a level that does not fit either.
    out.push_back({"btype and cLevel changed" + at, [ib](Bytes& b) { b[ib] ^= 0x03; b[ib + 1] ^= 0x02; }, std::nullopt});
    out.push_back({"cEnt 65535" + at, [ib](Bytes& b) { b[ib + 2] = b[ib + 3] = 0xFF; }, std::nullopt});
    // The first child is the block itself (for an SLBLOCK, the first subnode's data tree).
    out.push_back({"lists itself" + at, [ib, bid](Bytes& b) { put_u64(b, ib + (b[ib] == 2 ? 16 : 8), bid); },
                   std::nullopt});
    out.push_back({"trailer bid loses its internal mark" + at,
                   [t = trailer_at(e)](Bytes& b) { b[t + 8] &= static_cast<std::uint8_t>(~0x02); }, std::nullopt});
  }
  return out;
}

TEST(Robustness, DamagedSamplesGiveErrorValues) {
  std::size_t open_errors = 0, node_errors = 0, runs = 0;
  for (const auto& name : readable_samples()) {
    // The bytes and the open database come from the same untouched sample, so the offsets found
    // through one are valid in the other.
    const auto original = as_bytes(read_file_bytes(sample_path(name)));
    const auto pst = Pst::open(sample_path(name)).value();
    for (const auto& mutation : mutations_of(original, pst)) {
      // Each mutation gets a fresh copy, so damage does not add up and a failure belongs to the
      // one mutation named in the message.
      auto bytes = original;
      mutation.apply(bytes);
      const auto outcome = open_and_read_all(bytes);
      ++runs;
      if (mutation.expected_open_error) {
        // The assertion stops the test before the next line reads an error that is not there.
        ASSERT_TRUE(outcome.open_error) << name << ": " << mutation.name;
        EXPECT_EQ(*outcome.open_error, *mutation.expected_open_error) << name << ": " << mutation.name;
      }
      open_errors += outcome.open_error.has_value();
      node_errors += outcome.node_errors;
    }
  }
  // The damage was seen, not just survived.
  EXPECT_GT(open_errors, runs / 4);
  EXPECT_GT(node_errors, 0u);
}

}  // namespace
