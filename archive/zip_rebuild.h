// A zip archive written anew with some members replaced: everything else (the stub before it,
// each other member's local header and compressed bytes, every name, time, extra field and
// comment, the order of both the members and the directory) is copied as it was; sizes, CRCs
// and offsets are written for where things now lie.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/zip_reader.h"

struct MemberReplacement {
  size_t entry = 0;               // index into ZipArchive::entries
  std::vector<uint8_t> contents;  // the member's new uncompressed bytes
};

// Why this archive cannot be rebuilt exactly, or "" when it can.
std::string WhyNotRebuildable(const ZipArchive& archive);

// The new archive: the stub replaced by newStub when given (of the same length), the members
// named compressed again by their own method. False, with why, when it cannot be written exactly.
bool RebuildZip(const ZipArchive& archive, const std::vector<MemberReplacement>& replaced, const uint8_t* newStub,
                std::string* out, std::string* why);

// The rebuilt archive read back: it must read as a whole archive with the same members, every
// member's data must match its CRC, and each member not replaced must be the same compressed
// bytes under the same local header as in the old one.
bool CheckRebuiltZip(const ZipArchive& old, const std::vector<MemberReplacement>& replaced, const std::string& rebuilt,
                     std::string* why);
