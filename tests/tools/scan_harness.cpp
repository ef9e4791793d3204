// The in-process run of quarrow-scan for tests, and the readers and writers of what they check.
#include "tests/tools/scan_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sstream>

#include "platform/console.h"
#include "quarantine/quarantine_codec.h"
#include "tests/support/temp_dir.h"
#include "tools/quarrow-scan/scan_run.h"

namespace {
// Stands in for the console and records each stream into a string, with an optional write limit
// and a hook on standard output.
struct RecordingConsole final : ScanConsole {
  std::string out, err;
  int outWritesLeft = -1;
  std::function<void()> afterEachOut;
  bool Write(int stream, const std::string& text) override {
    // A limit of 3 lets three standard-output writes through, then fails every later one without
    // recording it; -1 never counts down, and standard error is never limited.
    if (stream == kStreamOut && outWritesLeft == 0) return false;
    if (stream == kStreamOut && outWritesLeft > 0) --outWritesLeft;
    (stream == kStreamOut ? out : err) += text;
    // Runs only after a recorded standard-output write, so a test can set its stop flag as a
    // finding is shown.
    if (stream == kStreamOut && afterEachOut) afterEachOut();
    return true;
  }
  bool IsTerminal(int) override { return false; }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A last line without a newline is still kept; empty text gives no lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
}  // namespace

ToolRun RunTool(const std::vector<std::u16string>& args, const ToolRunOptions& options) {
  RecordingConsole console;
  console.outWritesLeft = options.outWrites;
  console.afterEachOut = options.afterEachOut;
  // Stays 0, so the run is never asked to stop when the options give no flag.
  std::atomic<int> never{0};
  std::vector<std::u16string> given;
  if (options.inEnglish) given.push_back(u"--lang=en");
  given.insert(given.end(), args.begin(), args.end());
  ToolRun run;
  run.exitCode = RunQuarrowScan(given, &console, options.stop != nullptr ? options.stop : &never);
  run.lines = Lines(console.out);
  run.errLines = Lines(console.err);
  run.err = console.err;
  return run;
}

bool ReadKept(const std::u16string& backupFile, Bytes* original) {
  Bytes kept;
  if (!ReadBytes(backupFile, &kept)) return false;
  const std::u16string ending = kQrq1Ending;
  // The size check comes first so the compare's start position cannot wrap below zero.
  if (backupFile.size() < ending.size() || backupFile.compare(backupFile.size() - ending.size(), ending.size(), ending) != 0) {
    *original = kept;
    return true;
  }
  std::string decoded, why;
  // The failure reason is dropped; the caller only learns false.
  if (!DecodeQuarantined(std::string(kept.begin(), kept.end()), &decoded, &why)) return false;
  original->assign(decoded.begin(), decoded.end());
  return true;
}
