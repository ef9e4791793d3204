// quarrow-scan --restore: every original named in a backup folder's manifest put back where the
// file at its place is still the cleaned one.
#pragma once

#include <atomic>

#include "tools/quarrow-scan/options.h"
#include "tools/quarrow-scan/scan_run.h"

// One line per manifest entry on standard output, the counts on standard error. Exit code 0 when
// every file is its original again, 1 when one is left as it is (changed since the clean,
// missing, or not writable), 2 when the manifest or a backup cannot be read or a backup is no
// longer the original. Nothing changes before the whole manifest has been read; with dryRun
// nothing changes at all. A nonzero *stop ends it before the next file.
int RunRestore(const ScanOptions& options, ScanConsole* console, std::atomic<int>* stop);
