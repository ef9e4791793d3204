// Windows calls newer than XP, looked up at run time; where Windows lacks them, the older calls
// that XP has give the same answers.
#include "platform/win32/newer_calls.h"

#include <atomic>

namespace {
std::atomic<bool> gForceFallbacks{false};

// Through void(*)() so the compiler accepts the change of signature.
template <typename Proc>
Proc LookUp(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  FARPROC found = handle == nullptr ? nullptr : GetProcAddress(handle, name);
  return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(found));
}

// A call that XP lacks: absent, too, while the test hook forces the fallbacks.
template <typename Proc>
Proc LookUpNewer(const char* name) {
  if (gForceFallbacks.load(std::memory_order_relaxed)) return nullptr;
  return LookUp<Proc>(L"kernel32.dll", name);
}

// ntdll's own records, as its calls take them; XP has every one of these.
using NtStatus = LONG;
struct IoStatusBlock {
  union {
    NtStatus status;
    void* pointer;
  };
  ULONG_PTR information;
};
struct FileDispositionInformation {
  BOOLEAN deleteFile;
};
struct CountedText {  // UNICODE_STRING: lengths in bytes
  USHORT length;
  USHORT maximumLength;
  wchar_t* buffer;
};
constexpr int kFileDispositionInformation = 13;

using SetFileInformationByHandleProc = BOOL(WINAPI*)(HANDLE, int, void*, DWORD);
using NtSetInformationFileProc = NtStatus(NTAPI*)(HANDLE, IoStatusBlock*, void*, ULONG, int);
using CompareStringOrdinalProc = int(WINAPI*)(const wchar_t*, int, const wchar_t*, int, BOOL);
using RtlCompareUnicodeStringProc = LONG(NTAPI*)(const CountedText*, const CountedText*, BOOLEAN);
using GetTickCount64Proc = ULONGLONG(WINAPI*)();
using RtlNtStatusToDosErrorProc = ULONG(NTAPI*)(NtStatus);

constexpr int kFileDispositionInfo = 4;  // FILE_INFO_BY_HANDLE_CLASS
constexpr int kFindExInfoBasic = 1;      // FINDEX_INFO_LEVELS
constexpr DWORD kFindFirstExLargeFetch = 2;

// FindExInfoBasic and FIND_FIRST_EX_LARGE_FETCH exist from Windows 7 (6.1) on; XP and Vista
// refuse them with ERROR_INVALID_PARAMETER. Told once by the version (Windows 8.1 and later say
// 6.2 to a program whose manifest does not name them, which counts alike); a system that refuses
// them all the same, where the older form then works, is not asked again.
std::atomic<bool> gBasicFindRefused{false};

bool SystemHasBasicFind() {
  static const bool has = [] {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(&version)) return false;
    return version.dwMajorVersion > 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion >= 1);
  }();
  return has && !gBasicFindRefused.load(std::memory_order_relaxed);
}
}  // namespace

void PlatformForceXpFallbacks(bool force) { gForceFallbacks.store(force); }

// SetFileInformationByHandle exists from Vista on.
bool SetDeleteOnCloseMark(HANDLE handle, bool remove) {
  if (auto set = LookUpNewer<SetFileInformationByHandleProc>("SetFileInformationByHandle")) {
    FileDispositionInformation disposition{remove ? BOOLEAN(TRUE) : BOOLEAN(FALSE)};
    return set(handle, kFileDispositionInfo, &disposition, sizeof disposition) != FALSE;
  }
  auto setInformation = LookUp<NtSetInformationFileProc>(L"ntdll.dll", "NtSetInformationFile");
  if (setInformation == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return false;
  }
  FileDispositionInformation disposition{remove ? BOOLEAN(TRUE) : BOOLEAN(FALSE)};
  IoStatusBlock status{};
  NtStatus result = setInformation(handle, &status, &disposition, sizeof disposition, kFileDispositionInformation);
  if (result < 0) {
    auto toError = LookUp<RtlNtStatusToDosErrorProc>(L"ntdll.dll", "RtlNtStatusToDosError");
    SetLastError(toError != nullptr ? toError(result) : ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

// CompareStringOrdinal exists from Vista on. ntdll's comparison upper-cases with the same table;
// it counts in bytes in 16 bits, so long texts go in pieces.
bool EqualOrdinalIgnoringCase(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength) {
  if (aLength != bLength) return false;
  if (aLength <= 0x7fffffff) {
    if (auto compare = LookUpNewer<CompareStringOrdinalProc>("CompareStringOrdinal")) {
      return compare(a, static_cast<int>(aLength), b, static_cast<int>(bLength), TRUE) == CSTR_EQUAL;
    }
  }
  auto compare = LookUp<RtlCompareUnicodeStringProc>(L"ntdll.dll", "RtlCompareUnicodeString");
  if (compare == nullptr) return false;  // treated as different: nothing is ever taken for another
  constexpr size_t kPiece = 0x7fff;
  for (size_t done = 0; done < aLength; done += kPiece) {
    size_t count = aLength - done < kPiece ? aLength - done : kPiece;
    USHORT bytes = static_cast<USHORT>(count * sizeof(wchar_t));
    CountedText left{bytes, bytes, const_cast<wchar_t*>(a + done)};
    CountedText right{bytes, bytes, const_cast<wchar_t*>(b + done)};
    if (compare(&left, &right, TRUE) != 0) return false;
  }
  return true;
}

uint64_t ExtendTickCount(uint64_t* state, uint32_t now) {
  uint32_t last = static_cast<uint32_t>(*state);
  uint64_t wraps = *state >> 32;
  if (now < last) {
    if (last - now < 0x80000000u) return *state;  // an older reading: keep the count monotone
    ++wraps;
  }
  *state = (wraps << 32) | now;
  return *state;
}

// GetTickCount64 exists from Vista on. The fallback counts the wraps of GetTickCount, which it
// sees as long as it is asked at least once every 24 days.
uint64_t TickCount64() {
  if (auto ticks = LookUpNewer<GetTickCount64Proc>("GetTickCount64")) return ticks();
  static std::atomic<uint64_t> shared{0};
  uint64_t seen = shared.load();
  for (;;) {
    uint64_t next = seen;
    uint64_t result = ExtendTickCount(&next, GetTickCount());
    if (next == seen || shared.compare_exchange_weak(seen, next)) return result;
  }
}

HANDLE FindFirstEntry(const wchar_t* pattern, WIN32_FIND_DATAW* data) {
  if (!gForceFallbacks.load(std::memory_order_relaxed) && SystemHasBasicFind()) {
    HANDLE find = FindFirstFileExW(pattern, static_cast<FINDEX_INFO_LEVELS>(kFindExInfoBasic), data, FindExSearchNameMatch,
                                   nullptr, kFindFirstExLargeFetch);
    if (find != INVALID_HANDLE_VALUE || GetLastError() != ERROR_INVALID_PARAMETER) return find;
    find = FindFirstFileExW(pattern, FindExInfoStandard, data, FindExSearchNameMatch, nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) gBasicFindRefused.store(true, std::memory_order_relaxed);
    return find;
  }
  return FindFirstFileExW(pattern, FindExInfoStandard, data, FindExSearchNameMatch, nullptr, 0);
}
