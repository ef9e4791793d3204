// quarrow-scan run in the process with both streams recorded: the one harness of the scanner's
// tests (the options, the output, whole runs, the backup, the restore, the Delphi repair).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "quarantine/manifest.h"
#include "tests/support/manifest_records.h"
#include "tests/support/temp_dir.h"

struct ToolRun {
  int exitCode = -1;
  std::vector<std::string> lines;     // standard output, line by line
  std::vector<std::string> errLines;  // standard error, line by line
  std::string err;                    // standard error as written
};

struct ToolRunOptions {
  // How many writes to standard output succeed before every later one fails, as on a full
  // disk; -1 for no limit.
  int outWrites = -1;
  // The stop flag the run asks at its checkpoints; none that is ever set when null.
  std::atomic<int>* stop = nullptr;
  // Called after each write to standard output that succeeded, as a finding is shown.
  std::function<void()> afterEachOut;
  // "--lang=en" goes first, so that the tests read the English words whatever the machine's
  // language; false runs in the machine's own.
  bool inEnglish = true;
};

ToolRun RunTool(const std::vector<std::u16string>& args, const ToolRunOptions& options = {});
// The original a backup file keeps: decoded where its name ends in ".qrq", as it is otherwise
// (a plain copy of 1.0.0). False when it cannot be read or is no whole qrq1 file.
bool ReadKept(const std::u16string& backupFile, Bytes* original);
