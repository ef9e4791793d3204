// The scanning worker and the folder walk: every fixed drive, a folder's files before its
// subfolders, one listing open at a time, the worker giving up only at its checkpoints.
#include "scan/scan.h"

#include <string>
#include <vector>

#include "detect/file_check.h"
#include "platform/platform.h"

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

// The last four characters, A-Z folded to a-z, are ".exe" or ".dll".
bool HasExaminedExtension(const std::u16string& path) {
  if (path.size() < 4) return false;
  std::u16string tail = path.substr(path.size() - 4);
  for (char16_t& c : tail) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return tail == u".exe" || tail == u".dll";
}

// "检测并清除了%d个文件"
std::u16string SummaryText(int rows) {
  std::string digits = std::to_string(rows);
  return u"检测并清除了" + std::u16string(digits.begin(), digits.end()) + u"个文件";
}

void ExamineFile(const std::u16string& fullPath, ScanDialog* dialog) {
  dialog->SetStatusText(ShortenPathForDisplay(fullPath));
  if (!HasExaminedExtension(fullPath)) return;
  if (CheckAndCleanFile(&dialog->m_markerMatcher, fullPath) > 0) dialog->InsertCleanedRow(fullPath);
}

}  // namespace

std::u16string ShortenPathForDisplay(const std::u16string& text) {
  if (text.size() < kDisplayWidth) return text;
  return text.substr(0, kDisplayHead) + u"..." + text.substr(text.size() - kDisplayTail);
}

namespace {

bool SameFolder(const PlatformFolderId& a, const PlatformFolderId& b) { return a.volume == b.volume && a.index == b.index; }

// The folders on the way down to the one being walked. A folder met again on its own way down
// is a loop (a link the listing did not mark as one) and is not walked again.
void WalkFolder(const std::u16string& path, ScanDialog* dialog, std::vector<PlatformFolderId>* way) {
  if (path.empty() || dialog == nullptr || !dialog->IsObjectAlive() || !dialog->IsWindowAlive()) return;

  std::u16string folder = path;
  if (folder.back() != kPathSeparator) folder += kPathSeparator;

  // Subfolders wait as paths so that this listing is closed before any of them is opened.
  std::vector<std::u16string> pending;
  PlatformEntry entry;
  PlatformListing* listing = PlatformListOpen(folder, &entry);
  if (listing == nullptr) return;
  PlatformFolderId id;
  const bool known = PlatformListingFolderId(listing, &id);
  if (known) {
    for (const PlatformFolderId& above : *way) {
      if (SameFolder(above, id)) {
        PlatformListClose(listing);
        return;
      }
    }
  }
  do {
    if (!ListingCheckpoint(dialog)) break;
    if (!entry.name.empty() && entry.name[0] == u'.') continue;
    std::u16string fullPath = folder + entry.name;
    if (entry.isDirectory) {
      pending.push_back(std::move(fullPath));
    } else {
      ExamineFile(fullPath, dialog);
    }
  } while (PlatformListNext(listing, &entry));
  PlatformListClose(listing);

  if (known) way->push_back(id);
  for (const std::u16string& subfolder : pending) {
    if (!SubfolderCheckpoint(dialog)) break;
    WalkFolder(subfolder, dialog, way);
  }
  if (known) way->pop_back();
}

}  // namespace

void ScanDirectory(const std::u16string& path, ScanDialog* dialog) {
  std::vector<PlatformFolderId> way;
  WalkFolder(path, dialog, &way);
}

int ScanThreadProc(ScanDialog* dialog) {
  if (dialog == nullptr || !dialog->IsWindowAlive()) return 0;

  dialog->m_bScanning.store(1, std::memory_order_relaxed);
  dialog->m_bStopRequested.store(0, std::memory_order_relaxed);
  dialog->EnableStartButton(false);
  dialog->EnableStopButton(true);

  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
    if (!DriveCheckpoint(dialog)) break;
    if (PlatformDriveType(letter) != kDriveFixed) continue;
    std::u16string root = PlatformDriveRoot(letter);
    if (!root.empty()) ScanDirectory(root, dialog);
  }

  if (!EndCheckpoint(dialog)) return 0;
  dialog->m_bScanning.store(0, std::memory_order_relaxed);
  dialog->m_bStopRequested.store(0, std::memory_order_relaxed);
  dialog->EnableStartButton(true);
  dialog->EnableStopButton(false);
  dialog->SetStatusText(SummaryText(dialog->GetCleanedRowCount()));
  return 0;
}
