// Runs of values (a message's texts, its recipients' name ids) stored one after another in blocks that are
// allocated once and never moved. A store that grows by copying itself into a larger array writes every value
// again at each doubling, and once more when it is cut to size, each time into fresh pages, and a fresh page
// costs a fault when it is first written; here a value is written once, and a finished store is kept as it is.
//
// A run never straddles two blocks, so it stays one contiguous span. Its offset names its block and its place
// in it: (block << 32) | position.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

namespace velmor::util {

template <class T>
class RunBlocks {
  static_assert(std::is_trivially_copyable_v<T>, "blocks are allocated, cut and freed as raw memory");

 public:
  // Room for a run of `size` values, uninitialised, to be filled by the caller; `offset` is what run() takes.
  // A run larger than a block gets a block of its own.
  T* extend(std::size_t size, std::uint64_t& offset) {
    if (size == 0) {
      offset = 0;
      return nullptr;
    }
    if (size > free_) {
      if (size > kMaxBlock) {
        offset = std::uint64_t{blocks_.size()} << 32;
        blocks_.push_back({allocate(size), size});
        return blocks_.back().data.get();
      }
      // Blocks double from a small first one, so that a store of a few runs stays small.
      next_block_ = std::max(next_block_, size);
      current_ = blocks_.size();
      blocks_.push_back({allocate(next_block_), next_block_});
      free_ = next_block_;
      next_block_ = std::min(next_block_ * 2, kMaxBlock);
    }
    Block& block = blocks_[current_];
    const std::size_t at = block.capacity - free_;
    free_ -= size;
    offset = (std::uint64_t{current_} << 32) | at;
    return block.data.get() + at;
  }

  // The run of `size` values that extend gave `offset`.
  std::span<const T> run(std::uint64_t offset, std::size_t size) const {
    if (size == 0) return {};
    return {blocks_[offset >> 32].data.get() + (offset & 0xFFFF'FFFFU), size};
  }

  // Gives back the unused end of the block being filled, in place (a heap block is cut, not copied); the next
  // run goes into a new block. For a store that is complete.
  void trim() {
    if (blocks_.empty() || free_ == 0) return;
    Block& block = blocks_[current_];
    const std::size_t used = block.capacity - free_;
    if (used == 0) return;
    if (void* cut = std::realloc(block.data.get(), used * sizeof(T)); cut != nullptr) {
      (void)block.data.release();
      block.data.reset(static_cast<T*>(cut));
      block.capacity = used;
      free_ = 0;
    }
  }

  // Bytes held by the blocks.
  std::size_t capacity_bytes() const {
    std::size_t values = 0;
    for (const auto& block : blocks_) values += block.capacity;
    return values * sizeof(T) + blocks_.capacity() * sizeof(Block);
  }

 private:
  static constexpr std::size_t kFirstBlock = 4096 / sizeof(T);
  static constexpr std::size_t kMaxBlock = (std::size_t{1} << 20) / sizeof(T);

  struct Free {
    void operator()(T* data) const { std::free(data); }
  };
  struct Block {
    std::unique_ptr<T, Free> data;
    std::size_t capacity = 0;
  };
  // Uninitialised: the caller writes every value of a run.
  static std::unique_ptr<T, Free> allocate(std::size_t size) {
    void* data = std::malloc(size * sizeof(T));
    if (data == nullptr) throw std::bad_alloc();
    return std::unique_ptr<T, Free>(static_cast<T*>(data));
  }
  std::vector<Block> blocks_;
  std::size_t current_ = 0;  // the block being filled
  std::size_t free_ = 0;     // values left in it
  std::size_t next_block_ = kFirstBlock;
};

}  // namespace velmor::util
