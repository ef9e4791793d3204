// The restore: the manifest read whole first, then each backup decoded (qrq1) or taken as it is
// (a plain copy of 1.0.0), checked against its size and SHA-256 and put back by the same atomic
// replacement as the clean, only over the cleaned file. A manifest is trusted no further than
// its folder: only a folder, manifest and backups no one else can write are read, and a backup
// goes back only where it is an infected program whose neutralised form, worked out anew, is the
// very file at its path; so no manifest can make the restore write what a clean did not take.
#include "tools/quarrow-scan/restore.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "detect/file_check.h"
#include "archive/archive_check.h"
#include "archive/zip_reader.h"
#include "detect/markers.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/fs_redirection.h"
#include "platform/paths.h"
#include "quarantine/backup.h"
#include "quarantine/json_text.h"
#include "quarantine/manifest.h"
#include "quarantine/quarantine_codec.h"
#include "quarantine/sha256.h"
#include "tools/quarrow-scan/messages.h"
#include "tools/quarrow-scan/output.h"

namespace {

constexpr int64_t kLargestManifest = int64_t(1) << 30;

enum class ReadOutcome { kRead, kMissing, kFailed, kTooLarge };

// The whole file; with file given, it is left open for a replacement of the very file read.
ReadOutcome ReadWhole(const std::u16string& path, int64_t limit, std::string* bytes, PlatformFile** file, std::string* reason) {
  PlatformFile* opened = PlatformOpenForReading(path);
  if (opened == nullptr) {
    // A folder or a pipe opens with no error of the system's to tell: say what it is.
    const int kind = PlatformPathKind(path);
    *reason = kind == kPathFolder ? MessageTextOf(kMsgRestoreAFolder)
              : kind == kPathOther ? MessageTextOf(kMsgRestoreNotRegular)
                                   : PlatformLastErrorText();
    return kind == kPathMissing ? ReadOutcome::kMissing : ReadOutcome::kFailed;
  }
  int64_t size = 0;
  ReadOutcome outcome = ReadOutcome::kRead;
  if (!PlatformFileSize(opened, &size)) {
    *reason = PlatformLastErrorText();
    outcome = ReadOutcome::kFailed;
  } else if (size > limit) {
    outcome = ReadOutcome::kTooLarge;
  } else {
    bytes->assign(static_cast<size_t>(size), '\0');
    if (size > 0 && !PlatformReadAll(opened, &(*bytes)[0], bytes->size())) {
      *reason = MessageTextOf(kMsgReadFailed);
      outcome = ReadOutcome::kFailed;
    }
  }
  if (file != nullptr && outcome == ReadOutcome::kRead) {
    *file = opened;
  } else {
    PlatformClose(opened);
  }
  return outcome;
}

// The platform's words for a failed replacement name the scan's cleaned copy; a restore writes
// the original back, and says so.
std::string RestoreWording(const std::string& reason) {
  if (reason.empty()) return "the original cannot be written back";
  static const struct {
    const char* scan;
    const char* restore;
  } kWords[] = {
      {"the cleaned copy cannot be written", "the original cannot be written back"},
      {"the cleaned copy cannot be flushed to disk", "the original's copy cannot be flushed to disk"},
      {"the cleaned copy cannot be named", "the original's copy cannot be named"},
      {"the cleaned copy cannot take its place", "the original cannot take the cleaned file's place"},
      {"the cleaned copy cannot be kept", "the original's copy cannot be kept"},
  };
  for (const auto& w : kWords) {
    const std::string scan = w.scan;
    if (reason.compare(0, scan.size(), scan) == 0) return w.restore + reason.substr(scan.size());
  }
  std::string out = reason;
  const std::string cleaned = "the cleaned copy";
  for (size_t at = out.find(cleaned); at != std::string::npos; at = out.find(cleaned, at)) {
    out.replace(at, cleaned.size(), "the original's copy");
  }
  return out;
}

// A path as the scan writes it: absolute, from the system's own resolution, so with no "." or
// ".." part, no empty part and (Windows) a drive or share at its head and backslashes only.
bool AbsoluteAndResolved(const std::u16string& path) {
  size_t at = 0;
#ifdef _WIN32
  if (path.find(u'/') != std::u16string::npos) return false;
  if (path.size() >= 3 && path[1] == u':' && path[2] == u'\\' &&
      ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'))) {
    at = 3;
  } else if (path.size() > 2 && path[0] == u'\\' && path[1] == u'\\') {
    at = 2;
  } else {
    return false;
  }
#else
  if (path.empty() || path[0] != u'/') return false;
  at = 1;
#endif
  while (true) {
    size_t next = path.find(kPathSeparator, at);
    if (next == std::u16string::npos) next = path.size();
    const std::u16string part = path.substr(at, next - at);
    if (part.empty() || part == u"." || part == u"..") return false;
    if (next == path.size()) return true;
    at = next + 1;
  }
}

// Whether two names of one original are one: Windows names ignore the case of A-Z.
bool SameOriginal(const std::u16string& given, const std::u16string& original);

struct Restore {
  const ScanOptions& options;
  ScanConsole* console;
  std::u16string folder;  // the backup folder as the system resolved it, once
  PatternMatcher* matcher = nullptr;
  int64_t restored = 0, already = 0, left = 0, damaged = 0;
  bool writeFailed = false;  // a report that cannot be written stops the restore, as it stops a scan
  bool streamFailed[3] = {false, false, false};

  // A stream that failed once gets nothing more. The first failure of the report is said on
  // standard error, which from then on names each file the restore changed.
  void Put(int stream, const std::string& text) {
    if (streamFailed[stream] || console->Write(stream, text)) return;
    const std::string reason = PlatformLastErrorText();
    const bool first = !writeFailed;
    writeFailed = streamFailed[stream] = true;
    if (first && stream == kStreamOut) {
      Error(FormatMessage(kMsgRestoreReportNotWritten, {reason}));
    }
  }

  // changed: the line names a file this restore rewrote, which is named whatever else fails.
  void Line(const std::u16string& path, const std::string& result, bool changed = false) {
    const std::string text = ResultLine(path, result, options.json);
    Put(kStreamOut, text);
    if (changed && streamFailed[kStreamOut]) Put(kStreamErr, text);
  }

  void Error(const std::string& text) {
    Put(kStreamErr, MessageLine(text, options.json));
  }

  // No folder between the backup folder and the backup, nor the backup, that another user can
  // change: whoever could would choose what is put back.
  bool BackupTrusted(const BackupRecord& record, std::string* why) {
    const std::u16string base = ManifestPathFolder();
    for (size_t at = record.backup.find(kPathSeparator); at != std::u16string::npos;
         at = record.backup.find(kPathSeparator, at + 1)) {
      if (!PlatformOnlyOwnerWrites(base + record.backup.substr(0, at), why)) {
        *why = FormatMessage(kMsgRestoreItsFolder, {EscapedPath(base + record.backup.substr(0, at)), *why});
        return false;
      }
    }
    return PlatformOnlyOwnerWrites(base + record.backup, why);
  }

  // What a clean of the original gives: empty where the original is no infected program (an MZ
  // image in the examined sizes holding all four markers) or nothing in it can be neutralised.
  bool Neutralised(const std::u16string& path, const std::string& original, std::string* cleaned, std::string* why) {
    const int32_t size = static_cast<int32_t>(original.size());
    const uint8_t* image = reinterpret_cast<const uint8_t*>(original.data());
    // A zip archive (or a program ending in one) was cleaned by its rebuild, which the same
    // examination gives again, byte for byte; a program with more after its zip was cleaned as
    // a program.
    ZipArchive archive;
    std::string unread;
    if (HasZipEndRecord(image, original.size()) &&
        ReadZipArchive(image, original.size(), &archive, &unread) == ZipRead::kOk &&
        (IsZipArchiveName(path) || (archive.endsTheImage && original.size() >= 2 && image[0] == 'M' && image[1] == 'Z'))) {
      ArchiveReport report;
      std::string rebuilt;
      ExamineArchiveImage(matcher, image, original.size(), true, ArchiveCheckOptions{}, &report, &rebuilt);
      if (!rebuilt.empty()) {
        *cleaned = rebuilt;
        return true;
      }
    }
    if (original.size() < static_cast<size_t>(kMinImageSize) || original.size() > static_cast<size_t>(kMaxImageSize) ||
        image[0] != 'M' || image[1] != 'Z') {
      *why = MessageTextOf(kMsgRestoreWhyNoProgram);
      return false;
    }
    const InfectionTest test = TestInfection(size, image, matcher);
    if (test != InfectionTest::kInfected) {
      *why = MessageTextOf(test == InfectionTest::kNotSearched ? kMsgRestoreWhyNotSearched : kMsgRestoreWhyNotInfected);
      return false;
    }
    *cleaned = original;
    if (!NeutralizeInfection(reinterpret_cast<uint8_t*>(&(*cleaned)[0]), size)) {
      *why = MessageTextOf(kMsgRestoreWhyNothingToNeutralise);
      return false;
    }
    return true;
  }

  void Refuse(const BackupRecord& record, const std::u16string& backupPath, const std::string& why) {
    ++damaged;
    Line(record.original, FormatMessage(kMsgRestoreBackupRefused, {EscapedPath(backupPath), why}));
  }

  void One(const BackupRecord& record) {
    const std::u16string backupPath = ManifestPathFolder() + record.backup;
    std::string why;
    if (!BackupTrusted(record, &why)) {
      Refuse(record, backupPath, FormatMessage(kMsgRestoreWhyUntrusted, {why}));
      return;
    }
    const int64_t header = record.stored.empty() ? 0 : static_cast<int64_t>(kQuarantineHeaderSize);
    std::string kept, original, reason;
    const ReadOutcome backup = ReadWhole(backupPath, record.size + header, &kept, nullptr, &reason);
    if (backup != ReadOutcome::kRead && backup != ReadOutcome::kTooLarge) {
      Refuse(record, backupPath, FormatMessage(kMsgRestoreWhyUnreadable, {reason}));
      return;
    }
    if (backup == ReadOutcome::kRead && !OriginalFromBackup(record.stored, kept, &original, &reason)) {
      Refuse(record, backupPath, FormatMessage(kMsgRestoreWhyDamaged, {reason}));
      return;
    }
    if (backup != ReadOutcome::kRead || static_cast<int64_t>(original.size()) != record.size ||
        Sha256Hex(original.data(), original.size()) != record.before) {
      Refuse(record, backupPath, MessageTextOf(kMsgRestoreWhyNotOriginal));
      return;
    }
    // Recomputed here: the manifest's own digest of the cleaned file is the forger's to choose.
    std::string cleaned;
    if (!Neutralised(record.original, original, &cleaned, &why)) {
      Refuse(record, backupPath, why);
      return;
    }
    std::string now;
    PlatformFile* file = nullptr;
    // A rebuilt archive may be longer than its original.
    const int64_t most = std::max(record.size, static_cast<int64_t>(cleaned.size()));
    const ReadOutcome there = ReadWhole(record.original, most, &now, &file, &reason);
    if (there == ReadOutcome::kMissing) {
      ++left;
      Line(record.original, MessageTextOf(kMsgRestoreMissing));
      return;
    }
    if (there == ReadOutcome::kFailed) {
      ++left;
      Line(record.original, FormatMessage(kMsgRestoreCannotRead, {reason}));
      return;
    }
    // The path must lead, as the system resolves it, to itself: a link in its folder, or a folder
    // moved, would send the original elsewhere.
    const std::u16string final = there == ReadOutcome::kRead ? PlatformFinalPath(file, record.original) : record.original;
    if (!SameOriginal(final, record.original)) {
      PlatformClose(file);
      Refuse(record, backupPath,
             MessageTextOf(kMsgRestoreWhyResolvedElsewhere) +
                 (final.empty() ? std::string() : " (" + EscapedPath(final) + ")"));
      return;
    }
    const std::string digest = there == ReadOutcome::kRead ? Sha256Hex(now.data(), now.size()) : std::string();
    if (digest == record.before && static_cast<int64_t>(now.size()) == record.size) {
      // The rewrite after the backup did not happen (or a restore came first): nothing to undo.
      ++already;
      Line(record.original, MessageTextOf(kMsgRestoreAlreadyOriginal));
    } else if ((now == cleaned) != (digest == record.after)) {
      // The manifest calls the file there the cleaned one and a clean of the backup gives another
      // (or the other way round): the line is no record of a clean. Compared by bytes, one digest
      // fewer to work out than checking the manifest's digest of the cleaned image.
      PlatformClose(file);
      Refuse(record, backupPath, MessageTextOf(kMsgRestoreWhyOtherClean));
      return;
    } else if (now != cleaned) {
      ++left;
      Line(record.original, MessageTextOf(kMsgRestoreChanged));
    } else if (options.dryRun) {
      ++restored;
      Line(record.original, MessageTextOf(kMsgRestoreWouldRestore));
    } else if (PlatformReplaceContents(file, record.original, original.data(), original.size(), &reason)) {
      ++restored;
      Line(record.original, MessageTextOf(kMsgRestoreRestored), true);
    } else {
      ++left;
      Line(record.original, FormatMessage(kMsgRestoreCannotWrite, {RestoreWording(reason)}));
    }
    PlatformClose(file);
  }

  std::u16string ManifestPathFolder() const {
    std::u16string base = folder;
    if (base.back() != u'/' && base.back() != kPathSeparator) base += kPathSeparator;
    return base;
  }
};

// A PATH names a manifest's original when the texts are one; Windows names ignore the case of
// A-Z (the scan's final path may differ from what the user types only there).
bool SameOriginal(const std::u16string& given, const std::u16string& original) {
#ifdef _WIN32
  if (given.size() != original.size()) return false;
  for (size_t i = 0; i < given.size(); ++i) {
    char16_t a = given[i], b = original[i];
    if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - u'a' + u'A');
    if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - u'a' + u'A');
    if (a != b) return false;
  }
  return true;
#else
  return given == original;
#endif
}

int RestoreAll(const ScanOptions& options, ScanConsole* console, std::atomic<int>* stop) {
  Restore run{options, console, std::u16string()};
  // Resolved once: the manifest and every backup are read from this one folder.
  run.folder = PlatformResolvedPath(options.restoreFolder);
  if (run.folder.empty()) run.folder = PlatformAbsolutePath(options.restoreFolder);
  const std::u16string manifest = ManifestPath(run.folder);
  std::string text, reason;
  const ReadOutcome read = ReadWhole(manifest, kLargestManifest, &text, nullptr, &reason);
  if (read != ReadOutcome::kRead) {
    run.Error(FormatMessage(kMsgRestoreManifestUnreadable,
                            {EscapedPath(manifest), read == ReadOutcome::kTooLarge ? MessageTextOf(kMsgRestoreTooLarge) : reason}));
    return 2;
  }
  // As ssh refuses a key file others can write: another user could have written every line.
  for (const std::u16string& trusted : {run.folder, manifest}) {
    if (!PlatformOnlyOwnerWrites(trusted, &reason)) {
      run.Error(FormatMessage(trusted == manifest ? kMsgRestoreManifestUntrusted : kMsgRestoreFolderUntrusted,
                              {EscapedPath(trusted), reason}));
      return 2;
    }
  }
  // Every line is read before anything changes: a damaged manifest changes nothing.
  std::vector<BackupRecord> records;
  size_t number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    const bool whole = end != std::string::npos;
    if (!whole) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (line.empty()) continue;
    BackupRecord record;
    std::string error;
    const bool parsed = ParseManifestLine(line, &record, &error);
    // A backup lies where its original's path puts it (with ".qrq" and its version when
    // encoded), and nowhere else: a line naming any other file (one outside the folder among
    // them) is no line this scanner wrote. Its path is as the scan writes it, resolved.
    if (parsed && !AbsoluteAndResolved(record.original)) {
      run.Error(FormatMessage(kMsgRestoreManifestDamaged, {EscapedPath(manifest), std::to_string(number),
                                                            MessageTextOf(kMsgRestoreWhyNotResolved)}));
      return 2;
    }
    if (parsed && !BackupLiesWhereItsPathPutsIt(record)) {
      run.Error(FormatMessage(kMsgRestoreManifestDamaged, {EscapedPath(manifest), std::to_string(number),
                                                            MessageTextOf(kMsgRestoreWhyBackupElsewhere)}));
      return 2;
    }
    if (parsed) {
      records.push_back(record);
    } else if (!whole) {
      // A last line cut short: the scan was ended while writing it, before its file was rewritten.
      run.Error(MessageTextOf(kMsgRestoreIncompleteLastLine));
    } else {
      run.Error(FormatMessage(kMsgRestoreManifestDamaged, {EscapedPath(manifest), std::to_string(number), error}));
      return 2;
    }
  }
  // With PATHs, only the lines of those originals, each named as the scan names it.
  std::vector<std::u16string> named;
  for (const std::u16string& path : options.paths) named.push_back(PlatformAbsolutePath(path));
  std::vector<bool> found(named.size(), false);
  // Only an infected program is put back: the markers tell one.
  PatternMatcher matcher{nullptr, 0};
  InitMarkerMatcher(&matcher);
  if (!MarkerMatcherWhole(&matcher)) {
    MatcherDestroy(&matcher);
    run.Error(MessageTextOf(kMsgRestoreOutOfMemory));
    return 2;
  }
  run.matcher = &matcher;
  bool stopped = false;
  int64_t earlier = 0;
  for (size_t at = 0; at < records.size(); ++at) {
    const BackupRecord& record = records[at];
    bool wanted = named.empty();
    for (size_t i = 0; i < named.size(); ++i) {
      if (SameOriginal(named[i], record.original)) wanted = found[i] = true;
    }
    if (!wanted) continue;
    if (run.writeFailed || (stop != nullptr && stop->load(std::memory_order_relaxed) != 0)) {
      stopped = true;
      break;
    }
    // A file cleaned again after it was infected anew: the last clean's backup is the one that
    // undoes what is on disk now; the earlier ones stay in the quarantine.
    bool later = false;
    for (size_t next = at + 1; next < records.size() && !later; ++next) {
      later = SameOriginal(records[next].original, record.original);
    }
    if (later) {
      ++earlier;
      run.Line(record.original, FormatMessage(kMsgRestoreEarlierBackup, {EscapedPath(run.ManifestPathFolder() + record.backup)}));
      continue;
    }
    run.One(record);
  }
  int64_t unknown = 0;
  for (size_t i = 0; i < named.size() && !stopped; ++i) {
    if (found[i]) continue;
    ++unknown;
    run.Line(named[i], MessageTextOf(kMsgRestoreNotInManifest));
  }
  MatcherDestroy(&matcher);
  if (stopped) run.Error(MessageTextOf(kMsgRestoreStopped));
  if (!options.quiet) {
    RestoreTotals totals;
    totals.restored = run.restored;
    totals.already = run.already;
    totals.left = run.left;
    totals.notPutBack = run.damaged;
    totals.notInManifest = unknown;
    totals.earlier = earlier;
    totals.pathsNamed = !named.empty();
    run.Put(kStreamErr, RestoreSummaryText(totals, options.dryRun, options.json));
  }
  if (stopped || run.damaged > 0 || run.writeFailed) return 2;
  return run.left > 0 || unknown > 0 ? 1 : 0;
}

}  // namespace

int RunRestore(const ScanOptions& options, ScanConsole* console, std::atomic<int>* stop) {
  // The scan saw System32 as it is, from a 32-bit program too: its originals go back there.
  const PlatformFsRedirection redirection = PlatformDisableFsRedirection();
  const int code = RestoreAll(options, console, stop);
  PlatformRevertFsRedirection(redirection);
  return code;
}
