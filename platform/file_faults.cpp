// The fault hooks of writing beside a file: which step of which user is to fail, the same on every
// system.
#include <atomic>

#include "platform/file_faults.h"

namespace {
constexpr int kUsers = 6;  // BesideUser's values, kAny among them
std::atomic<unsigned> gFaults[kUsers];

unsigned Bit(BesideStep step) { return 1u << static_cast<unsigned>(step); }
}  // namespace

bool BesideFaultSet(BesideUser user, BesideStep step) {
  return (gFaults[static_cast<int>(user)].load(std::memory_order_relaxed) & Bit(step)) != 0;
}

void PlatformInjectBesideFault(BesideUser user, BesideStep step) {
  for (int u = 1; u < kUsers; ++u) {
    if (user == BesideUser::kAny || static_cast<int>(user) == u) gFaults[u].fetch_or(Bit(step));
  }
}

void PlatformClearBesideFaults() {
  for (std::atomic<unsigned>& faults : gFaults) faults.store(0);
}

void PlatformInjectReplaceFault(ReplaceFault fault) {
  PlatformClearBesideFaults();
  switch (fault) {
    case ReplaceFault::kNone: return;
    case ReplaceFault::kCreateTemp: return PlatformInjectBesideFault(BesideUser::kRewrite, BesideStep::kCreate);
    case ReplaceFault::kWriteHalf: return PlatformInjectBesideFault(BesideUser::kRewrite, BesideStep::kWrite);
    case ReplaceFault::kFlush: return PlatformInjectBesideFault(BesideUser::kRewrite, BesideStep::kFlush);
    case ReplaceFault::kReplace: return PlatformInjectBesideFault(BesideUser::kRewrite, BesideStep::kCommit);
  }
}
