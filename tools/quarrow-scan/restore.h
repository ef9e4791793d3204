// quarrow-scan --restore: every original named in a backup folder's manifest (or those of the
// PATHs given) put back where the file at its place is still the cleaned one.
#pragma once

#include <atomic>

#include "tools/quarrow-scan/options.h"
#include "tools/quarrow-scan/scan_run.h"

// One line per manifest entry restored (with PATHs, per entry of those originals, and one per
// PATH that no entry names) on standard output, the counts on standard error. Exit code 0 when
// every file is its original again, 1 when one is left as it is (changed since the clean,
// missing, or not writable) or a PATH is named by no entry, 2 when the manifest or a backup
// cannot be read or a backup is damaged or no longer the original. Nothing changes before the
// whole manifest has been read; with dryRun nothing changes at all. A nonzero *stop ends it
// before the next file. System32 is seen as it is, as the scan sees it.
int RunRestore(const ScanOptions& options, ScanConsole* console, std::atomic<int>* stop);
