#include "file_format/pst/utf8/pst_mapper/pst_mapper.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <openssl/evp.h>

#include "util/try.hpp"

namespace velmor::file_format::pst::utf8::pst_mapper {

namespace {

constexpr std::uint16_t kMaxReferenceCount = 0xFFFF;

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

PstMapperError io_error_from_errno(int error_number) {
  return PstMapperError::io(util::TSIoError::from_errno(error_number));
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

// ---- spans -------------------------------------------------------------------------------------------

AllocationSpanLayout allocation_span_layout(std::uint64_t n) {
  AllocationSpanLayout layout;
  const std::uint64_t base = n * kSpanSize;
  AllocationSpan& span = layout.span;
  span.amap_offset = base + kFirstSpanOffset;
  span.next_free_offset = span.amap_offset + ndb::kPageSize;
  span.free_slots = kSlotsPerSpan - kPageSlots;
  auto take = [&span](ndb::Page::Variant page) {
    span.next_free_offset += ndb::kPageSize;
    span.free_slots -= kPageSlots;
    return ndb::Page{std::move(page)};
  };
  if (n % 8 == 0) layout.map_pages.push_back(take(ndb::Page::PageMap{ndb::ByteIndex{span.next_free_offset}}));
  if (n >= 128 && (n - 128) % 496 == 0) {
    layout.map_pages.push_back(take(ndb::Page::FreeMap{ndb::ByteIndex{span.next_free_offset}}));
  }
  if (n >= 8192 && (n - 8192) % 31744 == 0) {
    layout.map_pages.push_back(take(ndb::Page::FreePageMap{ndb::ByteIndex{span.next_free_offset}}));
  }
  return layout;
}

std::optional<std::size_t> FirstFitSpans::first_with(std::uint64_t slots) const {
  if (count_ == 0 || tree_[1] < slots) return std::nullopt;
  std::size_t node = 1;
  while (node < capacity_) node = tree_[2 * node] >= slots ? 2 * node : 2 * node + 1;
  return node - capacity_;
}

void FirstFitSpans::push_back(std::uint64_t free_slots) {
  if (count_ == capacity_) {
    const std::size_t capacity = capacity_ == 0 ? 1 : capacity_ * 2;
    std::vector<std::uint64_t> tree(2 * capacity, 0);
    for (std::size_t i = 0; i < count_; ++i) tree[capacity + i] = tree_[capacity_ + i];
    for (std::size_t i = capacity - 1; i >= 1; --i) tree[i] = std::max(tree[2 * i], tree[2 * i + 1]);
    tree_ = std::move(tree);
    capacity_ = capacity;
  }
  ++count_;
  set(count_ - 1, free_slots);
}

void FirstFitSpans::set(std::size_t index, std::uint64_t free_slots) {
  std::size_t node = capacity_ + index;
  tree_[node] = free_slots;
  for (node /= 2; node >= 1; node /= 2) tree_[node] = std::max(tree_[2 * node], tree_[2 * node + 1]);
}

// ---- the file ------------------------------------------------------------------------------------------

PstFileWriter::PstFileWriter(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }

PstMapperResult<PstFileWriter> PstFileWriter::create_new(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(io_error_from_errno(errno));
  return PstFileWriter(fd);
}

PstMapperResult<PstFileWriter> PstFileWriter::create_or_truncate(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(io_error_from_errno(errno));
  return PstFileWriter(fd);
}

PstFileWriter::PstFileWriter(PstFileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      buffer_offset_(other.buffer_offset_),
      repositionings_(other.repositionings_) {
  other.buffer_.clear();
}

PstFileWriter& PstFileWriter::operator=(PstFileWriter&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      (void)flush();
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    other.buffer_.clear();
    buffer_offset_ = other.buffer_offset_;
    repositionings_ = other.repositionings_;
  }
  return *this;
}

PstFileWriter::~PstFileWriter() {
  if (fd_ < 0) return;
  (void)flush();
  ::close(fd_);
}

PstMapperResult<void> PstFileWriter::send(const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error_from_errno(errno));
    }
    if (n == 0) return std::unexpected(io_error_from_errno(EIO));
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

PstMapperResult<void> PstFileWriter::flush() {
  if (buffer_.empty()) return {};
  auto sent = send(buffer_.data(), buffer_.size(), buffer_offset_);
  buffer_offset_ += buffer_.size();
  buffer_.clear();
  return sent;
}

PstMapperResult<void> PstFileWriter::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  if (!buffer_.empty() && offset != buffer_offset_ + buffer_.size()) {
    ++repositionings_;
    VELMOR_TRY_VOID(flush());
  }
  if (buffer_.empty()) buffer_offset_ = offset;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (buffer_.empty() && bytes.size() - pos >= kBufferSize) {
      VELMOR_TRY_VOID(send(bytes.data() + pos, bytes.size() - pos, offset + pos));
      buffer_offset_ = offset + bytes.size();
      return {};
    }
    const std::size_t n = std::min(kBufferSize - buffer_.size(), bytes.size() - pos);
    buffer_.insert(buffer_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                   bytes.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
    if (buffer_.size() == kBufferSize) VELMOR_TRY_VOID(flush());
  }
  return {};
}

// ---- the writer: spans and map pages -------------------------------------------------------------------

bool ids_fit(const ndb::Header& header, std::uint64_t blocks, std::uint64_t pages) {
  const std::uint64_t first_page = first_page_id(header);
  return blocks <= (kLastId - first_block_id(header)) / 4 && first_page <= kLastId && pages <= kLastId - first_page;
}

PstMapper::PstMapper(ndb::Header header, PstFileWriter writer)
    : header_(std::move(header)), writer_(std::move(writer)), first_block_id_(first_block_id(header_)) {
  header_.bid_next_b.value = first_block_id_;
  header_.bid_next_p.value = first_page_id(header_);
}

PstMapperResult<void> PstMapper::write_bytes_at_offset(ndb::ByteIndex offset, std::span<const std::uint8_t> bytes) {
  return writer_.write_at(offset.value, bytes);
}

PstMapperResult<void> PstMapper::add_page_to_pst(const ndb::Page& page) {
  Bytes bytes;
  bytes.reserve(ndb::kPageSize);
  if (auto written = page.write(bytes); !written) return std::unexpected(PstMapperError(written.error()));
  return write_bytes_at_offset(page.ib(), bytes);
}

PstMapperResult<AllocationSpan> PstMapper::new_allocation_span() {
  AllocationSpanLayout layout = allocation_span_layout(allocation_spans_.size());
  for (const auto& page : layout.map_pages) VELMOR_TRY_VOID(add_page_to_pst(page));
  return layout.span;
}

void PstMapper::append_allocation_span(const AllocationSpan& span) {
  allocation_spans_.push_back(span);
  first_fit_.push_back(span.free_slots);
}

PstMapperResult<ndb::Bref<ndb::PageBid>> PstMapper::reserve_page() {
  if (!ids_fit(header_, 0, 1)) return std::unexpected(PstMapperError(PstMapperError::Kind::BlockOrPageIdsRunOut));
  if (allocation_spans_.empty() || allocation_spans_.back().free_slots < kPageSlots) {
    VELMOR_TRY(span, new_allocation_span());
    if (span.free_slots < kPageSlots) {
      return std::unexpected(PstMapperError(PstMapperError::Kind::PageOrBlockIsTooLargeEvenForANewAllocationSpan));
    }
    append_allocation_span(span);
  }
  AllocationSpan& span = allocation_spans_.back();
  const ndb::ByteIndex ib{span.next_free_offset};
  span.next_free_offset += ndb::kPageSize;
  span.free_slots -= kPageSlots;
  first_fit_.set(allocation_spans_.size() - 1, span.free_slots);
  header_.dw_unique += 1;
  const ndb::PageBid bid = header_.bid_next_p;
  header_.bid_next_p.value += 1;
  return ndb::Bref<ndb::PageBid>{bid, ib};
}

PstMapperResult<std::pair<ndb::PageBid, ndb::ByteIndex>> PstMapper::reserve_allocation_space_for_page() {
  VELMOR_TRY(bref, reserve_page());
  return std::pair{bref.bid, bref.ib};
}

PstMapperResult<void> PstMapper::add_allocation_maps_to_pst() {
  std::vector<ndb::Page> maps;
  maps.reserve(allocation_spans_.size());
  for (const auto& span : allocation_spans_) {
    auto page = ndb::Page::new_tightly_packed_allocation_map(kSlotsPerSpan - span.free_slots,
                                                             ndb::ByteIndex{span.amap_offset});
    if (!page) return std::unexpected(PstMapperError(page.error()));
    maps.push_back(std::move(*page));
  }
  for (const auto& page : maps) VELMOR_TRY_VOID(add_page_to_pst(page));
  static const Bytes zeros(64 * 1024, 0);
  for (const auto& span : allocation_spans_) {
    std::uint64_t offset = span.next_free_offset;
    std::uint64_t left = span.free_slots * kSlotSize;
    while (left > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
      VELMOR_TRY_VOID(write_bytes_at_offset(ndb::ByteIndex{offset}, std::span(zeros).first(n)));
      offset += n;
      left -= n;
    }
  }
  return {};
}

PstMapperResult<void> PstMapper::add_density_list_page_to_pst() {
  if (!ids_fit(header_, 0, 1)) return std::unexpected(PstMapperError(PstMapperError::Kind::BlockOrPageIdsRunOut));
  header_.dw_unique += 1;
  const ndb::PageBid bid = header_.bid_next_p;
  header_.bid_next_p.value += 1;
  std::vector<ndb::DensityListEntry> entries;
  entries.reserve(allocation_spans_.size());
  for (std::size_t n = 0; n < allocation_spans_.size(); ++n) {
    entries.push_back({static_cast<std::uint32_t>(n), static_cast<std::uint16_t>(allocation_spans_[n].free_slots)});
  }
  return add_page_to_pst(ndb::Page{ndb::Page::DensityList{bid, ndb::ByteIndex{kDensityListOffset}, std::move(entries)}});
}

PstMapperResult<void> PstMapper::add_header_to_pst() {
  if (allocation_spans_.empty()) return std::unexpected(PstMapperError(PstMapperError::Kind::ImpossibleCase));
  header_.root.ib_amap_last = ndb::ByteIndex{allocation_spans_.back().amap_offset};
  header_.root.ib_file_eof = ndb::ByteIndex{allocation_spans_.back().amap_offset + kSpanSize};
  std::uint64_t free_bytes = 0;
  for (const auto& span : allocation_spans_) free_bytes += span.free_slots * kSlotSize;
  header_.root.cb_amap_free = free_bytes;
  header_.root.f_amap_valid = ndb::AMapValidity::ValidAmap2;
  header_.b_crypt_method = ndb::HeaderBCryptMethod::from_byte(1);
  Bytes bytes;
  header_.write(bytes);
  VELMOR_TRY_VOID(write_bytes_at_offset(ndb::ByteIndex{0}, bytes));
  return writer_.flush();
}

// ---- blocks ----------------------------------------------------------------------------------------------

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

PstMapperResult<std::optional<ndb::BlockBid>> PstMapper::add_encoded_data_blocks_to_pst(std::vector<Bytes> chunks,
                                                                                         ChunkLayout layout) {
  if (chunks.empty()) return std::optional<ndb::BlockBid>{};
  // The key is taken over the encoded bytes, as they are written (the encoding maps bytes one to one, so
  // equal keys still mean equal data). It covers the layout, and each chunk's length before its bytes: data cut differently gives a
  // different tree, and must not share one.
  Digest digest{};
  {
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
  }
  // Every hand-out of a root becomes one reference to it (from a parent block or a node entry), and its
  // count starts at 1: sharing stops while the final count still fits 16 bits, and the next node with
  // this data gets a tree of its own, which later nodes share in turn.
  if (auto found = data_block_ids_by_digest_.find(digest); found != data_block_ids_by_digest_.end()) {
    if (found->second.handed_out + 1u < kMaxReferenceCount) {
      ++found->second.handed_out;
      return std::optional<ndb::BlockBid>{found->second.root};
    }
  }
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

// ---- B-trees ---------------------------------------------------------------------------------------------

template <class Leaf, class Intermediate, class Entry, class KeyOf>
PstMapperResult<ndb::Bref<ndb::PageBid>> PstMapper::write_btree(const std::vector<Entry>& sorted,
                                                                std::size_t leaf_limit, KeyOf key_of) {
  using Key = decltype(key_of(sorted.front()));
  std::vector<std::pair<ndb::Bref<ndb::PageBid>, Key>> level;  // one (page, first key) per page, in key order
  level.reserve(sorted.size() / leaf_limit + 1);
  for (std::size_t first = 0; first < sorted.size(); first += leaf_limit) {
    const std::size_t last = std::min(sorted.size(), first + leaf_limit);
    VELMOR_TRY(bref, reserve_page());
    Leaf leaf;
    leaf.bid = bref.bid;
    leaf.ib = bref.ib;
    leaf.entries.assign(sorted.begin() + static_cast<std::ptrdiff_t>(first),
                        sorted.begin() + static_cast<std::ptrdiff_t>(last));
    VELMOR_TRY_VOID(add_page_to_pst(ndb::Page{std::move(leaf)}));
    level.emplace_back(bref, key_of(sorted[first]));
  }
  for (std::uint8_t c_level = 1; level.size() > 1; ++c_level) {
    std::vector<std::pair<ndb::Bref<ndb::PageBid>, Key>> next;
    next.reserve(level.size() / kIntermediateEntries + 1);
    for (std::size_t first = 0; first < level.size(); first += kIntermediateEntries) {
      const std::size_t last = std::min(level.size(), first + kIntermediateEntries);
      VELMOR_TRY(bref, reserve_page());
      Intermediate page;
      page.c_level = c_level;
      page.bid = bref.bid;
      page.ib = bref.ib;
      for (std::size_t i = first; i < last; ++i) page.entries.push_back({level[i].second, level[i].first});
      VELMOR_TRY_VOID(add_page_to_pst(ndb::Page{std::move(page)}));
      next.emplace_back(bref, level[first].second);
    }
    level = std::move(next);
  }
  return level.front().first;
}

PstMapperResult<void> PstMapper::add_block_btree_pages_to_pst() {
  if (block_btree_entries_.empty()) return std::unexpected(PstMapperError(PstMapperError::Kind::ImpossibleCase));
  // Block ids grow with the writing order and never wrap, so the entries are already in id order.
  std::vector<ndb::BlockBTreeLeafEntry> sorted = block_btree_entries_;
  for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i].c_ref = block_reference_counts_[i];
  VELMOR_TRY(root, (write_btree<ndb::Page::BlockBTreeLeaf, ndb::Page::BlockBTreeIntermediate>(
                       sorted, kBlockLeafEntries, [](const ndb::BlockBTreeLeafEntry& e) { return e.bref.bid; })));
  header_.root.bref_bbt = root;
  return {};
}

PstMapperResult<void> PstMapper::add_node_btree_pages_to_pst() {
  if (node_btree_entries_.empty()) return std::unexpected(PstMapperError(PstMapperError::Kind::ImpossibleCase));
  std::vector<ndb::NodeBTreeLeafEntry> sorted = node_btree_entries_;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.nid.value < b.nid.value; });
  VELMOR_TRY(root, (write_btree<ndb::Page::NodeBTreeLeaf, ndb::Page::NodeBTreeIntermediate>(
                       sorted, kNodeLeafEntries, [](const ndb::NodeBTreeLeafEntry& e) { return e.nid; })));
  header_.root.bref_nbt = root;
  return {};
}

PstMapperResult<void> PstMapper::finish_pst() {
  VELMOR_TRY(span, new_allocation_span());
  append_allocation_span(span);
  VELMOR_TRY_VOID(add_block_btree_pages_to_pst());
  VELMOR_TRY_VOID(add_node_btree_pages_to_pst());
  VELMOR_TRY_VOID(add_allocation_maps_to_pst());
  VELMOR_TRY_VOID(add_density_list_page_to_pst());
  return add_header_to_pst();
}

}  // namespace velmor::file_format::pst::utf8::pst_mapper
