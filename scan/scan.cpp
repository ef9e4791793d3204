// The scanning worker: the dialog's run of the folder walk (scan/walk.cpp) over every fixed drive,
// giving up only at its checkpoints, each file checked and its row shown. Every original is kept
// in its drive's quarantine before the file is rewritten.
#include "scan/scan.h"

#include <string>
#include <vector>

#include "detect/file_check.h"
#include "detect/markers.h"
#include "platform/files.h"
#include "platform/fs_redirection.h"
#include "platform/walk.h"
#include "quarantine/backup.h"
#include "scan/drive_quarantine.h"
#include "scan/leftovers.h"
#include "scan/walk.h"

namespace {

constexpr size_t kDisplayWidth = 60;
constexpr size_t kDisplayHead = 3;
constexpr size_t kDisplayTail = 54;

// Flags are read afresh at each test, never from a copy.
bool StopRequested(ScanDialog* dialog) { return dialog->m_bStopRequested.load(std::memory_order_relaxed) != 0; }

// A stop request that ends the walk is noted in *stopped, for the summary.
bool StopNoted(ScanDialog* dialog, bool* stopped) {
  const bool stop = StopRequested(dialog);
  if (stop) *stopped = true;
  return stop;
}

bool EndCheckpoint(ScanDialog* dialog) { return dialog->IsObjectAlive() && dialog->IsWindowAlive(); }

std::u16string Decimal(int value) {
  std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// The quarantine of the drive being walked. Its folder is made by the first backup that needs it;
// once it exists, the walk passes over it: the originals there are kept on purpose.
struct DriveQuarantine {
  std::u16string folder;
  bool known = false;  // the folder exists and id tells it
  PlatformFolderId id;
};

void SetQuarantine(DriveQuarantine* quarantine, const std::u16string& driveRoot) {
  quarantine->folder = QuarantineFolderOf(driveRoot);
  quarantine->known = PlatformFolderIdOf(quarantine->folder, &quarantine->id);
}

// Before a rewrite: the original goes to the drive's quarantine first, or the file stays as it is.
bool BackupBeforeRewrite(const RewriteImages& images, void* userData) {
  auto* quarantine = static_cast<DriveQuarantine*>(userData);
  std::string reason = "no drive to keep it on";
  if (quarantine->folder.empty() || BackupOriginal(quarantine->folder, images, &reason) != BackupOutcome::kMade) {
    if (images.reason != nullptr) *images.reason = "backup failed (" + reason + ")";
    return false;
  }
  if (!quarantine->known) quarantine->known = PlatformFolderIdOf(quarantine->folder, &quarantine->id);
  return true;
}

void ExamineFile(const std::u16string& fullPath, const PlatformFolderId* folder, ScanDialog* dialog,
                 DriveQuarantine* quarantine) {
  dialog->SetStatusText(ShortenPathForDisplay(fullPath));
  if (IsLeftoverPath(fullPath) ? !LeftoverStaysToCheck(&dialog->m_markerMatcher, fullPath) : !HasExaminedExtension(fullPath)) {
    return;
  }
  FileCheckOptions options;
  options.beforeRewrite = BackupBeforeRewrite;
  options.userData = quarantine;
  options.folderFound = folder;
  FileCheckReport report;
  const int32_t result = CheckFile(&dialog->m_markerMatcher, fullPath, options, &report);
  // A file the system lists but opens by no name stands there unexamined: listed, not passed
  // over as a file gone since the listing is; so does one whose folder moved away before it was
  // read. Other failures to open pass silently.
  if (report.failure == FileReadFailure::kName || report.failure == FileReadFailure::kMoved) {
    dialog->InsertCleanedRow(NotCleanedRow(fullPath));
    dialog->notCleanedRows.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (result == kCheckClean) return;
  // A file that stays infected is listed all the same, and says so; so is one that could not be
  // searched, since nobody judged it clean.
  if (result == kCheckNotRewritten || result == kCheckNotSearched) {
    dialog->InsertCleanedRow(NotCleanedRow(fullPath));
    dialog->notCleanedRows.fetch_add(1, std::memory_order_relaxed);
  } else {
    dialog->InsertCleanedRow(fullPath);
  }
}

// The worker's checkpoints, as the walk asks for them. Each is made of the object test, the stop
// test and the window test, in that order, the first that fails deciding; a stop that ends the
// walk is noted for the summary.
struct DialogWalk final : WalkHooks {
  explicit DialogWalk(ScanDialog* d) : dialog(d) {}
  ScanDialog* dialog;
  bool stopped = false;  // a checkpoint ended the walk on the stop request
  DriveQuarantine quarantine;

  bool ObjectTest() { return dialog->IsObjectAlive(); }
  bool StopTest() { return !StopNoted(dialog, &stopped); }
  bool WindowTest() { return dialog->IsWindowAlive(); }

  WalkAnswer Visit(const WalkVisit& visit) override {
    switch (visit.point) {
      case WalkPoint::kDrive:  // the drive loop ends, the end step follows
        return ObjectTest() && StopTest() ? WalkAnswer::kContinue : WalkAnswer::kQuit;
      case WalkPoint::kFolder:  // the call returns at once, nothing listed
        return ObjectTest() && WindowTest() ? WalkAnswer::kContinue : WalkAnswer::kSkip;
      case WalkPoint::kEntry:  // the listing ends, its pending subfolders are taken up
        return ObjectTest() && StopTest() && WindowTest() ? WalkAnswer::kContinue : WalkAnswer::kSkip;
      case WalkPoint::kSubfolder:  // the remaining subfolders are left
        return ObjectTest() && StopTest() ? WalkAnswer::kContinue : WalkAnswer::kSkip;
      case WalkPoint::kListed:  // the drive's own quarantine is never walked
        return quarantine.known && SameFolder(*visit.id, quarantine.id) ? WalkAnswer::kSkip : WalkAnswer::kContinue;
      case WalkPoint::kSubfolderMet:
        return WalkAnswer::kContinue;
    }
    return WalkAnswer::kContinue;
  }
  void BeginDrive(const std::u16string& root) override { SetQuarantine(&quarantine, root); }
  void OnFile(const std::u16string& fullPath, const PlatformFolderId* folder) override {
    ExamineFile(fullPath, folder, dialog, &quarantine);
  }
};

}  // namespace

std::u16string ScanSummaryText(int rows, int notCleanedRows, bool stopped) {
  std::u16string text = u"检测并清除了" + Decimal(notCleanedRows > 0 ? rows - notCleanedRows : rows) + u"个文件";
  if (notCleanedRows > 0) text += u"，" + Decimal(notCleanedRows) + u"个文件未能清除";
  return stopped ? text + kScanStoppedSuffix : text;
}

std::u16string ShortenPathForDisplay(const std::u16string& text) {
  if (text.size() < kDisplayWidth) return text;
  return text.substr(0, kDisplayHead) + u"..." + text.substr(text.size() - kDisplayTail);
}

void ScanDirectory(const std::u16string& path, ScanDialog* dialog) {
  if (dialog == nullptr) return;
  DialogWalk walk(dialog);
  SetQuarantine(&walk.quarantine, DriveRootHolding(path));
  WalkFolder(path, &walk);
}

int ScanThreadProc(ScanDialog* dialog) {
  if (dialog == nullptr || !dialog->IsWindowAlive()) return 0;

  dialog->m_bScanning.store(1, std::memory_order_relaxed);
  dialog->m_bStopRequested.store(0, std::memory_order_relaxed);
  dialog->EnableStartButton(false);
  dialog->EnableStopButton(true);

  // Without the four markers every file would pass for clean: nothing is walked.
  const bool searchable = MarkerMatcherWhole(&dialog->m_markerMatcher);
  DialogWalk walk(dialog);
  if (searchable) {
    // A 32-bit worker on 64-bit Windows must see System32 as it is, not SysWOW64 twice.
    PlatformFsRedirection redirection = PlatformDisableFsRedirection();
    WalkFixedDrives(&walk);
    PlatformRevertFsRedirection(redirection);
  }

  if (!EndCheckpoint(dialog)) return 0;
  dialog->m_bScanning.store(0, std::memory_order_relaxed);
  dialog->m_bStopRequested.store(0, std::memory_order_relaxed);
  dialog->EnableStartButton(true);
  dialog->EnableStopButton(false);
  if (!searchable) {
    dialog->SetStatusText(kCannotScanText);
    return 0;
  }
  const int rows = dialog->GetCleanedRowCount();
  dialog->SetStatusText(
      ScanSummaryText(rows, dialog->notCleanedRows.load(std::memory_order_relaxed), walk.stopped));
  return 0;
}
