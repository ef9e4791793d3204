// The command line of quarrow-scan, read into one record.
#pragma once

#include <string>
#include <vector>

struct ScanOptions {
  bool help = false;
  bool version = false;
  bool dryRun = false;
  bool json = false;
  bool quiet = false;
  bool allFiles = false;  // every file that begins with "MZ", whatever its ending
  bool delphi = false;    // report on (and repair) Delphi installations; PATHs are their folders
  int jobs = 0;  // 0: one per processor
  std::u16string backupFolder;  // empty: no backup
  std::u16string outputFile;  // not empty: the report goes to this file (report_file.h)
  std::u16string lang;  // "zh", "en" or empty: the user's language (messages.h)
  std::u16string restoreFolder;  // not empty: put back the originals kept there, scan nothing
  std::u16string filesFrom;  // not empty: also every name listed in this file ("-": standard input)
  bool nulSeparated = false;  // -0: the list's names end in NUL, not in a line end
  std::vector<std::u16string> excludeDirs;  // folder-name patterns never walked
  bool oneFileSystem = false;  // -x: no folder on another file system (volume) is entered
  std::vector<std::u16string> paths;  // with restoreFolder: the originals to put back (none: all)
};

// Reads the arguments (the program's name not among them). False on a usage error, with the
// message in *error.
bool ParseScanOptions(const std::vector<std::u16string>& args, ScanOptions* options, std::string* error);

// Puts the backup folder as the system resolves it in options->backupFolder, once, for every
// later step (a "LINK/.." is the link target's parent everywhere). False, with the usage error,
// where it cannot be resolved or is a PATH being scanned, or holds one.
bool ResolveBackupFolder(ScanOptions* options, std::string* error);

// --help's text, in the language of the run.
const char* ScanUsage();
