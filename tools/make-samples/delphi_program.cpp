// The Delphi-style program, written out byte by byte: the headers of a PE32 console program at
// the usual base 0x400000 (no relocations), one code section and one import of ExitProcess.
//
// Code, in the order Delphi puts it (literals right after the routine before their user, every
// routine before its callers, the main program last):
//   0x00 'uses Windows'                    literal of UsesText
//   0x10 UsesText: 55 8B EC ...            returns the literal's first byte ('u', 0x75)
//   0x1C Version:  55 8B EC ...            returns 35
//   0x26 'Source\Rtl\Sys\SysConst.pas'     literal of UnitCheck
//   0x44 UnitCheck: 55 8B EC, E8 Version   returns Version + the literal's first byte ('S')
//   0x58 main: UsesText + UnitCheck + 'R' of 'RootDir' + 'B' of 'Bin\dcc32.exe'; exit code 0
//        when that is 0x75 + 35 + 0x53 + 0x52 + 0x42 = 383, else 1
//   0x90 'RootDir', 0x98 'Bin\dcc32.exe'
// Cleaned, UsesText and Version are zeros: main's first call runs into them and faults, or, where
// it slides through, the sum comes out even and can never be the odd 383.
#include "tools/make-samples/delphi_program.h"

#include <cstring>

namespace {

constexpr uint32_t kImageBase = 0x400000;
constexpr uint32_t kCodeRva = 0x1000, kCodeFile = 0x200;
constexpr uint32_t kImportRva = 0x2000, kImportFile = 0x400;
constexpr uint32_t kSectionSize = 0x200;
constexpr uint32_t kIatRva = kImportRva + 0x30;

constexpr uint32_t kUsesText = 0x00, kUsesRoutine = 0x10, kVersion = 0x1C, kUnitText = 0x26;
constexpr uint32_t kUnitCheck = 0x44, kMain = 0x58, kRootDir = 0x90, kBinText = 0x98;

void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
void PutBytes(Bytes& b, size_t at, std::initializer_list<uint8_t> bytes) {
  for (uint8_t v : bytes) b[at++] = v;
}
uint32_t CodeAddress(uint32_t offset) { return kImageBase + kCodeRva + offset; }

// E8 at offset, aimed at target (both code offsets).
void PutCallTo(Bytes& b, uint32_t at, uint32_t target) {
  b[kCodeFile + at] = 0xE8;
  Put32(b, kCodeFile + at + 1, target - (at + 5));
}
// movzx reg, byte [literal]: 0F B6 with the register's ModR/M for a 32-bit address.
void PutLoadFirstByte(Bytes& b, uint32_t at, uint8_t modrm, uint32_t literal) {
  PutBytes(b, kCodeFile + at, {0x0F, 0xB6, modrm});
  Put32(b, kCodeFile + at + 3, CodeAddress(literal));
}
constexpr uint8_t kToEax = 0x05, kToEcx = 0x0D;

void PutHeaders(Bytes& b) {
  PutText(b, 0, "MZ");
  Put32(b, 0x3C, 0x40);
  PutText(b, 0x40, std::string("PE\0\0", 4));
  size_t coff = 0x44;
  Put16(b, coff, 0x14C);               // i386
  Put16(b, coff + 2, 2);               // sections
  Put16(b, coff + 16, 0xE0);           // optional header size
  Put16(b, coff + 18, 0x0103);         // executable, 32-bit, no relocations
  size_t opt = coff + 20;
  Put16(b, opt, 0x10B);                // PE32
  b[opt + 2] = 2;                      // linker version
  Put32(b, opt + 4, kSectionSize);     // size of code
  Put32(b, opt + 8, kSectionSize);     // size of initialised data
  Put32(b, opt + 16, kCodeRva + kMain);  // entry point
  Put32(b, opt + 20, kCodeRva);
  Put32(b, opt + 24, kImportRva);
  Put32(b, opt + 28, kImageBase);
  Put32(b, opt + 32, 0x1000);          // section alignment
  Put32(b, opt + 36, 0x200);           // file alignment
  Put16(b, opt + 40, 4);               // OS 4.0
  Put16(b, opt + 48, 4);               // subsystem 4.0
  Put32(b, opt + 56, 0x3000);          // size of image
  Put32(b, opt + 60, 0x200);           // size of headers
  Put16(b, opt + 68, 3);               // console
  Put32(b, opt + 72, 0x100000);        // stack reserve
  Put32(b, opt + 76, 0x1000);          // stack commit
  Put32(b, opt + 80, 0x100000);        // heap reserve
  Put32(b, opt + 84, 0x1000);          // heap commit
  Put32(b, opt + 92, 16);              // data directories
  Put32(b, opt + 96 + 8, kImportRva);  // imports
  Put32(b, opt + 96 + 12, 40);
  Put32(b, opt + 96 + 12 * 8, kIatRva);  // import address table
  Put32(b, opt + 96 + 12 * 8 + 4, 8);
  size_t sections = opt + 0xE0;
  PutText(b, static_cast<int32_t>(sections), ".text");
  Put32(b, sections + 8, kSectionSize);
  Put32(b, sections + 12, kCodeRva);
  Put32(b, sections + 16, kSectionSize);
  Put32(b, sections + 20, kCodeFile);
  Put32(b, sections + 36, 0x60000020);  // code, execute, read
  PutText(b, static_cast<int32_t>(sections + 40), ".idata");
  Put32(b, sections + 48, kSectionSize);
  Put32(b, sections + 52, kImportRva);
  Put32(b, sections + 56, kSectionSize);
  Put32(b, sections + 60, kImportFile);
  Put32(b, sections + 76, 0xC0000040);  // initialised data, read, write
}

// One descriptor for KERNEL32.dll, its lookup table at +0x28, its address table at +0x30, the
// library's name at +0x40, ExitProcess's hint and name at +0x50.
void PutImports(Bytes& b) {
  const size_t at = kImportFile;
  Put32(b, at, kImportRva + 0x28);
  Put32(b, at + 12, kImportRva + 0x40);
  Put32(b, at + 16, kIatRva);
  Put32(b, at + 0x28, kImportRva + 0x50);
  Put32(b, at + 0x30, kImportRva + 0x50);
  PutText(b, at + 0x40, "KERNEL32.dll");
  PutText(b, at + 0x52, "ExitProcess");
}

void PutCode(Bytes& b) {
  const size_t at = kCodeFile;
  PutText(b, at + kUsesText, "uses Windows");
  PutBytes(b, at + kUsesRoutine, {0x55, 0x8B, 0xEC});
  PutLoadFirstByte(b, kUsesRoutine + 3, kToEax, kUsesText);
  PutBytes(b, at + kUsesRoutine + 10, {0x5D, 0xC3});  // pop ebp; ret
  PutBytes(b, at + kVersion, {0x55, 0x8B, 0xEC, 0xB8, 35, 0, 0, 0, 0x5D, 0xC3});  // mov eax, 35
  PutText(b, at + kUnitText, "Source\\Rtl\\Sys\\SysConst.pas");
  PutBytes(b, at + kUnitCheck, {0x55, 0x8B, 0xEC});
  PutCallTo(b, kUnitCheck + 3, kVersion);
  PutLoadFirstByte(b, kUnitCheck + 8, kToEcx, kUnitText);
  PutBytes(b, at + kUnitCheck + 15, {0x01, 0xC8, 0x5D, 0xC3});  // add eax, ecx; pop ebp; ret

  uint32_t p = kMain;
  PutBytes(b, at + p, {0x55, 0x8B, 0xEC});
  PutCallTo(b, p + 3, kUsesRoutine);
  PutBytes(b, at + p + 8, {0x89, 0xC3});  // mov ebx, eax
  PutCallTo(b, p + 10, kUnitCheck);
  PutBytes(b, at + p + 15, {0x01, 0xD8});  // add eax, ebx
  PutLoadFirstByte(b, p + 17, kToEcx, kRootDir);
  PutBytes(b, at + p + 24, {0x01, 0xC8});
  PutLoadFirstByte(b, p + 26, kToEcx, kBinText);
  PutBytes(b, at + p + 33, {0x01, 0xC8});
  PutBytes(b, at + p + 35, {0x3D, 0x7F, 0x01, 0x00, 0x00});  // cmp eax, 383
  PutBytes(b, at + p + 40, {0x0F, 0x95, 0xC0, 0x0F, 0xB6, 0xC0, 0x50});  // setne al; movzx eax, al; push eax
  PutBytes(b, at + p + 47, {0xFF, 0x15});  // call [ExitProcess]
  Put32(b, at + p + 49, kImageBase + kIatRva);
  b[at + p + 53] = 0xCC;
  PutText(b, at + kRootDir, "RootDir");
  PutText(b, at + kBinText, "Bin\\dcc32.exe");
}

}  // namespace

Bytes MakeDelphiProgram(Bytes* cleaned) {
  Bytes program(kImportFile + kSectionSize, 0);
  PutHeaders(program);
  PutImports(program);
  PutCode(program);
  *cleaned = program;
  std::memset(cleaned->data() + kCodeFile + kUsesText, 0, kUnitCheck - kUsesText);
  std::memset(cleaned->data() + kCodeFile + kUnitCheck + 3, 0x90, 5);
  return program;
}
