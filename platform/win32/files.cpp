// File access for the file check on Windows.
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/file_faults.h"
#include "platform/platform.h"

struct PlatformFile {
  HANDLE handle;
};

namespace {
std::atomic<ReplaceFault> gFault{ReplaceFault::kNone};

bool Fails(ReplaceFault step) { return gFault.load(std::memory_order_relaxed) == step; }

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

bool WriteAll(HANDLE handle, const uint8_t* data, size_t count) {
  size_t limit = Fails(ReplaceFault::kWriteHalf) ? count / 2 : count;
  size_t done = 0;
  while (done < limit) {
    DWORD chunk = static_cast<DWORD>(limit - done > (1u << 24) ? (1u << 24) : limit - done);
    DWORD written = 0;
    if (!WriteFile(handle, data + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return done == count;
}

// A new file beside the target, named with a leading dot so that no walk takes it up.
HANDLE CreateTemporary(const std::u16string& target, std::u16string* name) {
  if (Fails(ReplaceFault::kCreateTemp)) return INVALID_HANDLE_VALUE;
  size_t slash = target.find_last_of(u"\\/");
  std::u16string folder = slash == std::u16string::npos ? std::u16string() : target.substr(0, slash + 1);
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tail = ".quarrow-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++) + ".tmp";
    *name = folder + std::u16string(tail.begin(), tail.end());
    HANDLE handle = CreateFileW(Wide(*name), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return handle;
  }
  return INVALID_HANDLE_VALUE;
}
}  // namespace

void PlatformInjectReplaceFault(ReplaceFault fault) { gFault.store(fault); }

PlatformFile* PlatformOpenForReading(const std::u16string& path) {
  HANDLE handle = CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return new PlatformFile{handle};
}

bool PlatformFileSize(PlatformFile* file, int64_t* size) {
  LARGE_INTEGER value;
  if (file == nullptr || !GetFileSizeEx(file->handle, &value)) return false;
  *size = value.QuadPart;
  return true;
}

bool PlatformReadAll(PlatformFile* file, void* buffer, size_t count) {
  if (file == nullptr) return false;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    DWORD chunk = static_cast<DWORD>(count - done > (1u << 24) ? (1u << 24) : count - done);
    DWORD read = 0;
    if (!ReadFile(file->handle, out + done, chunk, &read, nullptr) || read == 0) return false;
    done += read;
  }
  return true;
}

void PlatformClose(PlatformFile* file) {
  if (file == nullptr) return;
  CloseHandle(file->handle);
  delete file;
}

bool PlatformCanOpenForWriting(const std::u16string& path) {
  // The read-only attribute is honoured here even where the system would let its owner write.
  DWORD attributes = GetFileAttributesW(Wide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) {
    return false;
  }
  // OPEN_EXISTING changes nothing; a running program's image refuses write access.
  HANDLE handle = CreateFileW(Wide(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

bool PlatformReplaceContents(const std::u16string& path, const void* data, size_t count) {
  DWORD attributes = GetFileAttributesW(Wide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  std::u16string temporary;
  HANDLE handle = CreateTemporary(path, &temporary);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool ok = WriteAll(handle, static_cast<const uint8_t*>(data), count);
  ok = ok && !Fails(ReplaceFault::kFlush) && FlushFileBuffers(handle);
  ok = CloseHandle(handle) && ok;
  // ReplaceFileW keeps the original's attributes, security and creation time.
  ok = ok && !Fails(ReplaceFault::kReplace) &&
       ReplaceFileW(Wide(path), Wide(temporary), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
  if (!ok) {
    DeleteFileW(Wide(temporary));
    return false;
  }
  // Some systems drop the hidden and system bits on replacement: put them back.
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  DWORD now = GetFileAttributesW(Wide(path));
  if (now != INVALID_FILE_ATTRIBUTES && (now & kept) != (attributes & kept)) {
    SetFileAttributesW(Wide(path), (now & ~kept) | (attributes & kept));
  }
  return true;
}
