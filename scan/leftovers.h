// Files left by a clean or a backup that was interrupted (a kill, a power cut): every scan
// examines each one it meets, removes those that are provably redundant, and names the others.
#pragma once

#include <string>

#include "detect/matcher.h"

// Whether the path's last part has the form of the program's temporary names (platform/temp_name.h).
bool IsLeftoverPath(const std::u16string& path);

enum class LeftoverVerdict {
  kGone,        // no longer there, or not a file: nothing to say
  kRemoved,     // provably redundant, and removed
  kRedundant,   // provably redundant, but kept (a dry run, or it could not be removed: reason)
  kUnrelated,   // like nothing beside it: named, and to be checked as any program is
  kUnreadable,  // cannot be read (reason)
};

// How a redundant leftover relates to the file beside it.
enum class LeftoverRelation {
  kSameBytes,         // the same bytes as that file
  kOriginalOf,        // the infected original of that file, which holds exactly its cleaned form
  kCleanedFormOf,     // exactly the cleaned form of that file, which is still infected
  kEmpty,             // nothing at all (killed as it was made, before it was marked to vanish)
};

struct LeftoverReport {
  LeftoverVerdict verdict = LeftoverVerdict::kGone;
  LeftoverRelation relation = LeftoverRelation::kSameBytes;
  std::u16string sibling;  // the name (without folder) of the file it is redundant beside
  std::string reason;      // UTF-8, for kRedundant and kUnreadable
};

// Examines the leftover at path against the files of its folder that have its size (the only
// ones read). A redundant one is removed when mayRemove, and only while no other program has it
// open (it may be another scan's, still being written).
LeftoverReport ExamineLeftover(PatternMatcher* matcher, const std::u16string& path, bool mayRemove);

// What the report says of the leftover, in plain words (UTF-8), such as "removed, left by an
// interrupted clean (the same as app.exe)" or "left by an interrupted clean"; empty for kGone.
std::string LeftoverText(const LeftoverReport& report);

// The dialog's way: examines the leftover, removing it when redundant; true when it stays to be
// checked as any program is (it is like nothing beside it, or cannot be read).
bool LeftoverStaysToCheck(PatternMatcher* matcher, const std::u16string& path);
