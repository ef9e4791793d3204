// File-system redirection of a 32-bit thread on 64-bit Windows. The calls are looked up at run
// time: 32-bit Windows before XP x64 lacks them, and a 64-bit process has nothing to turn off.
#include <windows.h>

#include "platform/platform.h"

namespace {
using DisableProc = BOOL(WINAPI*)(PVOID*);
using RevertProc = BOOL(WINAPI*)(PVOID);

FARPROC Kernel32Proc(const char* name) {
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  return kernel32 == nullptr ? nullptr : GetProcAddress(kernel32, name);
}
}  // namespace

PlatformFsRedirection PlatformDisableFsRedirection() {
  PlatformFsRedirection state;
  if (sizeof(void*) != 4) return state;
  auto disable = reinterpret_cast<DisableProc>(Kernel32Proc("Wow64DisableWow64FsRedirection"));
  if (disable != nullptr && disable(&state.previous)) state.disabled = true;
  return state;
}

void PlatformRevertFsRedirection(PlatformFsRedirection redirection) {
  if (!redirection.disabled) return;
  auto revert = reinterpret_cast<RevertProc>(Kernel32Proc("Wow64RevertWow64FsRedirection"));
  if (revert != nullptr) revert(redirection.previous);
}
