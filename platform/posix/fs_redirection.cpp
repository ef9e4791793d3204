// POSIX systems show every program the same file system: nothing to turn off.
#include "platform/fs_redirection.h"

PlatformFsRedirection PlatformDisableFsRedirection() { return PlatformFsRedirection{}; }
void PlatformRevertFsRedirection(PlatformFsRedirection) {}
