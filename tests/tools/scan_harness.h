// quarrow-scan run in the process with both streams recorded, for the backup and restore tests.
#pragma once

#include <string>
#include <vector>

#include "quarantine/manifest.h"
#include "tests/support/temp_dir.h"

struct ToolRun {
  int exitCode = -1;
  std::vector<std::string> lines;  // standard output
  std::string err;
};

// outWrites: how many writes to standard output succeed before every later one fails, as on a
// full disk; -1 for no limit.
ToolRun RunTool(const std::vector<std::u16string>& args, int outWrites = -1);
// Every record of the backup folder's manifest, in order; fails the test on a line it cannot read.
std::vector<BackupRecord> ReadManifest(const std::u16string& backupFolder);
// The original a backup file keeps: decoded where its name ends in ".qrq", as it is otherwise
// (a plain copy of 1.0.0). False when it cannot be read or is no whole qrq1 file.
bool ReadKept(const std::u16string& backupFile, Bytes* original);
