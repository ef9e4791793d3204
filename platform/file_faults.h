// Test hooks: make one step of writing beside a file fail on purpose, the way a full disk, a
// failing flush or a refused rename would, to prove the target is never harmed and nothing is left.
// The same on every system (platform/file_faults.cpp keeps them).
#pragma once

// Who writes beside a file (platform/write_beside.h).
enum class BesideUser {
  kAny,         // every user below
  kRewrite,     // PlatformReplaceContents: a cleaned file
  kRepairCopy,  // PlatformCopyFile: the Delphi repair
  kBackup,      // PlatformWriteNewFile: a backup of an original
  kManifest,    // PlatformAppendDurably: the backups' manifest
  kReport,      // quarrow-scan --output: the report file
};

// The steps of writing beside a file; each can be made to fail.
enum class BesideStep {
  kCreate,    // no file can be made (for the manifest: it cannot be opened)
  kWrite,     // the write stops half-way
  kFlush,     // the flush to disk fails
  kCommit,    // the new file cannot take its place (for the manifest: its new end is not as written)
  kRollBack,  // what was written cannot be taken back: a named temporary file keeps its name
};

// Whether a fault was set for this user and step: asked by each step of writing beside a file.
bool BesideFaultSet(BesideUser user, BesideStep step);

// Adds a failing step for one user (or all); several may be set at once.
void PlatformInjectBesideFault(BesideUser user, BesideStep step);
void PlatformClearBesideFaults();

// The rewrite's steps in the older form, kept for the tests that name them.
enum class ReplaceFault {
  kNone,
  kCreateTemp,  // the temporary file cannot be created
  kWriteHalf,   // the write stops half-way
  kFlush,       // the flush to disk fails
  kReplace,     // the final replacement is refused
};

// Clears every fault, then sets this one for the rewrite.
void PlatformInjectReplaceFault(ReplaceFault fault);
