// The walk driver of quarrow-scan: the shared walk over every PATH, the checks through the
// ordered pipeline, the counts, the progress line and the exit code.
#include "tools/quarrow-scan/scan_run.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "archive/archive_check.h"
#include "detect/file_check.h"
#include "detect/markers.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/fs_redirection.h"
#include "platform/name_list.h"
#include "platform/paths.h"
#include "platform/walk.h"
#include "quarrow_version.h"
#include "scan/file_kinds.h"
#include "scan/leftovers.h"
#include "scan/name_case.h"
#include "scan/name_glob.h"
#include "scan/walk.h"
#include "quarantine/backup.h"
#include "tools/quarrow-scan/check_pipeline.h"
#include "tools/quarrow-scan/delphi_units.h"
#include "tools/quarrow-scan/name_list.h"
#include "tools/quarrow-scan/messages.h"
#include "tools/quarrow-scan/options.h"
#include "tools/quarrow-scan/output.h"
#include "tools/quarrow-scan/report_file.h"
#include "tools/quarrow-scan/restore.h"
#include "tools/quarrow-scan/stop_request.h"

namespace {

constexpr size_t kProgressWidth = 79;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// More checking threads than this per processor only wait on each other and on the disk.
constexpr int kThreadsPerProcessor = 4;

using Clock = std::chrono::steady_clock;

struct ScanRun final : WalkHooks {
  ScanOptions options;
  ScanConsole* console = nullptr;
  std::atomic<int>* stop = nullptr;
  CheckPipeline pipeline;
  Clock::time_point started = Clock::now();
  bool backupKnown = false;  // the backup folder exists and backupId tells it
  PlatformFolderId backupId;
  bool rootVolumeKnown = false;  // -x: the volume of the PATH (or drive) being walked
  uint64_t rootVolume = 0;

  // Counts and both streams are shared by the walk and the checking threads.
  std::mutex outputLock;
  ScanTotals totals;
  bool showProgress = false;
  size_t progressShown = 0;  // columns of the progress line now on the terminal
  Clock::time_point nextProgress = Clock::now();
  bool streamFailed[3] = {false, false, false};  // by kStreamOut, kStreamErr

  bool Stopped() const { return StopRequested(stop); }
  // A stop request ends the whole walk at whatever point it meets; the options choose folders.
  WalkAnswer Visit(const WalkVisit& visit) override {
    if (Stopped()) return WalkAnswer::kQuit;
    switch (visit.point) {
      case WalkPoint::kListed:
        return AcceptFolder(*visit.id) ? WalkAnswer::kContinue : WalkAnswer::kSkip;
      case WalkPoint::kSubfolderMet:
        return AcceptFolderName(*visit.name) ? WalkAnswer::kContinue : WalkAnswer::kSkip;
      default:
        return WalkAnswer::kContinue;
    }
  }
  // Windows programs live in dot-named folders too (~/.wine, editor extensions).
  bool WalksDotNames() override { return true; }
  // The backups are originals kept on purpose: never examined, never cleaned.
  bool AcceptFolder(const PlatformFolderId& id) {
    if (backupKnown && SameFolder(id, backupId)) return false;
    if (!options.oneFileSystem) return true;
    // The first folder of each walk is its root: its volume is the one the walk stays on.
    if (!rootVolumeKnown) {
      rootVolume = id.volume;
      rootVolumeKnown = true;
    }
    return id.volume == rootVolume;
  }
  void BeginDrive(const std::u16string&) override { rootVolumeKnown = false; }
  // --exclude-dir, by the subfolder's name alone.
  bool AcceptFolderName(const std::u16string& name) const {
    for (const std::u16string& pattern : options.excludeDirs) {
      if (NameMatchesGlob(pattern, name, kNamesIgnoreCase)) return false;
    }
    return true;
  }

  void OnFile(const std::u16string& fullPath, const PlatformFolderId* folder) override {
    Count(fullPath);
    if (IsLeftoverPath(fullPath)) {
      Leftover(fullPath);
    } else if (IsZipArchiveName(fullPath)) {
      CheckPipelineSubmit(&pipeline, fullPath, ScannerTake::kExamine, folder);
    } else {
      const ScannerTake take = ScannerTakeForName(fullPath, options.allFiles);
      if (take != ScannerTake::kPass) CheckPipelineSubmit(&pipeline, fullPath, take, folder);
    }
  }
  // Removed when provably redundant (never in a dry run), said so either way; any other is
  // checked as a program is, whatever its name.
  void Leftover(const std::u16string& path) {
    const LeftoverReport report = ExamineLeftover(pipeline.matcher, path, !options.dryRun);
    if (report.verdict == LeftoverVerdict::kGone) return;
    {
      std::lock_guard<std::mutex> hold(outputLock);
      WriteLocked(kStreamErr, PathNoteLine(path, LeftoverNote(report), options.json));
    }
    if (report.verdict == LeftoverVerdict::kUnrelated || report.verdict == LeftoverVerdict::kUnreadable) {
      CheckPipelineSubmit(&pipeline, path);
    }
  }
  // Not silent: a folder that holds a file of that name is hidden from every scan.
  void OnQuarantinePassedOver(const std::u16string& path) override {
    std::lock_guard<std::mutex> hold(outputLock);
    WriteLocked(kStreamErr, PathNoteLine(path, MessageTextOf(kMsgQuarantinePassedOver), options.json));
  }
  void OnFolderMoved(const std::u16string& path) override { Unreadable(path, MessageTextOf(kMsgFolderMoved)); }
  void OnDrivePassedOver(const std::u16string& root, const std::string& why) override {
    std::lock_guard<std::mutex> hold(outputLock);
    totals.drivesPassedOver.emplace_back(root, why);
    WriteLocked(kStreamErr, PathNoteLine(root, FormatMessage(kMsgDriveNotWalked, {why}), options.json));
  }
  void OnFolderNotListed(const std::u16string& path) override {
    const std::string reason = PlatformLastErrorText();
    std::lock_guard<std::mutex> hold(outputLock);
    ++totals.unreadable;
    WriteLocked(kStreamErr, UnreadableLine(path, reason, options.json));
  }

  void Count(const std::u16string& fullPath) {
    std::lock_guard<std::mutex> hold(outputLock);
    ++totals.seen;
    if (!showProgress) return;
    const Clock::time_point now = Clock::now();
    if (now < nextProgress) return;
    nextProgress = now + kProgressInterval;
    totals.seconds = std::chrono::duration<double>(now - started).count();
    const size_t cut = fullPath.rfind(kPathSeparator);
    const std::string line = ProgressLine(totals, fullPath.substr(0, cut == std::u16string::npos ? 0 : cut), kProgressWidth);
    std::string text = "\r" + line;
    const size_t columns = TextColumns(line);
    if (columns < progressShown) text += std::string(progressShown - columns, ' ');
    Put(kStreamErr, text);
    progressShown = columns;
  }

  // A stream that failed once gets nothing more: a report with a hole in it would be misread.
  // The first failure stops the scan, and is said on standard error where that still works.
  void Put(int stream, const std::string& text) {
    if (streamFailed[stream] || text.empty()) return;
    if (console->Write(stream, text)) return;
    const std::string reason = PlatformLastErrorText();
    const bool first = !streamFailed[kStreamOut] && !streamFailed[kStreamErr];
    streamFailed[stream] = true;
    RequestStop(stop, kStopReportNotWritten);
    if (!first || streamFailed[kStreamErr]) return;
    progressShown = 0;
    const MessageId what = stream == kStreamOut ? kMsgReportNotWritten : kMsgLineNotWritten;
    Put(kStreamErr, MessageLine(FormatText(MessageTextOf(what), {reason}), options.json));
  }

  // Takes the progress line away first, so that no line is written into it.
  void WriteLocked(int stream, const std::string& text) {
    if (progressShown > 0) {
      Put(kStreamErr, "\r" + std::string(progressShown, ' ') + "\r");
      progressShown = 0;
    }
    Put(stream, text);
  }

  void Deliver(const CheckedFile& file) {
    const FileCheckReport& r = file.report;
    // A link, a device or a file gone since the listing is no file to read: passed over.
    if (r.failure == FileReadFailure::kOpen && PlatformPathKind(file.path) != kPathFile) return;
    std::lock_guard<std::mutex> hold(outputLock);
    // Not searched is not clean: counted with the files that could not be read.
    if (r.failure != FileReadFailure::kNone || r.result == kCheckNotSearched) {
      ++totals.unreadable;
      WriteLocked(kStreamErr, UnreadableLine(file.path, r.reason, options.json));
    }
    if (r.tooLarge) {
      ++totals.tooLarge;
      WriteLocked(kStreamErr, IsZipArchiveName(file.path)
                                  ? PathNoteLine(file.path, MessageTextOf(kMsgZipTooLarge), options.json)
                                  : TooLargeLine(file.path, options.json));
    }
    if (r.examined) {
      ++totals.examined;
      totals.bytesRead += r.bytesRead;
    }
    if (file.archiveFormat != nullptr) {
      ++totals.archivesNotExamined;
      WriteLocked(kStreamErr, ArchiveNotExaminedLine(file.path, file.archiveFormat, options.json));
    }
    DeliverArchive(file);
    if (r.result <= kCheckClean) return;
    ++totals.infected;
    if (!options.dryRun) ++(r.result == kCheckCleaned ? totals.cleaned : totals.notCleaned);
    const std::string finding = FindingLine(file.path, r.result, options.dryRun, options.json);
    WriteLocked(kStreamOut, finding);
    // A file this run changed is named whatever else fails: once the report cannot be written,
    // on standard error, after the word that the report failed. Where that fails too, no stream
    // is left to name it on; the exit code 2 still says the report is not whole.
    if (streamFailed[kStreamOut] && r.result == kCheckCleaned) WriteLocked(kStreamErr, finding);
    if (r.result == kCheckNotRewritten && !options.dryRun && !r.reason.empty()) {
      WriteLocked(kStreamErr, NotCleanedLine(file.path, r.reason, options.json));
    }
  }

  // The members of an archive: each examined one counted, each finding on its line. A member
  // that could not be examined (damaged, encrypted, a bound reached) counts as unreadable, as a
  // file would: the archive was not looked into whole.
  void DeliverArchive(const CheckedFile& file) {
    const ArchiveReport& a = file.archive;
    const bool json = options.json;
    if (a.damaged) {
      ++totals.unreadable;
      WriteLocked(kStreamErr, UnreadableLine(file.path, a.reason, json));
    }
    if (!a.note.empty()) WriteLocked(kStreamErr, PathNoteLine(file.path, a.note, json));
    totals.examined += a.membersExamined;
    for (const MemberFinding& m : a.members) {
      switch (m.verdict) {
        case MemberVerdict::kTooLarge:
          ++totals.tooLarge;
          WriteLocked(kStreamErr, MemberNotExaminedLine(file.path, m.name, MessageTextOf(kMsgOver32MiB), json));
          continue;
        case MemberVerdict::kNotExamined:
          ++totals.unreadable;
          WriteLocked(kStreamErr, MemberNotExaminedLine(file.path, m.name, m.reason, json));
          continue;
        case MemberVerdict::kDamaged:
        case MemberVerdict::kNotSearched:
          ++totals.unreadable;
          WriteLocked(kStreamErr, MemberUnreadableLine(file.path, m.name, m.reason, json));
          continue;
        case MemberVerdict::kInfected:
          break;
      }
      ++totals.infected;
      if (!options.dryRun) ++(m.result == kCheckCleaned ? totals.cleaned : totals.notCleaned);
      const std::string finding = MemberFindingLine(file.path, m.name, m.result, options.dryRun, json);
      WriteLocked(kStreamOut, finding);
      if (streamFailed[kStreamOut] && m.result == kCheckCleaned) WriteLocked(kStreamErr, finding);
      if (m.result == kCheckNotRewritten && !options.dryRun && !m.reason.empty()) {
        WriteLocked(kStreamErr, MemberNotCleanedLine(file.path, m.name, m.reason, json));
      }
    }
  }

  void Unreadable(const std::u16string& path, const std::string& reason) {
    std::lock_guard<std::mutex> hold(outputLock);
    ++totals.unreadable;
    WriteLocked(kStreamErr, UnreadableLine(path, reason, options.json));
  }

  void Message(const std::string& text) {
    std::lock_guard<std::mutex> hold(outputLock);
    WriteLocked(kStreamErr, MessageLine(text, options.json));
  }
};

// -j far past the processors would only add threads that wait; none is asked for past this.
int CheckingThreads(int asked) {
  const int processors = PlatformProcessorCount();
  const int most = processors * kThreadsPerProcessor;
  if (asked <= 0) return processors;
  return asked < most ? asked : most;
}

// Its refusal reaches the report as the file's reason for staying as it was.
bool BackupBeforeRewrite(const RewriteImages& images, void* userData) {
  ScanRun* run = static_cast<ScanRun*>(userData);
  std::string reason;
  if (BackupOriginal(run->options.backupFolder, images, &reason) == BackupOutcome::kMade) return true;
  if (images.reason != nullptr) *images.reason = FormatMessage(kMsgBackupFailed, {reason});
  return false;
}

void ScanPath(ScanRun* run, const std::u16string& path) {
  switch (PlatformPathKind(path)) {
    case kPathFolder:
      run->rootVolumeKnown = false;
      WalkFolder(path, run);
      return;
    case kPathFile:
      // A file named directly is examined whatever its name.
      run->Count(path);
      if (IsLeftoverPath(path)) {
        run->Leftover(path);
      } else {
        CheckPipelineSubmit(&run->pipeline, path);
      }
      return;
    case kPathMissing:
      run->Unreadable(path, MessageTextOf(kMsgNoSuchPath));
      return;
    default:
      run->Unreadable(path, MessageTextOf(kMsgNeitherFileNorFolder));
      return;
  }
}

}  // namespace

// Everything after the options were read; console takes the report where --output names a file.
int RunScan(ScanRun& run, ScanConsole* console, std::atomic<int>* stop) {
  std::string error;
  const ScanOptions& options = run.options;
  // Nothing is examined when even this cannot be written: a full disk, a closed pipe.
  if (options.help) return console->Write(kStreamOut, MessageTextOf(kMsgUsage)) ? 0 : 2;
  if (options.version) return console->Write(kStreamOut, "quarrow-scan " QUARROW_VERSION "\n") ? 0 : 2;
  if (!options.restoreFolder.empty()) return RunRestore(options, console, stop);
#ifndef _WIN32
  if (options.delphi && options.paths.empty()) {
    console->Write(kStreamErr, MessageLine(MessageTextOf(kMsgDelphiNeedsFolder), options.json) +
                                   (options.json ? "" : MessageTextOf(kMsgTryHelp)));
    return 2;
  }
#endif
  if (options.delphi) return RunDelphiUnits(options, console, stop);
#ifndef _WIN32
  if (options.paths.empty() && options.filesFrom.empty()) {
    console->Write(kStreamErr, MessageLine(MessageTextOf(kMsgNoPath), options.json) + (options.json ? "" : MessageTextOf(kMsgTryHelp)));
    return 2;
  }
#endif
  // Without the four markers every file would pass for clean: nothing is begun.
  PatternMatcher matcher{nullptr, 0};
  if (!LoadWholeMarkerMatcher(&matcher, console, options.json)) return 2;
  // The backup folder is resolved once, before anything is made, and only that path is used
  // after: backups, their manifest and the walk's test all name the one folder.
  if (!ResolveBackupFolder(&run.options, &error)) {
    MatcherDestroy(&matcher);
    console->Write(kStreamErr, MessageLine(error, options.json) + (options.json ? "" : MessageTextOf(kMsgTryHelp)));
    return 2;
  }
  if (!options.backupFolder.empty() && !options.dryRun &&
      (!PlatformMakeFolders(options.backupFolder) || PlatformResolvedPath(options.backupFolder) != options.backupFolder)) {
    MatcherDestroy(&matcher);
    console->Write(kStreamErr, MessageLine(FormatMessage(kMsgCannotMakeBackupFolder, {PlatformLastErrorText()}), options.json));
    return 2;
  }
  if (!options.backupFolder.empty()) run.backupKnown = PlatformFolderIdOf(options.backupFolder, &run.backupId);
  // A list that cannot be opened is found out before anything is changed.
  PlatformNameList* list = nullptr;
  if (!options.filesFrom.empty()) {
    list = PlatformNameListOpen(options.filesFrom);
    if (list == nullptr) {
      MatcherDestroy(&matcher);
      console->Write(kStreamErr, MessageLine(FormatMessage(kMsgListNotOpened, {EscapedPath(options.filesFrom), PlatformLastErrorText()}),
                                             options.json));
      return 2;
    }
  }

  run.console = console;
  run.stop = stop;
  run.showProgress = !options.quiet && !options.json && console->IsTerminal(kStreamErr);
  run.pipeline.matcher = &matcher;
  run.pipeline.options.dryRun = options.dryRun;
  run.pipeline.archiveOptions.allFiles = options.allFiles;
  run.pipeline.stop = stop;
  if (!options.backupFolder.empty()) {
    run.pipeline.options.beforeRewrite = BackupBeforeRewrite;
    run.pipeline.options.userData = &run;
  }
  run.pipeline.deliver = [&run](const CheckedFile& file) { run.Deliver(file); };
  // The main thread walks and checks too: -j N starts N - 1 threads.
  const int jobs = CheckingThreads(options.jobs);
  std::string threadError;
  // The checking threads open a folder's files after the walk has listed on: its folder stays open.
  PlatformKeepListedFolders(true);
  const int started = CheckPipelineStart(&run.pipeline, jobs, &threadError);
  if (jobs > 1 && started < jobs - 1) {
    run.Message(started > 0 ? FormatMessage(kMsgSomeThreads, {std::to_string(started + 1), std::to_string(jobs), threadError})
                            : FormatMessage(kMsgMainThreadAlone, {std::to_string(jobs), threadError}));
  }

  // A 32-bit scanner on 64-bit Windows must see System32 as it is, not SysWOW64 twice.
  PlatformFsRedirection redirection = PlatformDisableFsRedirection();
  if (options.paths.empty() && list == nullptr) {
    WalkFixedDrives(&run);  // as the dialog does
  }
  for (const std::u16string& path : options.paths) {
    if (run.Stopped()) break;
    ScanPath(&run, path);
  }
  if (list != nullptr) {
    // Each name as a PATH argument, scanned as soon as it is read (find may still be writing).
    std::string listError;
    const bool whole = ReadNameList(list, options.nulSeparated, [&run](const std::u16string& name) {
      if (run.Stopped()) return false;
      ScanPath(&run, name);
      return true;
    }, &listError);
    PlatformNameListClose(list);
    if (!whole) run.Unreadable(options.filesFrom, FormatMessage(kMsgListNotReadToEnd, {listError}));
  }
  CheckPipelineFinish(&run.pipeline);
  PlatformKeepListedFolders(false);
  PlatformRevertFsRedirection(redirection);
  MatcherDestroy(&matcher);

  std::lock_guard<std::mutex> hold(run.outputLock);
  run.totals.seconds = std::chrono::duration<double>(Clock::now() - run.started).count();
  if (run.progressShown > 0) run.WriteLocked(kStreamErr, "");
  // Whatever stopped it (a signal, a console event, a report that could not be written), the
  // scan is incomplete and says so.
  if (run.Stopped()) {
    run.WriteLocked(kStreamErr, options.json ? "{\"stopped\":true}\n" : MessageTextOf(kMsgStopped));
  }
  if (!options.quiet) run.WriteLocked(kStreamErr, SummaryText(run.totals, options.dryRun, options.json));
  // A report with lines missing must not pass for a finding, nor for a clean run.
  if (StoppedFor(stop, kStopReportNotWritten)) return 2;
  if (run.totals.infected > 0) return 1;
  if (run.Stopped() || run.totals.unreadable > 0) return 2;
  return 0;
}

namespace {

// The language of the run: --lang where it is given (and is zh or en), the user's otherwise;
// English for --json, whose keys and values scripts read. Read before the options, so that a
// usage error is said in it too.
Language ChosenLanguage(const std::vector<std::u16string>& args) {
  Language language = SystemMessageLanguage();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::u16string& arg = args[i];
    if (arg == u"--") break;
    if (arg == u"--json") return Language::kEnglish;
    std::u16string value;
    if (arg.compare(0, 7, u"--lang=") == 0) {
      value = arg.substr(7);
    } else if (arg == u"--lang" && i + 1 < args.size()) {
      value = args[++i];
    }
    if (value == u"zh") language = Language::kChinese;
    if (value == u"en") language = Language::kEnglish;
  }
  return language;
}

int RunInLanguage(const std::vector<std::u16string>& args, ScanConsole* console, std::atomic<int>* stop) {
  ScanRun run;
  std::string error;
  if (!ParseScanOptions(args, &run.options, &error)) {
    // --json holds for the usage error too, wherever it stands among the options.
    bool json = false;
    for (const std::u16string& arg : args) {
      if (arg == u"--") break;
      json = json || arg == u"--json";
    }
    console->Write(kStreamErr, MessageLine(error, json) + (json ? "" : MessageTextOf(kMsgTryHelp)));
    return 2;
  }
  console->UseJson(run.options.json);
  if (run.options.outputFile.empty()) return RunScan(run, console, stop);
  ReportFile report;
  if (!OpenReportFile(&report, run.options.outputFile, run.options.json, console, &error)) {
    console->Write(kStreamErr, MessageLine(error, run.options.json));
    return 2;
  }
  const int code = RunScan(run, &report, stop);
  if (!CloseReportFile(&report, &error)) {
    console->Write(kStreamErr, MessageLine(error, run.options.json));
    return 2;
  }
  return code;
}

}  // namespace

bool LoadWholeMarkerMatcher(PatternMatcher* matcher, ScanConsole* console, bool json) {
  InitMarkerMatcher(matcher);
  if (MarkerMatcherWhole(matcher)) return true;
  MatcherDestroy(matcher);
  console->Write(kStreamErr, MessageLine(MessageTextOf(kMsgOutOfMemory), json));
  return false;
}

int RunQuarrowScan(const std::vector<std::u16string>& args, ScanConsole* console, std::atomic<int>* stop) {
  std::atomic<int> ownStop{0};  // a failed write must still be able to stop the scan
  if (stop == nullptr) stop = &ownStop;
  const Language before = MessageLanguage();
  SetMessageLanguage(ChosenLanguage(args));
  const int code = RunInLanguage(args, console, stop);
  SetMessageLanguage(before);
  return code;
}
