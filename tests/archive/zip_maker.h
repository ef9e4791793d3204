// Zip images made in memory for the archive tests: any member layout, including the broken and
// hostile ones no archiver writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "samples/sample_image.h"

struct MadeMember {
  std::string name;
  Bytes data;
  uint16_t method = 8;   // 0 stored, 8 deflated, anything else written as stored bytes
  uint16_t flags = 0;
  std::string extra;     // the same in the local and the central header
  std::string comment;
  bool descriptor = false;  // bit 3 with zeros in the local header and a signed descriptor
};

struct MadeZip {
  std::string bytes;
  std::vector<size_t> locals;  // image offset of each member's local header
  size_t central = 0;          // image offset of the central directory
};

// prefix goes in front (a stub); adjusted: offsets count from the image's start rather than the
// zip's own. The central directory follows the members, the end record with comment after it.
MadeZip MakeZip(const std::vector<MadeMember>& members, const std::string& comment = "", const std::string& prefix = "",
                bool adjusted = true);

std::string AsString(const Bytes& bytes);
Bytes AsBytes(const std::string& bytes);
void Put32At(std::string* s, size_t at, uint32_t value);
void Put16At(std::string* s, size_t at, uint16_t value);
