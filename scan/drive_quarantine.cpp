// The quarantine folder of a drive, and the drive that holds a folder.
#include "scan/drive_quarantine.h"

#include "platform/paths.h"
#include "platform/walk.h"

std::u16string QuarantineFolderOf(const std::u16string& driveRoot) {
  if (driveRoot.empty()) return std::u16string();
  std::u16string folder = driveRoot;
  // A root without its final separator gets one: "D:" and "D:\" both give "D:\QuarrowQuarantine".
  if (folder.back() != kPathSeparator) folder += kPathSeparator;
  return folder + kQuarantineFolderName;
}

std::u16string DriveRootHolding(const std::u16string& folder) {
  std::u16string best;
  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
    const std::u16string root = PlatformDriveRoot(letter);
    // A letter with no root returns empty and is skipped. The prefix test is exact, letter case
    // included. Among nested roots, the longest wins.
    if (!root.empty() && root.size() > best.size() && folder.compare(0, root.size(), root) == 0) best = root;
  }
  if (!best.empty() || folder.empty()) return best;
  // Where no drive root matches, the folder acts as its own root. An empty folder returns empty
  // above.
  std::u16string own = folder;
  if (own.back() != kPathSeparator) own += kPathSeparator;
  return own;
}
