// Windows calls newer than XP, each looked up at run time with a fallback on what XP has that
// gives the same answer. Only platform/win32/ and its tests include this.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// Test hook: makes the Windows calls newer than XP look absent, so that the calls XP has stand in
// for them, exactly as on XP. Only tests use it.
void PlatformForceXpFallbacks(bool force);

// Marks an open file (opened with DELETE access) to be deleted when its last handle closes, or
// clears the mark.
bool SetDeleteOnCloseMark(HANDLE handle, bool remove);

// The two texts are equal code unit by code unit once both are upper-cased (an ordinal
// comparison that ignores case, with no locale's rules: "ß" is not "SS").
bool EqualOrdinalIgnoringCase(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength);

// Milliseconds since Windows started, as a 64-bit count that does not wrap after 49.7 days.
uint64_t TickCount64();

// The 64-bit count built from 32-bit readings: *state holds the wraps seen so far and the last
// reading. A reading a little below the last one (taken earlier by another thread) is not a wrap.
uint64_t ExtendTickCount(uint64_t* state, uint32_t now);

// FindFirstFileExW over the entries that pattern matches, asking only for what the walk uses (no
// short names: cAlternateFileName stays empty) in large batches where Windows can, and in the form
// that XP knows elsewhere. Entries then come from FindNextFileW as usual.
HANDLE FindFirstEntry(const wchar_t* pattern, WIN32_FIND_DATAW* data);
