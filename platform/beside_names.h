// The temporary names this process has in use at this moment, so that its own scan never takes
// a file it is still writing, or has just swapped out, for a leftover of an interrupted clean.
// Used by both systems' write-beside modules.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/write_beside.h"

namespace beside_names {

inline std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}
// A few at a time: one per checking thread at most.
inline std::vector<std::u16string>& Names() {
  static std::vector<std::u16string> names;
  return names;
}

inline std::u16string LastPart(const std::u16string& path) {
  const size_t cut = path.find_last_of(u"\\/");
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

inline void Add(const std::u16string& path) {
  std::lock_guard<std::mutex> hold(Lock());
  Names().push_back(LastPart(path));
}

inline void Remove(const std::u16string& path) {
  if (path.empty()) return;
  std::lock_guard<std::mutex> hold(Lock());
  std::vector<std::u16string>& names = Names();
  auto at = std::find(names.begin(), names.end(), LastPart(path));
  if (at != names.end()) names.erase(at);
}

// The digits hold the process and a serial of its own, so the last part alone tells.
inline bool InUse(const std::u16string& path) {
  std::lock_guard<std::mutex> hold(Lock());
  const std::vector<std::u16string>& names = Names();
  return std::find(names.begin(), names.end(), LastPart(path)) != names.end();
}

// A file being written beside its target takes its name, or gives it up, only through these.
inline void GiveName(BesideFile* file, const std::u16string& name) {
  file->name = name;
  Add(name);
}

inline void ForgetName(BesideFile* file) {
  Remove(file->name);
  file->name.clear();
}

}  // namespace beside_names
