// Reading a zip archive held whole in memory: its end record, its central directory, and each
// member's local header checked against it. Nothing is inflated here (zip_member.h does that).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ZipEntry {
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  std::string name;          // the stored bytes
  std::string unicodeName;   // UTF-8 from the Info-ZIP Unicode path field, where it matches
  size_t central = 0;        // image offset of the central header
  size_t centralLength = 0;  // 46 + name + extra + comment
  size_t local = 0;          // image offset of the local header
  size_t localLength = 0;    // 30 + name + extra
  size_t data = 0;           // image offset of the compressed data
  size_t descriptorLength = 0;  // the data descriptor after the data (0, 12 or 16; 20, 24 zip64)
  bool zip64 = false;        // a size or the offset came from the zip64 field
};

constexpr uint16_t kZipFlagEncrypted = 0x0001;
constexpr uint16_t kZipFlagDescriptor = 0x0008;
constexpr uint16_t kZipFlagUtf8 = 0x0800;
constexpr uint16_t kZipStored = 0;
constexpr uint16_t kZipDeflated = 8;

struct ZipArchive {
  const uint8_t* image = nullptr;
  size_t size = 0;
  // Offsets in the archive count from here: 0 for a plain archive and for a self-extracting one
  // whose offsets were adjusted; the stub's length where a zip was only appended to a program.
  size_t base = 0;
  size_t prefixEnd = 0;      // where the first member begins: the bytes before it are a stub
  size_t centralStart = 0;   // image offset of the central directory
  size_t centralEnd = 0;
  size_t endRecord = 0;      // image offset of the end of central directory record
  size_t endLength = 0;      // 22 + its comment, and any bytes after that
  bool endsTheImage = false; // the end record's comment reaches exactly to the image's end
  bool zip64 = false;        // a zip64 end record, or any member needing its field
  bool spanned = false;      // a disk number other than 0
  std::vector<ZipEntry> entries;  // in central directory order
};

enum class ZipRead {
  kNotZip,   // no end record
  kOk,
  kDamaged,  // an end record, but what it describes does not hold together (why says what)
};

// Reads the archive whose end record lies within the last 64 KiB + 22 bytes of the image.
// Members must lie apart from each other and from the central directory.
ZipRead ReadZipArchive(const uint8_t* image, size_t size, ZipArchive* archive, std::string* why);

// Whether an end of central directory record lies where one would end an archive; cheap, for
// telling a self-extracting program from a plain one.
bool HasZipEndRecord(const uint8_t* image, size_t size);

inline uint16_t ZipRead16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t ZipRead32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t ZipRead64(const uint8_t* p) {
  return static_cast<uint64_t>(ZipRead32(p)) | (static_cast<uint64_t>(ZipRead32(p + 4)) << 32);
}
