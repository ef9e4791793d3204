// What quarrow-scan writes: one line per finding, the unreadable files, the progress line and the
// summary, as text or as JSON. Nothing here writes; every function gives the line to write.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/member_name.h"
#include "quarantine/path_text.h"  // EscapedPath, which every line uses
#include "scan/leftovers.h"

struct ScanTotals {
  int64_t seen = 0;      // entries that are not folders, and files named directly
  int64_t examined = 0;  // read whole
  int64_t bytesRead = 0;
  int64_t infected = 0;
  int64_t cleaned = 0;
  int64_t notCleaned = 0;
  int64_t unreadable = 0;  // files and folders that could not be read, missing paths among them
  int64_t tooLarge = 0;    // files to examine over the size bound, left as they are
  int64_t archivesNotExamined = 0;  // archives and installers found by their signatures
  double seconds = 0;
  // Fixed drives not walked (under Wine: the Unix root, a folder outside the prefix), and why.
  std::vector<std::pair<std::u16string, std::string>> drivesPassedOver;
};


// "PATH: cleaned", "PATH: infected, not cleaned", "PATH: infected" (dry run), with a newline.
std::string FindingLine(const std::u16string& path, int32_t result, bool dryRun, bool json);
// "PATH: cannot read (REASON)", with a newline.
std::string UnreadableLine(const std::u16string& path, const std::string& reason, bool json);
// "PATH: not cleaned: REASON": why an infected file was left as it was.
std::string NotCleanedLine(const std::u16string& path, const std::string& reason, bool json);
// "PATH: not examined (over 32 MiB)".
std::string TooLargeLine(const std::u16string& path, bool json);
// "PATH: archive not examined (FORMAT)": an archive or installer whose contents are not looked into.
std::string ArchiveNotExaminedLine(const std::u16string& path, const std::string& format, bool json);
// "PATH: NOTE", any other word on one file.
std::string PathNoteLine(const std::u16string& path, const std::string& note, bool json);
// A member of an archive is named ARCHIVE!MEMBER (nested: a.zip!inner.zip!x.exe) in text, and
// in JSON as "path" (the archive) with "member" beside it, and "member_bytes" (base64 of the
// stored names, joined with '!') where the text is not the stored bytes themselves.
// "ARCHIVE!MEMBER: cleaned", "...: infected, not cleaned", "...: infected" (dry run).
std::string MemberFindingLine(const std::u16string& path, const MemberName& member, int32_t result, bool dryRun, bool json);
// "ARCHIVE!MEMBER: not cleaned: REASON".
std::string MemberNotCleanedLine(const std::u16string& path, const MemberName& member, const std::string& reason, bool json);
// "ARCHIVE!MEMBER: cannot read (REASON)": a damaged member, or a nested archive that is no zip.
std::string MemberUnreadableLine(const std::u16string& path, const MemberName& member, const std::string& reason, bool json);
// "ARCHIVE!MEMBER: not examined (REASON)": over 32 MiB, encrypted, a bound reached.
std::string MemberNotExaminedLine(const std::u16string& path, const MemberName& member, const std::string& reason, bool json);
// What the report says of a leftover of an interrupted clean, such as "removed, left by an
// interrupted clean (the same as app.exe)"; empty for one that is gone.
std::string LeftoverNote(const LeftoverReport& report);
// "quarrow-scan: TEXT", a word on the whole run (a restore's too).
std::string MessageLine(const std::string& text, bool json);
// "PATH: RESULT", one file of a restore ("restored", "missing" ...), as a finding is written.
std::string ResultLine(const std::u16string& path, const std::string& result, bool json);
struct RestoreTotals {
  int64_t restored = 0;
  int64_t already = 0;       // not cleaned, already the original
  int64_t left = 0;          // left as they are
  int64_t notPutBack = 0;    // backups refused, damaged or no longer the original
  int64_t notInManifest = 0; // PATHs named that no line holds
  int64_t earlier = 0;       // backups of earlier cleans, kept
  bool pathsNamed = false;   // the restore was asked for some files only
};
std::string RestoreSummaryText(const RestoreTotals& totals, bool dryRun, bool json);
// What --delphi says of one installation's unit: "UNIT: Delphi VERSION: unit STATE, SysConst.bak
// STATE[: ACTION]", each part plain words ("infected", "missing", "restored from SysConst.bak").
struct DelphiUnitWords {
  std::u16string unit;  // the path of SysConst.dcu
  std::string version;  // "7.0", or "(version not known)"
  std::string unitState;
  std::string backupState;
  std::string action;  // empty: nothing to do
};
std::string DelphiUnitLine(const DelphiUnitWords& words, bool json);
std::string SummaryText(const ScanTotals& totals, bool dryRun, bool json);
// Columns the text takes on a terminal: a CJK character two.
size_t TextColumns(const std::string& text);
// One line without its end, at most width columns: counts, speed and the folder, shortened.
std::string ProgressLine(const ScanTotals& totals, const std::u16string& folder, size_t width);
