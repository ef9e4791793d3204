// Where the dialog keeps the originals it rewrites: one quarantine folder at the root of each
// fixed drive, so that a backup never needs another volume's space.
#pragma once

#include <string>

// The name of the quarantine folder at a drive's root.
constexpr char16_t kQuarantineFolderName[] = u"QuarrowQuarantine";

// The quarantine of the drive with this root (which ends in a separator): C:\ gives
// C:\QuarrowQuarantine. Empty for an empty root.
std::u16string QuarantineFolderOf(const std::u16string& driveRoot);

// The root of the drive that holds the folder: the longest drive root that the path begins with,
// or, where no drive's root does, the folder itself (ending in a separator).
std::u16string DriveRootHolding(const std::u16string& folder);
