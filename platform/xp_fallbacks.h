// Test hook: makes the Windows calls newer than XP look absent, so that the calls XP has stand in
// for them, exactly as on XP. Only tests use it; on POSIX it does nothing.
#pragma once

void PlatformForceXpFallbacks(bool force);
