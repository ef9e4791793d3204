// The file-system view of the calling thread: what a 32-bit program on 64-bit Windows must turn
// off to see System32 as it is. One implementation per system (posix/, win32/fs_redirection.cpp).
#pragma once

// A 32-bit program on 64-bit Windows is shown SysWOW64 when it lists or opens System32. This
// turns that off for the calling thread (and gives what restores it); it does nothing where
// there is no such redirection, or where the system lacks the calls.
struct PlatformFsRedirection {
  void* previous = nullptr;
  bool disabled = false;
};
PlatformFsRedirection PlatformDisableFsRedirection();
void PlatformRevertFsRedirection(PlatformFsRedirection redirection);
