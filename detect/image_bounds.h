// The sizes of file image this tool examines: the infection test and the file check share them.
#pragma once

#include <cstdint>

// Images outside these bounds are never examined; a file outside them is not even read.
constexpr int32_t kMinImageSize = 1024;
constexpr int32_t kMaxImageSize = 33554432;
