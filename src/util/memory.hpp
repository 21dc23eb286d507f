// Handing memory back to the system, and large blocks in mappings of their own.
#pragma once

#include <cstddef>
#include <memory>

namespace velmor::util {

// Returns the allocator's free memory to the system (every thread's arena, and free pages inside them), so
// that what a removed PST or a finished build held no longer counts in the process's resident size. Takes a
// few milliseconds after a large free; call it with no lock held.
void return_free_memory_to_system();

// Fixes the allocator's thresholds for the process, at start-up. glibc otherwise raises its mapping and trim
// thresholds each time a large block is freed; from then on the large transient buffers of a PST's ingest
// (word pools, postings, texts) are carved from the heaps, where they stay resident and fragment what is
// kept: on a 100,000-message file the process held about 40 MB more once loaded and 50 to 120 MB more once the
// file was removed again, growing with each add. With the thresholds fixed, blocks of 16 MiB and more get
// mappings of their own, and a heap gives back what is free at its top beyond 4 MiB.
void fix_allocator_thresholds();

// A block of at least `bytes` bytes in a mapping of its own, aligned to and marked for transparent huge pages:
// for arrays of many megabytes that are written soon after they are made (postings, pools of word streams). Every
// 4 KiB page of fresh memory otherwise costs a fault of its own when first written. Throws std::bad_alloc
// when the system has no room.
void* allocate_large_block(std::size_t bytes);
// Gives back a block of allocate_large_block, with the size it was asked for.
void free_large_block(void* block, std::size_t bytes) noexcept;

// Owns a block of allocate_large_block.
class LargeBlock {
 public:
  explicit LargeBlock(std::size_t bytes) : bytes_(bytes), data_(allocate_large_block(bytes)) {}
  LargeBlock(LargeBlock&& other) noexcept : bytes_(other.bytes_), data_(other.data_) { other.data_ = nullptr; }
  LargeBlock& operator=(LargeBlock&& other) noexcept {
    if (this != &other) {
      free_large_block(data_, bytes_);
      bytes_ = other.bytes_;
      data_ = other.data_;
      other.data_ = nullptr;
    }
    return *this;
  }
  LargeBlock(const LargeBlock&) = delete;
  LargeBlock& operator=(const LargeBlock&) = delete;
  ~LargeBlock() { free_large_block(data_, bytes_); }
  void* data() const { return data_; }

 private:
  std::size_t bytes_;
  void* data_;
};

}  // namespace velmor::util
