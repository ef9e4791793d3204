// Test hook: makes the Windows calls newer than XP look absent, so that the calls XP has stand in
// for them, exactly as on XP. Only tests use it, and only on Windows.
#pragma once

void PlatformForceXpFallbacks(bool force);
