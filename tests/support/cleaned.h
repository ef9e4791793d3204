// An image as the neutralisation leaves it: what a cleaned file must hold afterwards.
#pragma once

#include <cstdint>

#include "detect/neutralize.h"
#include "samples/sample_image.h"

inline Bytes Cleaned(Bytes image) {
  NeutralizeInfection(image.data(), static_cast<int32_t>(image.size()));
  return image;
}
