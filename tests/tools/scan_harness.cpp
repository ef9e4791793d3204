// The in-process run of quarrow-scan and the manifest reader for tests.
#include "tests/tools/scan_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include "platform/console.h"
#include "quarantine/quarantine_codec.h"
#include "tests/support/temp_dir.h"
#include "tools/quarrow-scan/scan_run.h"

namespace {
struct RecordingConsole final : ScanConsole {
  std::string out, err;
  int outWrites = -1;
  bool Write(int stream, const std::string& text) override {
    if (stream == kStreamOut && outWrites >= 0 && outWrites-- == 0) {
      outWrites = 0;
      return false;
    }
    (stream == kStreamOut ? out : err) += text;
    return true;
  }
  bool IsTerminal(int) override { return false; }
};
}  // namespace

ToolRun RunTool(const std::vector<std::u16string>& args, int outWrites) {
  RecordingConsole console;
  console.outWrites = outWrites;
  std::atomic<int> stop{0};
  ToolRun run;
  // The tests read the English words, whatever the machine's language.
  std::vector<std::u16string> inEnglish{u"--lang=en"};
  inEnglish.insert(inEnglish.end(), args.begin(), args.end());
  run.exitCode = RunQuarrowScan(inEnglish, &console, &stop);
  std::istringstream in(console.out);
  for (std::string line; std::getline(in, line);) run.lines.push_back(line);
  run.err = console.err;
  return run;
}

std::vector<BackupRecord> ReadManifest(const std::u16string& backupFolder) {
  std::vector<BackupRecord> records;
  Bytes text;
  if (!ReadBytes(ManifestPath(backupFolder), &text)) return records;
  std::istringstream in(std::string(text.begin(), text.end()));
  for (std::string line; std::getline(in, line);) {
    BackupRecord record;
    std::string error;
    EXPECT_TRUE(ParseManifestLine(line, &record, &error)) << error << ": " << line;
    records.push_back(record);
  }
  return records;
}

bool ReadKept(const std::u16string& backupFile, Bytes* original) {
  Bytes kept;
  if (!ReadBytes(backupFile, &kept)) return false;
  const std::u16string ending = kQrq1Ending;
  if (backupFile.size() < ending.size() || backupFile.compare(backupFile.size() - ending.size(), ending.size(), ending) != 0) {
    *original = kept;
    return true;
  }
  std::string decoded, why;
  if (!DecodeQuarantined(std::string(kept.begin(), kept.end()), &decoded, &why)) return false;
  original->assign(decoded.begin(), decoded.end());
  return true;
}
