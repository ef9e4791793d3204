// File-system redirection of a 32-bit thread on 64-bit Windows. The calls are looked up at run
// time: 32-bit Windows before XP x64 lacks them, and a 64-bit process has nothing to turn off.
#include <windows.h>

#include "platform/fs_redirection.h"

namespace {
using DisableProc = BOOL(WINAPI*)(PVOID*);
using RevertProc = BOOL(WINAPI*)(PVOID);

// Through void(*)() so the compiler accepts the change of signature.
template <typename Proc>
Proc Kernel32Proc(const char* name) {
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  FARPROC found = kernel32 == nullptr ? nullptr : GetProcAddress(kernel32, name);
  return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(found));
}
}  // namespace

PlatformFsRedirection PlatformDisableFsRedirection() {
  PlatformFsRedirection state;
  if (sizeof(void*) != 4) return state;
  auto disable = Kernel32Proc<DisableProc>("Wow64DisableWow64FsRedirection");
  if (disable != nullptr && disable(&state.previous)) state.disabled = true;
  return state;
}

void PlatformRevertFsRedirection(PlatformFsRedirection redirection) {
  if (!redirection.disabled) return;
  auto revert = Kernel32Proc<RevertProc>("Wow64RevertWow64FsRedirection");
  if (revert != nullptr) revert(redirection.previous);
}
