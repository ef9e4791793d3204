// Writing beside a target on Windows: a named temporary file marked to be deleted when its handle
// closes, so that a kill before the commit leaves nothing; the mark is cleared only in the commit.
#include "platform/write_beside.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "platform/beside_names.h"
#include "platform/temp_name.h"
#include "platform/win32/long_path.h"
#include "platform/win32/newer_calls.h"

namespace {
std::atomic<unsigned> gCounter{0};

using beside_names::ForgetName;
using beside_names::GiveName;

bool Fault(const BesideFile* file, BesideStep step, DWORD error) {
  if (!BesideFaultSet(file->user, step)) return false;
  SetLastError(error);
  return true;
}

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
std::u16string Long(const std::u16string& path) { return LongForm(path); }
HANDLE Handle(const BesideFile* file) { return reinterpret_cast<HANDLE>(file->handle); }

std::u16string FolderOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The name a replacement moves the target's file aside to: ".old" for ".tmp".
std::u16string AsideName(const std::u16string& temporary) { return temporary.substr(0, temporary.size() - 4) + u".old"; }

bool Exists(const std::u16string& path) { return GetFileAttributesW(Wide(Long(path))) != INVALID_FILE_ATTRIBUTES; }

bool WriteAll(HANDLE handle, const uint8_t* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    const DWORD chunk = static_cast<DWORD>(count - done > (1u << 24) ? (1u << 24) : count - done);
    DWORD written = 0;
    if (!WriteFile(handle, data + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

// The new file keeps its name from here on: the mark is cleared and the handle closed, as the
// moves below need. From here to the move a kill leaves the temporary name.
bool Unmark(BesideFile* file) {
  if (file->handle == -1) return true;
  bool ok = !file->marked || SetDeleteOnCloseMark(Handle(file), false);
  if (ok) file->marked = false;
  const DWORD why = GetLastError();
  ok = CloseHandle(Handle(file)) && ok;
  file->handle = -1;
  if (!ok) {
    if (!file->marked) DeleteFileW(Wide(Long(file->name)));
    ForgetName(file);  // still marked: gone with its handle
    SetLastError(why);
  }
  return ok;
}

bool InfoOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) { return GetFileInformationByHandle(handle, info) != FALSE; }

// Cuts the file back to just after its last newline: a line a kill or a power cut left unfinished.
bool CutUnfinishedLine(HANDLE handle, int64_t* end) {
  char buffer[4096];
  int64_t at = *end;
  while (at > 0) {
    const int64_t from = at > static_cast<int64_t>(sizeof buffer) ? at - static_cast<int64_t>(sizeof buffer) : 0;
    LARGE_INTEGER position;
    position.QuadPart = from;
    DWORD got = 0;
    if (!SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) ||
        !ReadFile(handle, buffer, static_cast<DWORD>(at - from), &got, nullptr) || got != at - from) {
      return false;
    }
    for (DWORD i = got; i > 0; --i) {
      if (buffer[i - 1] != '\n') continue;
      const int64_t keep = from + i;
      if (keep == *end) return true;
      *end = keep;
      position.QuadPart = keep;
      return SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) && SetEndOfFile(handle) && FlushFileBuffers(handle);
    }
    at = from;
  }
  *end = 0;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  return SetFilePointerEx(handle, zero, nullptr, FILE_BEGIN) && SetEndOfFile(handle) && FlushFileBuffers(handle);
}
}  // namespace

bool BesideCreate(BesideFile* file, const std::u16string& target, BesideUser user, uint32_t) {
  *file = BesideFile();
  file->user = user;
  file->target = target;
  if (Fault(file, BesideStep::kCreate, ERROR_DISK_FULL)) return false;
  const std::u16string folder = FolderOf(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::u16string name =
        folder + Utf16(ShortTemporaryName(GetCurrentProcessId(), gCounter++, ".tmp"));
    // The name a replacement moves the target aside to must be free too.
    if (Exists(AsideName(name))) continue;
    HANDLE handle = CreateFileW(Wide(Long(name)), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return false;
    }
    if (!SetDeleteOnCloseMark(handle, true)) {
      const DWORD why = GetLastError();
      CloseHandle(handle);
      DeleteFileW(Wide(Long(name)));
      SetLastError(why);
      return false;
    }
    file->handle = reinterpret_cast<intptr_t>(handle);
    GiveName(file, name);
    file->marked = true;
    return true;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return false;
}

// Here the steps go by the target's path whatever form is asked for: the rewrite asks its folder
// by identity before and after the replacement instead (platform/win32/files.cpp).
bool BesideCreateIn(BesideFile* file, intptr_t folder, const std::u16string& target, BesideUser user, uint32_t mode) {
  const bool made = BesideCreate(file, target, user, mode);
  file->folder = folder;
  return made;
}

bool BesideWrite(BesideFile* file, const void* data, size_t count) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (file->handle == -1) return false;
  if (BesideFaultSet(file->user, BesideStep::kWrite)) {
    WriteAll(Handle(file), bytes, count / 2);
    SetLastError(ERROR_DISK_FULL);
    return false;
  }
  return WriteAll(Handle(file), bytes, count);
}

bool BesideFlush(BesideFile* file) {
  if (Fault(file, BesideStep::kFlush, ERROR_WRITE_FAULT)) return false;
  return file->handle != -1 && FlushFileBuffers(Handle(file));
}

// ReplaceFileW keeps the target's attributes, security and creation time. What it takes out of
// the way is kept under the aside name and checked: if the check fails (a program saved its new
// build over the target an instant before), it is put back, and the other program's file stays.
int BesideCommitExchange(BesideFile* file, const BesideCheck& check) {
  if (Fault(file, BesideStep::kCommit, ERROR_ACCESS_DENIED) || file->name.empty() || !Unmark(file)) return kBesideCommitFailed;
  const std::u16string aside = AsideName(file->name);
  const bool replaced = ReplaceFileW(Wide(Long(file->target)), Wide(Long(file->name)), Wide(Long(aside)),
                                     REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != FALSE;
  // Half done is the one failure that has moved the target aside: the new file did not follow.
  if (!replaced && GetLastError() != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) return kBesideCommitFailed;
  const bool holds = check.holds(aside, check.context);
  if (replaced && holds) {
    DeleteFileW(Wide(Long(aside)));
    ForgetName(file);
    return kBesideCommitted;
  }
  // Back to its name. Where another program's file has taken the name since, what is aside goes
  // only if it passed the check; anything else stays under the aside name.
  const DWORD how = replaced ? MOVEFILE_REPLACE_EXISTING : 0;
  if (!MoveFileExW(Wide(Long(aside)), Wide(Long(file->target)), how) && holds) DeleteFileW(Wide(Long(aside)));
  if (replaced) ForgetName(file);  // the new file was at the target's name, and is gone under the one put back
  return kBesideCheckFailed;
}

bool BesideCommitReplace(BesideFile* file) {
  if (Fault(file, BesideStep::kCommit, ERROR_ACCESS_DENIED) || file->name.empty() || !Unmark(file)) return false;
  if (!MoveFileExW(Wide(Long(file->name)), Wide(Long(file->target)), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return false;
  }
  ForgetName(file);
  return true;
}

int BesideCommitNoReplace(BesideFile* file) {
  if (Fault(file, BesideStep::kCommit, ERROR_ACCESS_DENIED) || file->name.empty() || !Unmark(file)) return kNewFileFailed;
  // Without MOVEFILE_REPLACE_EXISTING the move refuses a name that is taken, in any case.
  if (MoveFileExW(Wide(Long(file->name)), Wide(Long(file->target)), MOVEFILE_WRITE_THROUGH)) {
    ForgetName(file);
    return kNewFileWritten;
  }
  const DWORD why = GetLastError();
  return why == ERROR_ALREADY_EXISTS || why == ERROR_FILE_EXISTS ? kNewFileNameTaken : kNewFileFailed;
}

void BesideRollBack(BesideFile* file) {
  const DWORD saved = GetLastError();  // the caller still reports the step that failed
  const bool fails = BesideFaultSet(file->user, BesideStep::kRollBack);
  if (file->handle != -1) {
    // A roll back that fails is made to leave the name, as a kill inside the commit would.
    if (fails && file->marked) file->marked = !SetDeleteOnCloseMark(Handle(file), false);
    CloseHandle(Handle(file));  // still marked: it vanishes
    file->handle = -1;
  }
  if (!file->marked && !file->name.empty() && !fails) DeleteFileW(Wide(Long(file->name)));
  ForgetName(file);
  file->marked = false;
  SetLastError(saved);
}

// An append mode of the module rather than a whole new manifest put in its place: the manifest
// grows by one line per backup, so writing it whole would cost the square of its length over a
// scan, and two scanners sharing the folder would still need a lock not to drop each other's
// lines. Both may open the file; the lock over all of it is held from the open to the close.
bool BesideAppend(const std::u16string& path, const std::string& text, BesideUser user) {
  BesideFile file;
  file.user = user;
  file.target = path;
  if (Fault(&file, BesideStep::kCreate, ERROR_ACCESS_DENIED)) return false;
  HANDLE handle = CreateFileW(Wide(Long(path)), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  file.handle = reinterpret_cast<intptr_t>(handle);
  OVERLAPPED whole{};
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != FALSE;
  const bool locked = ok;
  ok = ok && InfoOf(handle, &info) && (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  int64_t end = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  if (!ok) {
    const DWORD why = GetLastError();
    if (locked) UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(handle);
    SetLastError(why == ERROR_SUCCESS ? ERROR_INVALID_PARAMETER : why);
    return false;
  }
  ok = CutUnfinishedLine(handle, &end);
  LARGE_INTEGER position;
  position.QuadPart = end;
  ok = ok && SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) &&
       BesideWrite(&file, text.data(), text.size()) && BesideFlush(&file);
  BY_HANDLE_FILE_INFORMATION after;
  ok = ok && !Fault(&file, BesideStep::kCommit, ERROR_WRITE_FAULT) && InfoOf(handle, &after) &&
       ((static_cast<uint64_t>(after.nFileSizeHigh) << 32) | after.nFileSizeLow) == static_cast<uint64_t>(end) + text.size();
  if (!ok) {
    // A half line would spoil the lines after it: the file goes back to what it held. The lock
    // keeps any other appender out meanwhile, so nobody's line is cut with it.
    const DWORD why = GetLastError();
    if (!BesideFaultSet(user, BesideStep::kRollBack) && SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) &&
        SetEndOfFile(handle)) {
      FlushFileBuffers(handle);
    }
    SetLastError(why);
  }
  UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole);
  CloseHandle(handle);
  return ok;
}

bool BesideNameInUse(const std::u16string& path) { return beside_names::InUse(path); }
