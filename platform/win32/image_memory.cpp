// Memory for file images on Windows: the C run-time heap, which maps large blocks directly.
#include <cstdlib>

#include "platform/image_memory.h"

void* PlatformImageMemoryAllocate(size_t size) { return std::malloc(size == 0 ? 1 : size); }

void PlatformImageMemoryRelease(void* block, size_t) { std::free(block); }
