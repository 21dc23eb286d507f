// Block placement by first fit, the blocks' ids and reference counts, data trees, and the sharing of
// identical data trees.
#include "file_format/pst/utf8/pst_mapper/pst_mapper.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include <openssl/evp.h>

#include "util/try.hpp"

namespace velmor::file_format::pst::utf8::pst_mapper {

namespace {

// A zero byte as the permute encoding stores it: the padding of a full row-matrix block.
const std::uint8_t kEncodedZero = [] {
  std::uint8_t b = 0;
  ndb::permute_encode(std::span(&b, 1));
  return b;
}();

std::vector<Bytes> encoded_copy(const std::vector<Bytes>& chunks) {
  std::vector<Bytes> encoded = chunks;
  for (auto& chunk : encoded) ndb::permute_encode(chunk);
  return encoded;
}

// Every id a payload lists, once per listing.
template <class F>
void for_each_listed_id(const ndb::BlockPayload& payload, F&& f) {
  std::visit(
      [&f](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, ndb::BlockPayload::XBlock> || std::is_same_v<T, ndb::BlockPayload::XXBlock>) {
          for (const auto bid : p.bids) f(bid);
        } else if constexpr (std::is_same_v<T, ndb::BlockPayload::SIBlock>) {
          for (const auto& e : p.entries) f(e.bid);
        } else if constexpr (std::is_same_v<T, ndb::BlockPayload::SLBlock>) {
          for (const auto& e : p.entries) {
            if (e.bid_data) f(*e.bid_data);
            if (e.bid_sub) f(*e.bid_sub);
          }
        }
      },
      payload.value);
}

}  // namespace

std::optional<std::size_t> PstMapper::block_index(ndb::BlockBid bid) const {
  if (bid.value < first_block_id_) return std::nullopt;
  const std::uint64_t ordinal = (bid.value - first_block_id_) / 4;
  if (ordinal >= block_btree_entries_.size() || block_btree_entries_[ordinal].bref.bid != bid) return std::nullopt;
  return static_cast<std::size_t>(ordinal);
}

std::optional<std::uint16_t> PstMapper::block_reference_count(ndb::BlockBid bid) const {
  const auto index = block_index(bid);
  if (!index) return std::nullopt;
  return block_reference_counts_[*index];
}

PstMapperResult<void> PstMapper::add_reference(ndb::BlockBid bid) {
  // An id this writer did not write has no entry in the block B-tree, so its count would not be written.
  const auto index = block_index(bid);
  if (!index) return {};
  std::uint16_t& count = block_reference_counts_[*index];
  // The count is 16 bits on disk: one more reference would wrap it to a small number, and the block would
  // look free to a program that frees blocks whose count drops to zero.
  if (count == kMaxReferenceCount) return std::unexpected(PstMapperError(PstMapperError::Kind::ImpossibleCase));
  ++count;
  return {};
}

PstMapperResult<ndb::BlockBid> PstMapper::add_block_to_pst(ndb::BlockPayload payload) {
  const std::size_t cb = payload.size();
  if (cb > ndb::kMaxBlockPayloadSize) return std::unexpected(PstMapperError(PstMapperError::Kind::BlockPayloadIsTooBig));
  if (!ids_fit(header_, 1, 0)) return std::unexpected(PstMapperError(PstMapperError::Kind::BlockOrPageIdsRunOut));
  const std::uint64_t slots = block_slots(cb);

  std::size_t span_index = 0;
  if (const auto fit = first_fit_.first_with(slots)) {
    span_index = *fit;
  } else {
    VELMOR_TRY(span, new_allocation_span());
    if (span.free_slots < slots) {
      return std::unexpected(PstMapperError(PstMapperError::Kind::PageOrBlockIsTooLargeEvenForANewAllocationSpan));
    }
    append_allocation_span(span);
    span_index = allocation_spans_.size() - 1;
  }
  AllocationSpan& span = allocation_spans_[span_index];
  const ndb::ByteIndex ib{span.next_free_offset};
  span.next_free_offset += slots * kSlotSize;
  span.free_slots -= slots;
  first_fit_.set(span_index, span.free_slots);

  const bool internal = !std::holds_alternative<ndb::BlockPayload::Data>(payload.value);
  header_.dw_unique += 1;
  const std::uint64_t next = header_.bid_next_b.value;
  const ndb::BlockBid bid{next | (internal ? 2u : 0u)};
  header_.bid_next_b.value = next + 4;

  std::optional<PstMapperError> failed;
  for_each_listed_id(payload, [&](ndb::BlockBid listed) {
    if (failed) return;
    if (auto counted = add_reference(listed); !counted) failed = counted.error();
  });
  if (failed) return std::unexpected(std::move(*failed));

  block_bytes_.clear();
  const ndb::Block block{std::move(payload), bid, ib};
  if (auto written = block.write(block_bytes_); !written) return std::unexpected(PstMapperError(written.error()));
  VELMOR_TRY_VOID(write_bytes_at_offset(ib, block_bytes_));
  block_btree_entries_.push_back({ndb::Bref<ndb::BlockBid>{bid, ib}, static_cast<std::uint16_t>(cb), 0});
  block_reference_counts_.push_back(1);
  return bid;
}

PstMapperResult<std::optional<ndb::BlockBid>> PstMapper::add_data_tree_to_pst(const std::vector<Bytes>& chunks,
                                                                               ChunkLayout layout) {
  std::vector<Bytes> encoded = encoded_copy(chunks);
  return add_encoded_data_tree_to_pst(encoded, layout);
}

PstMapperResult<std::optional<ndb::BlockBid>> PstMapper::add_encoded_data_tree_to_pst(std::vector<Bytes>& chunks,
                                                                                       ChunkLayout layout) {
  if (chunks.empty()) return std::optional<ndb::BlockBid>{};
  // Everything is checked before the first block is written, so that a refused tree leaves nothing behind.
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].size() > kMaxDataBlockSize) {
      return std::unexpected(PstMapperError(PstMapperError::Kind::BlockPayloadIsTooBig));
    }
    const bool padded = layout == ChunkLayout::FullBlocksButTheLast && i + 1 < chunks.size();
    total += padded ? kMaxDataBlockSize : chunks[i].size();
  }
  // lcbTotal of the root counts every byte below it in 32 bits.
  if (chunks.size() > 1 && total > 0xFFFFFFFFu) {
    return std::unexpected(PstMapperError(PstMapperError::Kind::BlockPayloadIsTooBig));
  }
  if (chunks.size() > kMaxXBlockEntries * kMaxXBlockEntries) {
    return std::unexpected(PstMapperError(PstMapperError::Kind::ImpossibleCase));
  }

  std::vector<std::pair<ndb::BlockBid, std::uint32_t>> level;  // (id, data bytes below it)
  level.reserve(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    ndb::BlockPayload::Data data{std::move(chunks[i])};
    if (layout == ChunkLayout::FullBlocksButTheLast && i + 1 < chunks.size()) {
      data.bytes.resize(kMaxDataBlockSize, kEncodedZero);
    }
    const auto stored = static_cast<std::uint32_t>(data.bytes.size());
    VELMOR_TRY(bid, add_block_to_pst(ndb::BlockPayload{std::move(data)}));
    level.emplace_back(bid, stored);
  }
  for (int depth = 0; level.size() > 1; ++depth) {
    std::vector<std::pair<ndb::BlockBid, std::uint32_t>> next;
    next.reserve(level.size() / kMaxXBlockEntries + 1);
    for (std::size_t first = 0; first < level.size(); first += kMaxXBlockEntries) {
      const std::size_t last = std::min(level.size(), first + kMaxXBlockEntries);
      std::vector<ndb::BlockBid> bids;
      bids.reserve(last - first);
      std::uint32_t sum = 0;  // at most `total`, checked above
      for (std::size_t i = first; i < last; ++i) {
        bids.push_back(level[i].first);
        sum += level[i].second;
      }
      ndb::BlockPayload payload;
      if (depth == 0) {
        payload.value = ndb::BlockPayload::XBlock{sum, std::move(bids)};
      } else {
        payload.value = ndb::BlockPayload::XXBlock{sum, std::move(bids)};
      }
      VELMOR_TRY(bid, add_block_to_pst(std::move(payload)));
      next.emplace_back(bid, sum);
    }
    level = std::move(next);
  }
  return std::optional<ndb::BlockBid>{level.front().first};
}

std::size_t PstMapper::DigestHash::operator()(const Digest& d) const noexcept {
  std::size_t h = 0;
  std::memcpy(&h, d.data(), sizeof h);
  return h;
}

PstMapperResult<std::optional<ndb::BlockBid>> PstMapper::add_data_blocks_to_pst(const std::vector<Bytes>& chunks,
                                                                                 ChunkLayout layout) {
  if (chunks.empty()) return std::optional<ndb::BlockBid>{};
  return add_encoded_data_blocks_to_pst(encoded_copy(chunks), layout);
}

PstMapperResult<PstMapper::DataDigest> PstMapper::digest_of(const std::vector<Bytes>& chunks, ChunkLayout layout) {
  // The key is taken over the encoded bytes, as they are written (the encoding maps bytes one to one, so
  // equal keys still mean equal data). It covers the layout, and each chunk's length before its bytes: data
  // cut differently gives a different tree, and must not share one.
  DataDigest digest{};
  // The algorithm is looked up once and the context kept per thread: both cost more than hashing a small
  // node's data.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  struct FreeContext {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  thread_local const std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
  EVP_MD_CTX* ctx = context.get();
  if (ctx == nullptr || sha256 == nullptr) return std::unexpected(PstMapperError(PstMapperError::Kind::ImpossibleCase));
  bool ok = EVP_DigestInit_ex2(ctx, sha256, nullptr) == 1;
  const std::uint8_t layout_byte = static_cast<std::uint8_t>(layout);
  ok = ok && EVP_DigestUpdate(ctx, &layout_byte, 1) == 1;
  for (const auto& chunk : chunks) {
    std::array<std::uint8_t, 8> length{};
    for (std::size_t i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(std::uint64_t{chunk.size()} >> (8 * i));
    ok = ok && EVP_DigestUpdate(ctx, length.data(), length.size()) == 1;
    ok = ok && EVP_DigestUpdate(ctx, chunk.data(), chunk.size()) == 1;
  }
  unsigned int size = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, digest.data(), &size) == 1 && size == digest.size();
  if (!ok) return std::unexpected(PstMapperError(PstMapperError::Kind::ImpossibleCase));
  return digest;
}

std::optional<ndb::BlockBid> PstMapper::share_stored_data(const DataDigest& digest) {
  // Every hand-out of a root becomes one reference to it (from a parent block or a node entry), and its
  // count starts at 1: sharing stops while the final count still fits 16 bits, and the next node with
  // this data gets a tree of its own, which later nodes share in turn.
  const auto found = data_block_ids_by_digest_.find(digest);
  if (found == data_block_ids_by_digest_.end() || found->second.handed_out + 1u >= kMaxReferenceCount) {
    return std::nullopt;
  }
  ++found->second.handed_out;
  return found->second.root;
}

PstMapperResult<std::optional<ndb::BlockBid>> PstMapper::add_encoded_data_blocks_to_pst(std::vector<Bytes> chunks,
                                                                                         ChunkLayout layout) {
  std::optional<DataDigest> digest;
  return add_encoded_data_blocks_to_pst(std::move(chunks), layout, digest);
}

PstMapperResult<std::optional<ndb::BlockBid>> PstMapper::add_encoded_data_blocks_to_pst(
    std::vector<Bytes> chunks, ChunkLayout layout, std::optional<DataDigest>& digest_out) {
  digest_out.reset();
  if (chunks.empty()) return std::optional<ndb::BlockBid>{};
  VELMOR_TRY(digest, digest_of(chunks, layout));
  digest_out = digest;
  if (const auto shared = share_stored_data(digest)) return std::optional<ndb::BlockBid>{*shared};
  VELMOR_TRY(root, add_encoded_data_tree_to_pst(chunks, layout));
  data_block_ids_by_digest_.insert_or_assign(digest, SharedTree{*root, 1});
  return root;
}

PstMapperResult<void> PstMapper::register_top_level_node(const ndb::NodeBTreeLeafEntry& entry) {
  if (entry.bid_data) VELMOR_TRY_VOID(add_reference(*entry.bid_data));
  if (entry.bid_sub) VELMOR_TRY_VOID(add_reference(*entry.bid_sub));
  node_btree_entries_.push_back(entry);
  return {};
}

}  // namespace velmor::file_format::pst::utf8::pst_mapper
