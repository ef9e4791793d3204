// Memory for file images on POSIX: large blocks mapped directly, 2 MiB aligned, with huge pages.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "platform/image_memory.h"

namespace {
constexpr size_t kHugePage = size_t{2} << 20;

size_t RoundedUp(size_t size) { return (size + kHugePage - 1) & ~(kHugePage - 1); }
}  // namespace

void* PlatformImageMemoryAllocate(size_t size) {
  if (size < kHugePage) return std::malloc(size == 0 ? 1 : size);
  if (size > SIZE_MAX - 2 * kHugePage) return nullptr;
  // Mapped one huge page larger, then trimmed to an aligned block: a huge page needs an aligned
  // address, and mmap promises only page alignment.
  const size_t length = RoundedUp(size);
  void* mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  if (aligned > start) ::munmap(mapped, aligned - start);
  const uintptr_t end = start + length + kHugePage;
  if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
#ifdef MADV_HUGEPAGE
  // Only advice: where huge pages are not to be had, the block still works with small ones.
  ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

void PlatformImageMemoryRelease(void* block, size_t size) {
  if (block == nullptr) return;
  if (size < kHugePage) {
    std::free(block);
    return;
  }
  ::munmap(block, RoundedUp(size));
}
