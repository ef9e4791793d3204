// Test hook: makes one step of PlatformReplaceContents fail on purpose, the way a full disk,
// a failing flush or a refused replacement would, to prove the original is never harmed.
#pragma once

enum class ReplaceFault {
  kNone,
  kCreateTemp,  // the temporary file cannot be created
  kWriteHalf,   // the write stops half-way
  kFlush,       // the flush to disk fails
  kReplace,     // the final replacement is refused
};

void PlatformInjectReplaceFault(ReplaceFault fault);

// Test hook: runs once, after the last check and right before the replacement, as another
// program might act at that very instant. nullptr clears it.
void PlatformInjectBeforeReplace(void (*action)(void* context), void* context);
