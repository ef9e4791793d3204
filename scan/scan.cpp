// The scanning worker and the folder walk: every fixed drive, a folder's files before its
// subfolders, one listing open at a time, the worker giving up only at its checkpoints. Every
// original is kept in its drive's quarantine before the file is rewritten.
#include "scan/scan.h"

#include <string>
#include <vector>

#include "detect/file_check.h"
#include "platform/platform.h"
#include "quarantine/backup.h"
#include "scan/drive_quarantine.h"
#include "scan/walk.h"

namespace {

constexpr size_t kDisplayWidth = 60;
constexpr size_t kDisplayHead = 3;
constexpr size_t kDisplayTail = 54;

// Flags are read afresh at each test, never from a copy.
bool StopRequested(ScanDialog* dialog) { return dialog->m_bStopRequested.load(std::memory_order_relaxed) != 0; }

bool DriveCheckpoint(ScanDialog* dialog) { return dialog->IsObjectAlive() && !StopRequested(dialog); }
bool ListingCheckpoint(ScanDialog* dialog) {
  return dialog->IsObjectAlive() && !StopRequested(dialog) && dialog->IsWindowAlive();
}
bool SubfolderCheckpoint(ScanDialog* dialog) { return dialog->IsObjectAlive() && !StopRequested(dialog); }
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

void ExamineFile(const std::u16string& fullPath, ScanDialog* dialog, DriveQuarantine* quarantine) {
  dialog->SetStatusText(ShortenPathForDisplay(fullPath));
  if (!HasExaminedExtension(fullPath)) return;
  FileCheckOptions options;
  options.beforeRewrite = BackupBeforeRewrite;
  options.userData = quarantine;
  FileCheckReport report;
  const int32_t result = CheckFile(&dialog->m_markerMatcher, fullPath, options, &report);
  if (result <= 0) return;
  // A file that stays infected is listed all the same, and says so.
  if (result == 1) {
    dialog->InsertCleanedRow(fullPath + kNotCleanedSuffix);
    dialog->m_nNotCleanedRows.fetch_add(1, std::memory_order_relaxed);
  } else {
    dialog->InsertCleanedRow(fullPath);
  }
}

// The worker's checkpoints, as the walk asks for them.
struct DialogWalk final : WalkHooks {
  explicit DialogWalk(ScanDialog* d) : dialog(d) {}
  ScanDialog* dialog;
  DriveQuarantine quarantine;
  bool ContinueDrives() override { return DriveCheckpoint(dialog); }
  void BeginDrive(const std::u16string& root) override { SetQuarantine(&quarantine, root); }
  bool EnterFolder() override { return dialog->IsObjectAlive() && dialog->IsWindowAlive(); }
  bool ContinueListing() override { return ListingCheckpoint(dialog); }
  bool ContinueSubfolders() override { return SubfolderCheckpoint(dialog); }
  bool AcceptFolder(const PlatformFolderId& id) override {
    return !(quarantine.known && id.volume == quarantine.id.volume && id.index == quarantine.id.index);
  }
  void OnFile(const std::u16string& fullPath) override { ExamineFile(fullPath, dialog, &quarantine); }
};

}  // namespace

std::u16string ScanSummaryText(int rows, int notCleanedRows) {
  if (notCleanedRows <= 0) return u"检测并清除了" + Decimal(rows) + u"个文件";
  return u"检测并清除了" + Decimal(rows - notCleanedRows) + u"个文件，" + Decimal(notCleanedRows) + u"个文件未能清除";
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

  // A 32-bit worker on 64-bit Windows must see System32 as it is, not SysWOW64 twice.
  PlatformFsRedirection redirection = PlatformDisableFsRedirection();
  DialogWalk walk(dialog);
  WalkFixedDrives(&walk);
  PlatformRevertFsRedirection(redirection);

  if (!EndCheckpoint(dialog)) return 0;
  dialog->m_bScanning.store(0, std::memory_order_relaxed);
  dialog->m_bStopRequested.store(0, std::memory_order_relaxed);
  dialog->EnableStartButton(true);
  dialog->EnableStopButton(false);
  const int rows = dialog->GetCleanedRowCount();
  dialog->SetStatusText(ScanSummaryText(rows, dialog->m_nNotCleanedRows.load(std::memory_order_relaxed)));
  return 0;
}
