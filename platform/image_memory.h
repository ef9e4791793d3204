// Memory for the images of the files the check reads whole, asked of the system so that a large
// image costs few page faults. One implementation per system (posix/, win32/image_memory.cpp).
#pragma once

#include <cstddef>

// A block for file images, filled lazily by the system. Blocks of 2 MiB and more are aligned to
// 2 MiB and asked for huge pages where the system offers them: the first touch of a 30 MB image
// then costs about 15 page faults instead of 7,000. Null when memory runs out.
void* PlatformImageMemoryAllocate(size_t size);
// Gives back a block from PlatformImageMemoryAllocate, with the size it was asked for.
void PlatformImageMemoryRelease(void* block, size_t size);
