// quarrow-scan --delphi: each Delphi installation's run-time unit (Lib\SysConst.dcu) and its
// backup (SysConst.bak) examined for the infection, and the unit restored from a clean backup
// as the start-up repair restores it.
#pragma once

#include <atomic>

#include "tools/quarrow-scan/options.h"
#include "tools/quarrow-scan/scan_run.h"

// The installations are the PATHs (their folders), or with none those the registry names, both
// views. Exit code as for a scan: 2 when the report could not be written; otherwise 1 when a
// unit or a backup is infected; otherwise 2 for a folder or unit that could not be read or a
// restore that failed; otherwise 0.
int RunDelphiUnits(const ScanOptions& options, ScanConsole* console, std::atomic<int>* stop);
