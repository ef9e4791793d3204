// The program's own GetTickCount64 for the threads library linked in statically, which imports
// it from kernel32 (only Vista and later have it). Defining the import's pointer here keeps
// kernel32's GetTickCount64 out of the program's import table; the count comes from
// TickCount64, the real call where Windows has it.
#include <windows.h>

#include "platform/win32/newer_calls.h"

namespace {
ULONGLONG WINAPI OwnGetTickCount64() { return TickCount64(); }
}  // namespace

// The names the linker looks for: __imp_GetTickCount64 (x86-64), __imp__GetTickCount64@0 (i686).
#ifdef _WIN64
extern "C" ULONGLONG(WINAPI* const gGetTickCount64Import)() __asm__("__imp_GetTickCount64");
#else
extern "C" ULONGLONG(WINAPI* const gGetTickCount64Import)() __asm__("__imp__GetTickCount64@0");
#endif
ULONGLONG(WINAPI* const gGetTickCount64Import)() = OwnGetTickCount64;
