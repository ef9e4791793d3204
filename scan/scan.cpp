// The scanning worker and the folder walk: every fixed drive, a folder's files before its
// subfolders, one listing open at a time, the worker giving up only at its checkpoints.
#include "scan/scan.h"

#include <string>
#include <vector>

#include "detect/file_check.h"
#include "platform/platform.h"
#include "scan/leftovers.h"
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

void ExamineFile(const std::u16string& fullPath, ScanDialog* dialog) {
  dialog->SetStatusText(ShortenPathForDisplay(fullPath));
  if (IsLeftoverPath(fullPath) ? !LeftoverStaysToCheck(&dialog->m_markerMatcher, fullPath) : !HasExaminedExtension(fullPath)) {
    return;
  }
  const int32_t result = CheckAndCleanFile(&dialog->m_markerMatcher, fullPath);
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
  bool ContinueDrives() override { return DriveCheckpoint(dialog); }
  bool EnterFolder() override { return dialog->IsObjectAlive() && dialog->IsWindowAlive(); }
  bool ContinueListing() override { return ListingCheckpoint(dialog); }
  bool ContinueSubfolders() override { return SubfolderCheckpoint(dialog); }
  void OnFile(const std::u16string& fullPath) override { ExamineFile(fullPath, dialog); }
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
