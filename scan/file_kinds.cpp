// The endings and signatures behind each program's choice of files.
#include "scan/file_kinds.h"

#include <cstring>
#include <string>

namespace {

// The last characters of name after a full stop, A-Z folded to a-z; empty where the last
// component has no full stop.
std::u16string FoldedEnding(const std::u16string& name) {
  const size_t dot = name.find_last_of(u"./\\");
  if (dot == std::u16string::npos || name[dot] != u'.') return std::u16string();
  std::u16string ending = name.substr(dot);
  for (char16_t& c : ending) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return ending;
}

bool OneOf(const std::u16string& ending, const char16_t* const* list) {
  for (; *list != nullptr; ++list) {
    if (ending == *list) return true;
  }
  return false;
}

// Delphi gives these to programs, ActiveX controls, control-panel applets, screen savers and
// run-time packages; all of them are linked with the run-time unit.
const char16_t* const kProgramEndings[] = {u".exe", u".dll", u".ocx", u".cpl", u".scr", u".bpl", nullptr};
// Installers and patches (.msp) and merge modules (.msm) are compound files like .msi.
const char16_t* const kArchiveEndings[] = {u".7z", u".rar", u".cab", u".msi", u".msp", u".msm", nullptr};

struct Signature {
  const char* format;
  const char* bytes;
  size_t length;
};

const Signature kHeadSignatures[] = {
    {"7z", "7z\xBC\xAF\x27\x1C", 6},
    {"rar", "Rar!\x1A\x07", 6},
    {"cab", "MSCF\0\0\0\0", 8},  // the reserved field after the text is zero
    {"msi", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8},
};

// Texts an installer's stub carries in the data it appends to itself.
const Signature kPayloadSignatures[] = {
    {"nsis", "\xEF\xBE\xAD\xDENullsoftInst", 16},
    {"inno", "Inno Setup Setup Data", 21},
    {"inno", "rDlPtS", 6},
    {"7z", "7z\xBC\xAF\x27\x1C", 6},
    {"rar", "Rar!\x1A\x07", 6},
};

uint32_t Read16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
uint32_t Read32(const uint8_t* p) { return Read16(p) | Read16(p + 2) << 16; }

// Where a PE image's sections end in the file: the start of what was appended to it. 0 where
// the headers are not whole.
size_t EndOfSections(const uint8_t* image, size_t size) {
  if (size < 0x40) return 0;
  const size_t header = Read32(image + 0x3C);
  if (header > size || size - header < 24 || std::memcmp(image + header, "PE\0\0", 4) != 0) return 0;
  const size_t sections = Read16(image + header + 6);
  const size_t table = header + 24 + Read16(image + header + 20);
  if (table > size || (size - table) / 40 < sections) return 0;
  size_t end = table + 40 * sections;
  for (size_t i = 0; i < sections; ++i) {
    const uint8_t* section = image + table + 40 * i;
    const uint64_t last = static_cast<uint64_t>(Read32(section + 20)) + Read32(section + 16);
    if (Read32(section + 16) != 0 && last > end) end = last > size ? size : static_cast<size_t>(last);
  }
  return end;
}

bool Contains(const uint8_t* data, size_t size, const Signature& s) {
  if (size < s.length) return false;
  const uint8_t first = static_cast<uint8_t>(s.bytes[0]);
  const uint8_t* p = data;
  const uint8_t* last = data + (size - s.length);
  while (p <= last) {
    p = static_cast<const uint8_t*>(std::memchr(p, first, static_cast<size_t>(last - p) + 1));
    if (p == nullptr) return false;
    if (std::memcmp(p, s.bytes, s.length) == 0) return true;
    ++p;
  }
  return false;
}

}  // namespace

bool HasExaminedExtension(const std::u16string& name) {
  if (name.size() < 4) return false;
  std::u16string tail = name.substr(name.size() - 4);
  for (char16_t& c : tail) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return tail == u".exe" || tail == u".dll";
}

bool HasProgramEnding(const std::u16string& name) { return OneOf(FoldedEnding(name), kProgramEndings); }

ScannerTake ScannerTakeForName(const std::u16string& name, bool allFiles) {
  const std::u16string ending = FoldedEnding(name);
  if (OneOf(ending, kProgramEndings)) return ScannerTake::kExamine;
  if (OneOf(ending, kArchiveEndings)) return ScannerTake::kArchiveProbe;
  return allFiles ? ScannerTake::kExamineIfMz : ScannerTake::kPass;
}

bool BeginsAsProgram(const uint8_t* head, size_t count) { return count >= 2 && head[0] == 'M' && head[1] == 'Z'; }

const char* ArchiveFormatOfHead(const uint8_t* head, size_t count) {
  for (const Signature& s : kHeadSignatures) {
    if (count >= s.length && std::memcmp(head, s.bytes, s.length) == 0) return s.format;
  }
  return nullptr;
}

const char* ArchiveFormatInProgram(const uint8_t* image, size_t size) {
  if (image == nullptr) return nullptr;
  // Every such installer is a whole PE program; a DOS program or a damaged one carries none.
  const size_t start = EndOfSections(image, size);
  if (start == 0) return nullptr;
  for (const Signature& s : kPayloadSignatures) {
    if (Contains(image + start, size - start, s)) return s.format;
  }
  return nullptr;
}
