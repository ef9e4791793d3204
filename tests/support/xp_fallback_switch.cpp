// Linked into the XP reruns (quarrow_add_xp_rerun), which run with QUARROW_TEST_XP_FALLBACKS=1:
// every Windows call newer than XP then takes the fallback that XP runs.
#include <cstdlib>

#include "platform/win32/newer_calls.h"

namespace {
const bool gForced = [] {
  const char* value = std::getenv("QUARROW_TEST_XP_FALLBACKS");
  bool force = value != nullptr && value[0] == '1';
  PlatformForceXpFallbacks(force);
  return force;
}();
}  // namespace
