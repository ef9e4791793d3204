// The zip reader: the end record found from the image's end, the central directory walked from
// where the end record puts it, each local header compared with its central one. Offsets that
// a zip appended to a program leaves counting from the zip's own start are told from adjusted
// ones by where the central directory really lies (its end is the end record's start).
#include "archive/zip_reader.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;
constexpr size_t kEndLength = 22;
constexpr size_t kCentralLength = 46;
constexpr size_t kLocalLength = 30;
constexpr size_t kZip64LocatorLength = 20;
constexpr size_t kZip64EndLength = 56;
constexpr size_t kMostCommentLength = 0xFFFF;

bool Fail(std::string* why, const char* text) {
  if (why != nullptr) *why = text;
  return false;
}

// The end record nearest the image's end whose comment reaches exactly to the end; failing
// that, the nearest at all (bytes after an archive are kept as they are). Searched forward with
// memchr over the last 64 KiB: every program read is searched so, and a byte-by-byte loop
// backwards would cost a scan of the PE corpus a good part of its time.
bool FindEndRecord(const uint8_t* image, size_t size, size_t* at) {
  if (size < kEndLength) return false;
  const size_t last = size - kEndLength;
  size_t p = last > kMostCommentLength ? last - kMostCommentLength : 0;
  bool exact = false, fits = false;
  size_t exactAt = 0, fitsAt = 0;
  while (p <= last) {
    const void* hit = std::memchr(image + p, 0x50, last + 1 - p);
    if (hit == nullptr) break;
    p = static_cast<size_t>(static_cast<const uint8_t*>(hit) - image);
    if (ZipRead32(image + p) == kEndSignature) {
      const size_t comment = ZipRead16(image + p + 20);
      if (p + kEndLength + comment == size) exact = true, exactAt = p;
      if (p + kEndLength + comment <= size) fits = true, fitsAt = p;
    }
    ++p;
  }
  if (exact) *at = exactAt;
  else if (fits) *at = fitsAt;
  return exact || fits;
}

// The zip64 extended information field of a central header: the 64-bit values of the fields
// that hold all ones, in their fixed order.
bool ReadZip64Field(const uint8_t* extra, size_t length, ZipEntry* entry, uint64_t* offset, bool wideOffset) {
  const bool wideUncompressed = entry->uncompressedSize == 0xFFFFFFFF;
  const bool wideCompressed = entry->compressedSize == 0xFFFFFFFF;
  if (!wideUncompressed && !wideCompressed && !wideOffset) return true;
  for (size_t p = 0; p + 4 <= length;) {
    const uint16_t id = ZipRead16(extra + p);
    const size_t fieldLength = ZipRead16(extra + p + 2);
    if (p + 4 + fieldLength > length) break;
    if (id == 0x0001) {
      const uint8_t* v = extra + p + 4;
      size_t left = fieldLength;
      if (wideUncompressed) {
        if (left < 8) return false;
        entry->uncompressedSize = ZipRead64(v), v += 8, left -= 8;
      }
      if (wideCompressed) {
        if (left < 8) return false;
        entry->compressedSize = ZipRead64(v), v += 8, left -= 8;
      }
      if (wideOffset) {
        if (left < 8) return false;
        *offset = ZipRead64(v);
      }
      entry->zip64 = true;
      return true;
    }
    p += 4 + fieldLength;
  }
  return false;
}

uint32_t Crc32Of(const std::string& bytes);

// The Info-ZIP Unicode path field, taken only where its CRC is that of the stored name.
void ReadUnicodeName(const uint8_t* extra, size_t length, ZipEntry* entry) {
  for (size_t p = 0; p + 4 <= length;) {
    const uint16_t id = ZipRead16(extra + p);
    const size_t fieldLength = ZipRead16(extra + p + 2);
    if (p + 4 + fieldLength > length) return;
    if (id == 0x7075 && fieldLength >= 5 && extra[p + 4] == 1 && ZipRead32(extra + p + 5) == Crc32Of(entry->name)) {
      entry->unicodeName.assign(reinterpret_cast<const char*>(extra + p + 9), fieldLength - 5);
      return;
    }
    p += 4 + fieldLength;
  }
}

// Plain table CRC-32: names are short, and zlib is not this file's business.
uint32_t Crc32Of(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
  }
  return ~crc;
}

bool ReadCentral(ZipArchive* a, size_t p, ZipEntry* e, std::string* why) {
  const uint8_t* image = a->image;
  if (p + kCentralLength > a->centralEnd || ZipRead32(image + p) != kCentralSignature) {
    return Fail(why, "a central directory entry is missing or cut short");
  }
  const uint8_t* h = image + p;
  e->flags = ZipRead16(h + 8);
  e->method = ZipRead16(h + 10);
  e->crc = ZipRead32(h + 16);
  e->compressedSize = ZipRead32(h + 20);
  e->uncompressedSize = ZipRead32(h + 24);
  const size_t nameLength = ZipRead16(h + 28);
  const size_t extraLength = ZipRead16(h + 30);
  const size_t commentLength = ZipRead16(h + 32);
  const uint16_t disk = ZipRead16(h + 34);
  uint64_t offset = ZipRead32(h + 42);
  e->central = p;
  e->centralLength = kCentralLength + nameLength + extraLength + commentLength;
  if (p + e->centralLength > a->centralEnd) return Fail(why, "a central directory entry runs past the directory");
  e->name.assign(reinterpret_cast<const char*>(h + kCentralLength), nameLength);
  const uint8_t* extra = h + kCentralLength + nameLength;
  if (!ReadZip64Field(extra, extraLength, e, &offset, offset == 0xFFFFFFFF)) {
    return Fail(why, "a member's zip64 field is missing or short");
  }
  if (disk != 0 && disk != 0xFFFF) a->spanned = true;
  if (e->zip64) a->zip64 = true;
  ReadUnicodeName(extra, extraLength, e);
  if (offset > a->size - a->base) return Fail(why, "a member's offset lies past the archive");
  e->local = a->base + static_cast<size_t>(offset);
  return true;
}

bool CheckLocal(const ZipArchive& a, ZipEntry* e, std::string* why) {
  const uint8_t* image = a.image;
  if (e->local + kLocalLength > a.centralStart || ZipRead32(image + e->local) != kLocalSignature) {
    return Fail(why, "a member's local header is missing");
  }
  const uint8_t* h = image + e->local;
  const size_t nameLength = ZipRead16(h + 26);
  const size_t extraLength = ZipRead16(h + 28);
  e->localLength = kLocalLength + nameLength + extraLength;
  if (e->local + e->localLength > a.centralStart) return Fail(why, "a member's local header runs into the directory");
  if (nameLength != e->name.size() || std::memcmp(h + kLocalLength, e->name.data(), nameLength) != 0) {
    return Fail(why, "a member's local name differs from its central one");
  }
  const uint16_t flags = ZipRead16(h + 6);
  if (ZipRead16(h + 8) != e->method || ((flags ^ e->flags) & (kZipFlagEncrypted | kZipFlagDescriptor)) != 0) {
    return Fail(why, "a member's local header differs from its central one");
  }
  e->data = e->local + e->localLength;
  const uint64_t room = a.centralStart - e->data;
  if (e->compressedSize > room) return Fail(why, "a member's data runs past the archive");
  const size_t dataEnd = e->data + static_cast<size_t>(e->compressedSize);
  if ((e->flags & kZipFlagDescriptor) == 0) {
    const uint32_t localCompressed = ZipRead32(h + 18);
    const uint32_t localUncompressed = ZipRead32(h + 22);
    const bool sizesMatch = (localCompressed == 0xFFFFFFFF || localCompressed == e->compressedSize) &&
                            (localUncompressed == 0xFFFFFFFF || localUncompressed == e->uncompressedSize);
    if (ZipRead32(h + 14) != e->crc || !sizesMatch) return Fail(why, "a member's local sizes or CRC differ from its central ones");
    if (localCompressed == 0xFFFFFFFF || localUncompressed == 0xFFFFFFFF) {
      // Sizes in the local zip64 field, which holds both: they too must be the central ones.
      const uint8_t* extra = h + kLocalLength + nameLength;
      bool found = false;
      for (size_t p = 0; p + 4 <= extraLength;) {
        const size_t length = ZipRead16(extra + p + 2);
        if (p + 4 + length > extraLength) break;
        if (ZipRead16(extra + p) == 0x0001 && length >= 16) {
          found = ZipRead64(extra + p + 4) == e->uncompressedSize && ZipRead64(extra + p + 12) == e->compressedSize;
          break;
        }
        p += 4 + length;
      }
      if (!found) return Fail(why, "a member's local zip64 sizes differ from its central ones");
    }
    return true;
  }
  // The descriptor's own signature is optional; its CRC tells which form it has.
  const size_t wide = e->zip64 ? 8 : 4;
  const size_t left = a.centralStart - dataEnd;
  if (left >= 4 + 4 + 2 * wide && ZipRead32(image + dataEnd) == kDescriptorSignature &&
      ZipRead32(image + dataEnd + 4) == e->crc) {
    e->descriptorLength = 8 + 2 * wide;
  } else if (left >= 4 + 2 * wide && ZipRead32(image + dataEnd) == e->crc) {
    e->descriptorLength = 4 + 2 * wide;
  } else {
    return Fail(why, "a member's data descriptor is missing or differs from its central entry");
  }
  return true;
}

// Where the zip64 end record puts the directory; false when it is not whole.
bool ReadZip64End(ZipArchive* a, uint64_t* entries, uint64_t* centralSize, uint64_t* centralOffset, std::string* why) {
  const uint8_t* image = a->image;
  const size_t locator = a->endRecord - kZip64LocatorLength;
  if (ZipRead32(image + locator + 4) != 0 || ZipRead32(image + locator + 16) > 1) a->spanned = true;
  if (locator < kZip64EndLength) return Fail(why, "the zip64 end record is missing");
  const size_t end = locator - kZip64EndLength;
  if (ZipRead32(image + end) != kZip64EndSignature) return Fail(why, "the zip64 end record is missing (or carries data this reader does not know)");
  if (ZipRead32(image + end + 16) != 0 || ZipRead32(image + end + 20) != 0) a->spanned = true;
  *entries = ZipRead64(image + end + 32);
  *centralSize = ZipRead64(image + end + 40);
  *centralOffset = ZipRead64(image + end + 48);
  if (*centralSize > end) return Fail(why, "the central directory is larger than what lies before its end record");
  a->centralEnd = end;
  return true;
}

}  // namespace

bool HasZipEndRecord(const uint8_t* image, size_t size) {
  size_t at = 0;
  return image != nullptr && FindEndRecord(image, size, &at);
}

ZipRead ReadZipArchive(const uint8_t* image, size_t size, ZipArchive* archive, std::string* why) {
  *archive = ZipArchive{};
  ZipArchive* a = archive;
  a->image = image;
  a->size = size;
  if (image == nullptr || !FindEndRecord(image, size, &a->endRecord)) return ZipRead::kNotZip;
  const uint8_t* end = image + a->endRecord;
  a->endLength = size - a->endRecord;
  a->endsTheImage = a->endLength == kEndLength + ZipRead16(end + 20);
  if (ZipRead16(end + 4) != 0 || ZipRead16(end + 6) != 0) a->spanned = true;
  uint64_t entries = ZipRead16(end + 10);
  uint64_t centralSize = ZipRead32(end + 12);
  uint64_t centralOffset = ZipRead32(end + 16);
  a->centralEnd = a->endRecord;
  const bool wide = entries == 0xFFFF || centralSize == 0xFFFFFFFF || centralOffset == 0xFFFFFFFF;
  if (a->endRecord >= kZip64LocatorLength && ZipRead32(image + a->endRecord - kZip64LocatorLength) == kZip64LocatorSignature) {
    a->zip64 = true;
    if (!ReadZip64End(a, &entries, &centralSize, &centralOffset, why)) return ZipRead::kDamaged;
  } else if (wide) {
    Fail(why, "the end record asks for a zip64 record that is not there");
    return ZipRead::kDamaged;
  }
  if (a->spanned) {
    Fail(why, "spanned over several disks");
    return ZipRead::kDamaged;
  }
  if (centralSize > a->centralEnd) {
    Fail(why, "the central directory is larger than what lies before its end record");
    return ZipRead::kDamaged;
  }
  a->centralStart = a->centralEnd - static_cast<size_t>(centralSize);
  if (centralOffset > a->centralStart) {
    Fail(why, "the central directory lies past where its end record says");
    return ZipRead::kDamaged;
  }
  a->base = a->centralStart - static_cast<size_t>(centralOffset);
  // Each entry takes 46 bytes at least: a count beyond that is a lie, not an allocation to make.
  if (entries > centralSize / kCentralLength) {
    Fail(why, "the end record counts more members than its directory can hold");
    return ZipRead::kDamaged;
  }
  a->entries.resize(static_cast<size_t>(entries));
  size_t p = a->centralStart;
  for (ZipEntry& e : a->entries) {
    if (!ReadCentral(a, p, &e, why)) return ZipRead::kDamaged;
    p += e.centralLength;
  }
  if (p != a->centralEnd) {
    Fail(why, "the central directory holds more than its members");
    return ZipRead::kDamaged;
  }
  for (ZipEntry& e : a->entries) {
    if (!CheckLocal(*a, &e, why)) return ZipRead::kDamaged;
  }
  // No two members may share bytes: overlapping members are how some bombs multiply one stream.
  std::vector<const ZipEntry*> byPlace;
  for (const ZipEntry& e : a->entries) byPlace.push_back(&e);
  std::sort(byPlace.begin(), byPlace.end(), [](const ZipEntry* x, const ZipEntry* y) { return x->local < y->local; });
  a->prefixEnd = byPlace.empty() ? a->centralStart : byPlace.front()->local;
  for (size_t i = 0; i + 1 < byPlace.size(); ++i) {
    const ZipEntry* e = byPlace[i];
    if (e->data + e->compressedSize + e->descriptorLength > byPlace[i + 1]->local) {
      Fail(why, "two members overlap");
      return ZipRead::kDamaged;
    }
  }
  return ZipRead::kOk;
}
