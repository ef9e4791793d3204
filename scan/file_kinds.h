// Which files each program examines, by name and by their first bytes, and the archive and
// installer formats that are recognised but not looked into. One place for the walk, the console
// scanner and the members of archives alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The dialog's rule: the last four characters, A-Z folded to a-z, are ".exe" or ".dll".
bool HasExaminedExtension(const std::u16string& name);

// The console scanner's endings, any letter case: every ending a Delphi program or library is
// given (.exe .dll .ocx .cpl .scr .bpl).
bool HasProgramEnding(const std::u16string& name);

// What the console scanner does with a file found in a folder (or a member of an archive) by
// its name alone.
enum class ScannerTake {
  kExamine,       // a program's ending: read and examined whole
  kExamineIfMz,   // --all-files: its first two bytes are read, and only "MZ" is read on
  kArchiveProbe,  // an archive's ending: its first bytes are read to name the format
  kPass,          // nothing is read
};
ScannerTake ScannerTakeForName(const std::u16string& name, bool allFiles);

// With --all-files, whether a file whose first bytes (count of them, maybe fewer than two) are
// head is examined: it begins with "MZ".
bool BeginsAsProgram(const uint8_t* head, size_t count);

// How many first bytes ArchiveFormatOfHead looks at.
constexpr size_t kArchiveHeadSize = 8;
// The format whose signature the file begins with ("7z", "rar", "cab", "msi"), or null.
const char* ArchiveFormatOfHead(const uint8_t* head, size_t count);
// The installer or archive a program image carries ("nsis", "inno", "7z", "rar"), found by its
// known texts in the data after its sections (where installers keep their payload), or null.
// An image whose PE headers are not whole carries none.
const char* ArchiveFormatInProgram(const uint8_t* image, size_t size);
