// File access for the file check on Windows: the file read is held so that nobody writes it while
// it is checked, and only that file, unchanged since, is replaced.
#include <windows.h>

#include <atomic>
#include <cwchar>
#include <string>

#include "platform/errors.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/read_whole.h"
#include "platform/win32/long_path.h"
#include "platform/win32/newer_calls.h"
#include "platform/win32/wine.h"
#include "platform/write_beside.h"

struct PlatformFile {
  HANDLE handle;                       // INVALID_HANDLE_VALUE once let go for the replacement
  BY_HANDLE_FILE_INFORMATION opened;   // as it was when opened; volume, index and links from KnowIdentity on
  bool identityKnown;
  // The folder the file must still be found in: the one the walk listed it in, or the one its
  // path led to when its identity was first asked.
  bool folderKnown;
  PlatformFolderId folder;
};

// The identity of the folder path names, a link in its place not followed (platform/win32/walk.cpp).
bool Win32FolderIdNoFollow(const std::u16string& path, PlatformFolderId* id);

namespace {
const char kMovedText[] = "moved while it was checked";
std::atomic<void (*)(void*)> gBeforeReplace{nullptr};
std::atomic<void*> gBeforeReplaceContext{nullptr};

bool Refuse(std::string* whyNot, const std::string& text) {
  if (whyNot != nullptr) *whyNot = text;
  return false;
}

// A step's failure in plain words, with the system's own.
std::string Failed(const char* what) { return std::string(what) + " (" + PlatformLastErrorText() + ")"; }

std::string LinksText(DWORD links) { return "has " + std::to_string(static_cast<unsigned long>(links)) + " hard links"; }

void RunBeforeReplace() {
  if (void (*action)(void*) = gBeforeReplace.exchange(nullptr)) action(gBeforeReplaceContext.load());
}

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// ntdll's FILE_NETWORK_OPEN_INFORMATION and the call that gives it; XP has both.
struct NetworkOpenInformation {
  LARGE_INTEGER creationTime, lastAccessTime, lastWriteTime, changeTime;
  LARGE_INTEGER allocationSize, endOfFile;
  ULONG fileAttributes;
};
struct IoStatusBlock {
  union {
    LONG status;
    void* pointer;
  };
  ULONG_PTR information;
};
constexpr int kFileNetworkOpenInformation = 34;
using NtQueryInformationFileProc = LONG(NTAPI*)(HANDLE, IoStatusBlock*, void*, ULONG, int);

FILETIME AsFiletime(const LARGE_INTEGER& value) {
  return FILETIME{static_cast<DWORD>(value.LowPart), static_cast<DWORD>(value.HighPart)};
}

// The kind, size and times of an open file in one question to the system, where
// GetFileInformationByHandle asks two (the file's and its volume's). False where it cannot answer.
bool OpenFileFacts(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  static const NtQueryInformationFileProc query = reinterpret_cast<NtQueryInformationFileProc>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
  if (query == nullptr) return false;
  NetworkOpenInformation facts{};
  IoStatusBlock status{};
  if (query(handle, &status, &facts, sizeof facts, kFileNetworkOpenInformation) < 0) return false;
  *info = BY_HANDLE_FILE_INFORMATION{};
  info->dwFileAttributes = facts.fileAttributes;
  info->ftCreationTime = AsFiletime(facts.creationTime);
  info->ftLastAccessTime = AsFiletime(facts.lastAccessTime);
  info->ftLastWriteTime = AsFiletime(facts.lastWriteTime);
  info->nFileSizeHigh = static_cast<DWORD>(facts.endOfFile.HighPart);
  info->nFileSizeLow = facts.endOfFile.LowPart;
  return true;
}

bool SameSizeAndWriteTime(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
         a.ftLastWriteTime.dwLowDateTime == b.ftLastWriteTime.dwLowDateTime &&
         a.ftLastWriteTime.dwHighDateTime == b.ftLastWriteTime.dwHighDateTime;
}

// The volume and index of the file read, asked of the held handle only once the file is to be
// rewritten: a clean file never needs them. The handle is that very file, and it has kept every
// writer out since the open, so its size and last write still stand as they were then.
bool KnowIdentity(PlatformFile* file) {
  if (file->identityKnown) return true;
  BY_HANDLE_FILE_INFORMATION now;
  if (file->handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file->handle, &now) ||
      !SameSizeAndWriteTime(file->opened, now)) {
    return false;
  }
  file->opened.dwVolumeSerialNumber = now.dwVolumeSerialNumber;
  file->opened.nFileIndexHigh = now.nFileIndexHigh;
  file->opened.nFileIndexLow = now.nFileIndexLow;
  file->opened.nNumberOfLinks = now.nNumberOfLinks;
  file->identityKnown = true;
  return true;
}

bool SameContentState(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return SameFile(a, b) && SameSizeAndWriteTime(a, b);
}

// Whether path's folder, as the system resolves it now (a link in its place not followed), is the
// folder the file must be found in. Asked only of a file that is to be rewritten, so that a clean
// file costs one open as before, and last right before the replacement.
bool FolderStands(PlatformFile* file, const std::u16string& path) {
  const size_t slash = path.find_last_of(u"\\/");
  if (slash == std::u16string::npos) return false;
  PlatformFolderId now;
  if (!Win32FolderIdNoFollow(path.substr(0, slash + 1), &now)) return false;
  if (!file->folderKnown) {
    file->folder = now;
    file->folderKnown = true;
  }
  return now.volume == file->folder.volume && now.index == file->folder.index;
}

// What the path names now, asked without opening its data (so no share mode stands in the way).
bool InfoByName(const std::u16string& path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE handle = CreateFileW(Wide(LongForm(path)), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileInformationByHandle(handle, info) != FALSE;
  CloseHandle(handle);
  return ok && (info->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// The folder lists exactly one entry by this name, spelt exactly so. A folder of a case-sensitive
// file system (under Wine) may hold UPPER.EXE and upper.exe; replacing one by name could then
// hit or drop the other, and a name that the listing gave in another form may lead elsewhere.
bool NameIsUnambiguous(const std::u16string& path) {
  size_t slash = path.find_last_of(u"\\/");
  if (slash == std::u16string::npos) return false;
  const std::u16string name = path.substr(slash + 1);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(Wide(LongForm(path.substr(0, slash + 1) + u"*")), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  int alike = 0;
  bool exact = false;
  do {
    const wchar_t* listed = data.cFileName;
    if (EqualOrdinalIgnoringCase(listed, wcslen(listed), Wide(name), name.size())) ++alike;
    exact = exact || name == reinterpret_cast<const char16_t*>(listed);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return alike == 1 && exact;
}

// A file that someone holds open without letting it be deleted cannot be replaced; Wine's
// ReplaceFileW would then leave a file of its own behind, so it is not even tried.
bool NobodyElseStopsDeletion(const std::u16string& path) {
  HANDLE handle = CreateFileW(Wide(LongForm(path)), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

// The commit's check of the file the replacement moved aside: the very file that was read, as it
// was read. Anything else (a program saved its new build over it an instant before) is put back.
// The folder is not asked again here: what was moved aside is the file read, so the replacement
// was made in its own folder; putting it back by its path, in a folder that may have moved since,
// could only go wrong.
bool AsideIsTheFileRead(const std::u16string& aside, void* context) {
  BY_HANDLE_FILE_INFORMATION info;
  return InfoByName(aside, &info) && SameContentState(static_cast<PlatformFile*>(context)->opened, info);
}

// A link made to the file since the last check would be split by the replacement.
bool HasOneName(const std::u16string& path) {
  BY_HANDLE_FILE_INFORMATION info;
  return InfoByName(path, &info) && info.nNumberOfLinks == 1;
}

// ReplaceFileW is to carry the attributes and the creation time over; some systems drop the
// hidden and system bits, or the creation time: they are put back from the file as it was read.
void KeepAttributesAndCreationTime(PlatformFile* original, const std::u16string& path, DWORD attributes) {
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  DWORD now = GetFileAttributesW(Wide(LongForm(path)));
  if (now != INVALID_FILE_ATTRIBUTES && (now & kept) != (attributes & kept)) {
    SetFileAttributesW(Wide(LongForm(path)), (now & ~kept) | (attributes & kept));
  }
  BY_HANDLE_FILE_INFORMATION info;
  const FILETIME& created = original->opened.ftCreationTime;
  if (!InfoByName(path, &info) || (info.ftCreationTime.dwLowDateTime == created.dwLowDateTime &&
                                   info.ftCreationTime.dwHighDateTime == created.dwHighDateTime)) {
    return;
  }
  HANDLE handle = CreateFileW(Wide(LongForm(path)), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  SetFileTime(handle, &created, nullptr, nullptr);
  CloseHandle(handle);
}
}  // namespace

void PlatformInjectBeforeReplace(void (*action)(void* context), void* context) {
  gBeforeReplace.store(action);
  gBeforeReplaceContext.store(context);
}

PlatformFile* PlatformOpenForReading(const std::u16string& path, const PlatformFolderId* folderFound) {
  // Others may go on reading, and may rename or delete it (the replacement needs that too), but
  // nobody writes it while it is held: a write could otherwise be undone by the replacement.
  // A link or junction is not followed, as on POSIX.
  HANDLE handle = CreateFileW(Wide(LongForm(path)), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    NoteNameWineCannotOpen(path);
    return nullptr;
  }
  // One query gives the kind, the size and the times: a clean file costs nothing more than it,
  // the reads and the close. The held handle keeps writers out, so the size stays as it is here.
  BY_HANDLE_FILE_INFORMATION info;
  bool identityKnown = false;
  if (!OpenFileFacts(handle, &info)) {
    identityKnown = GetFileInformationByHandle(handle, &info) != FALSE;
    if (!identityKnown) {
      CloseHandle(handle);
      return nullptr;
    }
  }
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(handle);
    return nullptr;
  }
  PlatformFile* file = new PlatformFile{handle, info, identityKnown, folderFound != nullptr, PlatformFolderId{}};
  if (folderFound != nullptr) file->folder = *folderFound;
  return file;
}

bool PlatformLastOpenRefusedName() { return GetLastError() == ERROR_INVALID_NAME; }

// The folder is not asked at the open (one open a clean file, see FolderStands): a file read from
// a folder that moved is refused before its rewrite instead.
bool PlatformLastOpenFoundFolderMoved() { return false; }

bool PlatformFileUnchanged(PlatformFile* file, const std::u16string& path) {
  if (file == nullptr || !KnowIdentity(file)) return false;
  BY_HANDLE_FILE_INFORMATION now;
  if (file->handle != INVALID_HANDLE_VALUE &&
      (!GetFileInformationByHandle(file->handle, &now) || !SameContentState(file->opened, now))) {
    return false;
  }
  // The name must still lead to this very file, as it was, not to one put in its place.
  return InfoByName(path, &now) && SameContentState(file->opened, now);
}

bool PlatformFileSize(PlatformFile* file, int64_t* size) {
  if (file == nullptr) return false;
  *size = static_cast<int64_t>((static_cast<uint64_t>(file->opened.nFileSizeHigh) << 32) | file->opened.nFileSizeLow);
  return true;
}

bool PlatformReadAll(PlatformFile* file, void* buffer, size_t count) {
  if (file == nullptr) return false;
  return ReadWhole(buffer, count, [file](uint8_t* out, size_t, size_t wanted) -> int64_t {
    const DWORD chunk = static_cast<DWORD>(wanted > (1u << 24) ? (1u << 24) : wanted);
    DWORD read = 0;
    return ReadFile(file->handle, out, chunk, &read, nullptr) ? static_cast<int64_t>(read) : -1;
  });
}

// PlatformReadAll reads on from the handle's position: it is put back at the start.
size_t PlatformReadHead(PlatformFile* file, void* buffer, size_t count) {
  if (file == nullptr || count > 0xFFFFFFFFu) return 0;
  DWORD read = 0;
  if (!ReadFile(file->handle, buffer, static_cast<DWORD>(count), &read, nullptr)) read = 0;
  LARGE_INTEGER start = {};
  if (!SetFilePointerEx(file->handle, start, nullptr, FILE_BEGIN)) return 0;
  return read;
}

void PlatformClose(PlatformFile* file) {
  if (file == nullptr) return;
  if (file->handle != INVALID_HANDLE_VALUE) CloseHandle(file->handle);
  delete file;
}

bool PlatformCanOpenForWriting(const std::u16string& path) {
  // The read-only attribute is honoured here even where the system would let its owner write.
  DWORD attributes = GetFileAttributesW(Wide(LongForm(path)));
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) {
    return false;
  }
  // OPEN_EXISTING changes nothing; a running program's image refuses write access.
  HANDLE handle = CreateFileW(Wide(LongForm(path)), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

bool PlatformMayReplace(PlatformFile* original, const std::u16string& path, std::string* whyNot) {
  if (original == nullptr) return Refuse(whyNot, "not open");
  if (!KnowIdentity(original)) return Refuse(whyNot, Failed("cannot be examined"));
  if (!FolderStands(original, path)) return Refuse(whyNot, kMovedText);
  // The held handle, while there is one; the name otherwise (the handle is let go before a second try).
  BY_HANDLE_FILE_INFORMATION now;
  bool known = original->handle != INVALID_HANDLE_VALUE ? GetFileInformationByHandle(original->handle, &now) != FALSE
                                                        : InfoByName(path, &now);
  if (!known) return Refuse(whyNot, Failed("cannot be examined"));
  if (now.nNumberOfLinks > 1) return Refuse(whyNot, LinksText(now.nNumberOfLinks));
  DWORD attributes = GetFileAttributesW(Wide(LongForm(path)));
  if (attributes == INVALID_FILE_ATTRIBUTES) return Refuse(whyNot, Failed("cannot be examined"));
  if (attributes & FILE_ATTRIBUTE_READONLY) return Refuse(whyNot, "read-only");
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Refuse(whyNot, "is a folder");
  return WineKeepsName(path, whyNot) && WineRightsMayBeKept(path, whyNot);
}

bool PlatformReplaceContents(PlatformFile* original, const std::u16string& path, const void* data, size_t count,
                             std::string* whyNot) {
  std::string ignored;
  if (whyNot == nullptr) whyNot = &ignored;
  whyNot->clear();
  if (!PlatformMayReplace(original, path, whyNot)) return false;
  const DWORD attributes = GetFileAttributesW(Wide(LongForm(path)));
  if (path.find_first_of(u"*?") != std::u16string::npos) return Refuse(whyNot, "its name holds a wildcard");
  if (!NameIsUnambiguous(path)) return Refuse(whyNot, "its folder holds another name that differs only in case");
  BesideFile copy;
  if (!BesideCreate(&copy, path, BesideUser::kRewrite, 0)) return Refuse(whyNot, Failed("no temporary file can be made beside it"));
  bool ok = BesideWrite(&copy, data, count) || Refuse(whyNot, Failed("the cleaned copy cannot be written"));
  ok = ok && (BesideFlush(&copy) || Refuse(whyNot, Failed("the cleaned copy cannot be flushed to disk")));
  // Under Wine, the whole copy is held up against the Unix file it would replace.
  ok = ok && WineCopyKeepsRights(path, copy.name, reinterpret_cast<HANDLE>(copy.handle), whyNot);
  // Right before the replacement: the file is still the one read (the held handle keeps writers
  // out; a test for writing would be refused by it too, so only the read-only mark is asked).
  ok = ok && (FolderStands(original, path) || Refuse(whyNot, kMovedText));
  ok = ok && (PlatformFileUnchanged(original, path) || Refuse(whyNot, "changed while it was checked"));
  ok = ok && PlatformMayReplace(original, path, whyNot);
  if (ok) RunBeforeReplace();
  // Every check that can be made while the copy is still marked to vanish: from the commit on,
  // a kill leaves its name.
  ok = ok && (FolderStands(original, path) || Refuse(whyNot, kMovedText)) &&
       (NobodyElseStopsDeletion(path) || Refuse(whyNot, "in use by another program")) &&
       (HasOneName(path) || Refuse(whyNot, "has more than one name"));
  const BesideCheck check{AsideIsTheFileRead, original};
  int committed = ok ? BesideCommitExchange(&copy, check) : kBesideCommitFailed;
  // Where the replacement is refused while the file is held, the held file is let go and its
  // name asked once more right before a second try; no writer can come in between elsewhere.
  if (ok && committed == kBesideCommitFailed && !copy.name.empty()) {
    CloseHandle(original->handle);
    original->handle = INVALID_HANDLE_VALUE;
    ok = (FolderStands(original, path) || Refuse(whyNot, kMovedText)) &&
         (NobodyElseStopsDeletion(path) || Refuse(whyNot, "in use by another program")) &&
         (PlatformCanOpenForWriting(path) || Refuse(whyNot, Failed("cannot be opened for writing"))) &&
         (PlatformFileUnchanged(original, path) || Refuse(whyNot, "changed while it was checked")) &&
         PlatformMayReplace(original, path, whyNot);
    if (ok) committed = BesideCommitExchange(&copy, check);
  }
  if (ok && committed != kBesideCommitted) {
    ok = committed == kBesideCheckFailed ? Refuse(whyNot, "changed while it was checked")
                                         : Refuse(whyNot, Failed("the cleaned copy cannot take its place"));
  }
  if (!ok) {
    BesideRollBack(&copy);
    return false;
  }
  KeepAttributesAndCreationTime(original, path, attributes);
  return true;
}

bool PlatformRemoveIfUnused(PlatformFile* file, const std::u16string& path, std::string* whyNot) {
  if (!PlatformFileUnchanged(file, path)) return Refuse(whyNot, "changed while it was examined");
  // Deletion is asked through a handle of its own that lets only readers share the file: a
  // program writing it, or one about to move it, holds a handle that refuses this one.
  HANDLE handle = CreateFileW(Wide(LongForm(path)), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return Refuse(whyNot, GetLastError() == ERROR_SHARING_VIOLATION ? std::string("in use by another program")
                                                                    : Failed("cannot be removed"));
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = (GetFileInformationByHandle(handle, &info) && SameContentState(file->opened, info)) ||
            Refuse(whyNot, "changed while it was examined");
  ok = ok && (SetDeleteOnCloseMark(handle, true) || Refuse(whyNot, Failed("cannot be removed")));
  CloseHandle(handle);
  return ok;
}

bool PlatformRenameReplacing(const std::u16string& from, const std::u16string& to) {
  return MoveFileExW(Wide(from), Wide(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

bool PlatformDeleteFile(const std::u16string& path) { return DeleteFileW(Wide(path)) != FALSE; }
