// The shared folder walk over the platform's listings and drive table.
#include "scan/walk.h"

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/temp_name.h"
#include "platform/walk.h"
#include "quarantine/manifest.h"

namespace {

// A folder with a manifest is a quarantine (a backup folder of either program, of any run): its
// originals are kept infected on purpose, and cleaning them would make every restore refuse them.
bool IsQuarantine(const std::u16string& folder) { return PlatformPathKind(folder + kManifestName) == kPathFile; }

struct PendingFolder {
  std::u16string path;
  bool idKnown;
  PlatformFolderId id;  // as its parent listed it
};

struct Walk {
  WalkHooks* hooks;
  bool quit;  // a kQuit answer: nothing more is asked or handed on
  // The folders on the way down to the one being walked.
  std::vector<PlatformFolderId> way;
};

// True when the walk goes on into what the point leads to; a kQuit ends the walk for good.
bool GoOn(Walk* walk, const WalkVisit& visit) {
  if (walk->quit) return false;
  const WalkAnswer answer = walk->hooks->Visit(visit);
  if (answer == WalkAnswer::kQuit) walk->quit = true;
  return answer == WalkAnswer::kContinue;
}

// A folder met again on its own way down is a loop (a link the listing did not mark as one) and
// is not walked again. listed, where known, is the folder the parent's listing showed under this
// path: whatever else the path leads to now (a folder above renamed or swapped for a link) is not
// entered.
void WalkFolderOnWay(const std::u16string& path, const PlatformFolderId* listed, Walk* walk) {
  if (path.empty() || !GoOn(walk, WalkVisit{WalkPoint::kFolder, &path})) return;
  WalkHooks* hooks = walk->hooks;

  std::u16string folder = path;
  if (folder.back() != kPathSeparator) folder += kPathSeparator;

  // Subfolders wait as paths so that this listing is closed before any of them is opened.
  std::vector<PendingFolder> pending;
  PlatformEntry entry;
  PlatformListing* listing = PlatformListOpen(folder, &entry);
  if (listing == nullptr) {
    hooks->OnFolderNotListed(path);
    return;
  }
  PlatformFolderId id;
  const bool known = PlatformListingFolderId(listing, &id);
  if (listed != nullptr && (!known || !SameFolder(id, *listed))) {
    PlatformListClose(listing);
    hooks->OnFolderMoved(path);
    return;
  }
  if (known && !GoOn(walk, WalkVisit{WalkPoint::kListed, &path, &id})) {
    PlatformListClose(listing);
    return;
  }
  if (known) {
    for (const PlatformFolderId& above : walk->way) {
      if (SameFolder(above, id)) {
        PlatformListClose(listing);
        return;
      }
    }
  }
  if (IsQuarantine(folder)) {
    PlatformListClose(listing);
    hooks->OnQuarantinePassedOver(path);
    return;
  }
  const bool dotNames = hooks->WalksDotNames();
  do {
    if (!GoOn(walk, WalkVisit{WalkPoint::kEntry, &path})) break;
    if (entry.name.empty() || entry.name == u"." || entry.name == u"..") continue;
    // A leftover of an interrupted clean is dot-named too, and is the one file such a walk hands on.
    if (!dotNames && entry.name[0] == u'.' && (entry.isDirectory || !IsTemporaryName(entry.name))) continue;
    std::u16string fullPath = folder + entry.name;
    if (entry.isDirectory) {
      WalkVisit met{WalkPoint::kSubfolderMet, &path};
      met.name = &entry.name;
      if (GoOn(walk, met)) pending.push_back(PendingFolder{std::move(fullPath), entry.folderIdKnown, entry.folderId});
    } else {
      hooks->OnFile(fullPath, known ? &id : nullptr);
    }
  } while (PlatformListNext(listing, &entry));
  PlatformListClose(listing);

  if (known) walk->way.push_back(id);
  for (const PendingFolder& subfolder : pending) {
    if (!GoOn(walk, WalkVisit{WalkPoint::kSubfolder, &subfolder.path})) break;
    WalkFolderOnWay(subfolder.path, subfolder.idKnown ? &subfolder.id : nullptr, walk);
  }
  if (known) walk->way.pop_back();
}

}  // namespace

void WalkFolder(const std::u16string& path, WalkHooks* hooks) {
  if (hooks == nullptr) return;
  Walk walk{hooks, false, {}};
  WalkFolderOnWay(path, nullptr, &walk);
}

void WalkFixedDrives(WalkHooks* hooks) {
  if (hooks == nullptr) return;
  Walk walk{hooks, false, {}};
  for (char16_t letter = u'A'; letter <= u'Z' && !walk.quit; ++letter) {
    if (!GoOn(&walk, WalkVisit{WalkPoint::kDrive})) continue;
    if (PlatformDriveType(letter) != kDriveFixed) continue;
    std::u16string root = PlatformDriveRoot(letter);
    if (root.empty()) continue;
    std::string why;
    if (!PlatformDriveWalkable(letter, &why)) {
      hooks->OnDrivePassedOver(root, why);
      continue;
    }
    hooks->BeginDrive(root);
    WalkFolderOnWay(root, nullptr, &walk);
  }
}
