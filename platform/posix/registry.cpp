// The registry on POSIX: a stand-in that the caller fills; nothing is in it by default.
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/registry.h"

namespace {

constexpr long kErrorFileNotFound = 2;  // ERROR_FILE_NOT_FOUND
constexpr long kErrorInvalidParameter = 87;
constexpr long kErrorMoreData = 234;  // ERROR_MORE_DATA

// Key and value names compare without regard to the case of A-Z, as the registry's do.
std::u16string Folded(const std::u16string& text) {
  // Only A-Z are folded, so "Run" and "RUN" meet, but non-ASCII letters such as "é" and "É" stay
  // distinct.
  std::u16string folded = text;
  for (char16_t& c : folded) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return folded;
}

using Values = std::map<std::u16string, std::string>;
std::mutex g_registryLock;
// Each key, by folded path, maps folded value names to their raw bytes; every access holds
// g_registryLock.
std::map<std::u16string, Values> g_keys;

}  // namespace

struct PlatformRegKey {
  // Only the path is held, so a key cleared while open is found missing at the next query.
  std::u16string path;  // folded
};

void PosixRegistrySetValue(const std::u16string& subKey, const std::u16string& name, const std::string& data) {
  std::lock_guard<std::mutex> hold(g_registryLock);
  // The key is created by its first value; setting the same name again overwrites.
  g_keys[Folded(subKey)][Folded(name)] = data;
}

void PosixRegistryClear() {
  std::lock_guard<std::mutex> hold(g_registryLock);
  g_keys.clear();
}

PlatformRegKey* PlatformRegOpenMachineKey(const std::u16string& subKey) {
  std::u16string path = Folded(subKey);
  std::lock_guard<std::mutex> hold(g_registryLock);
  if (g_keys.find(path) == g_keys.end()) return nullptr;
  return new PlatformRegKey{path};
}

// The view is ignored: one store serves every view.
PlatformRegKey* PlatformRegOpenMachineKeyInView(const std::u16string& subKey, int) {
  return PlatformRegOpenMachineKey(subKey);
}

long PlatformRegQueryValue(PlatformRegKey* key, const std::u16string& name, void* data, uint32_t* size) {
  // size carries the buffer's capacity in and the value's length out; null data with size 0 asks
  // only for the length.
  if (key == nullptr || size == nullptr || (data == nullptr && *size != 0)) return kErrorInvalidParameter;
  std::lock_guard<std::mutex> hold(g_registryLock);
  auto keyIt = g_keys.find(key->path);
  if (keyIt == g_keys.end()) return kErrorFileNotFound;  // cleared while open
  auto valueIt = keyIt->second.find(Folded(name));
  if (valueIt == keyIt->second.end()) return kErrorFileNotFound;
  const std::string& stored = valueIt->second;
  // Example: a 10-byte value with *size 4 sets *size to 10 and copies nothing, so the caller can
  // retry with 10 bytes.
  if (stored.size() > *size) {
    *size = static_cast<uint32_t>(stored.size());
    return kErrorMoreData;
  }
  if (!stored.empty()) std::memcpy(data, stored.data(), stored.size());
  *size = static_cast<uint32_t>(stored.size());
  return kRegSuccess;
}

// Frees only the handle; the key and its values stay in g_keys.
void PlatformRegClose(PlatformRegKey* key) { delete key; }
