#include "util/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace velmor::util {

void return_free_memory_to_system() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

void fix_allocator_thresholds() {
#if defined(__GLIBC__)
  constexpr int kMappedFrom = 16 * 1024 * 1024;
  ::mallopt(M_MMAP_THRESHOLD, kMappedFrom);
  // A heap keeps up to this much free memory at its top for the allocations that follow. With glibc's
  // 128 KiB every thread's heap gave its top back after each large free and faulted it in again page by page
  // at the next: about a fifth of an ingest's page faults. malloc_trim does not take the top of a thread's
  // heap, so what a heap keeps there stays after a removal too: with 4 MiB the process held 15 MiB after
  // removing a 100,000-message file, as with 128 KiB; with 8 MiB it held 31 to 34 MiB.
  constexpr int kKeptAtTop = 4 * 1024 * 1024;
  ::mallopt(M_TRIM_THRESHOLD, kKeptAtTop);
#endif
}

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t whole_huge_pages(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* allocate_large_block(std::size_t bytes) {
  if (bytes == 0 || bytes > SIZE_MAX / 2) throw std::bad_alloc();
  const std::size_t size = whole_huge_pages(bytes);
  // Mapped one huge page larger, then cut at both ends to a huge-page boundary.
  void* mapped = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned != start) ::munmap(mapped, aligned - start);
  const std::size_t tail = kHugePage - (aligned - start);
  if (tail != 0) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  auto* block = reinterpret_cast<void*>(aligned);
  ::madvise(block, size, MADV_HUGEPAGE);  // a hint: without huge pages the block works the same
  return block;
}

void free_large_block(void* block, std::size_t bytes) noexcept {
  if (block != nullptr) ::munmap(block, whole_huge_pages(bytes));
}

}  // namespace velmor::util
