// A member's bytes: inflated (or copied, when stored) and checked against its CRC and size; and
// compressed again for a rebuild. zlib does the deflate work.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/zip_reader.h"

enum class MemberRead {
  kOk,
  kDamaged,  // the stream is broken, or its size or CRC is not what the directory says
  kMemory,
};

// The member's first want bytes (all of it when want covers it), into out. The whole member is
// checked against its CRC; a part is not.
MemberRead ReadMember(const ZipArchive& archive, const ZipEntry& entry, size_t want, std::vector<uint8_t>* out,
                      std::string* why);

// The same into out, which has room for want bytes (no more than the member holds).
MemberRead ReadMemberInto(const ZipArchive& archive, const ZipEntry& entry, uint8_t* out, size_t want, std::string* why);

// The CRC-32 of bytes, as zip writes it.
uint32_t ZipCrc32(const uint8_t* data, size_t size);

// Data compressed as method (stored or deflated) for a member; false when out of memory.
bool CompressMember(uint16_t method, const uint8_t* data, size_t size, std::string* out);

// Whether the whole member inflates to its stated size and CRC; in steps, so any size is fine.
bool MemberMatchesCrc(const ZipArchive& archive, const ZipEntry& entry);
