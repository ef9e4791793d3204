// make-samples: sample files for the demo prefix and the dialog's tests.
//
//   make-samples infected FILE CLEANED [COPIES [SIZE]]  infected program; CLEANED gets the bytes
//                                                      it must hold once neutralised
//   make-samples stuck FILE                            infected program whose copy the cleaner
//                                                      cannot take apart (no caller routine)
//   make-samples clean FILE [SIZE [SEED]]              program without any marker
//   make-samples bytes FILE SIZE [SEED]                any-content file of SIZE bytes (no markers)
//   make-samples many FOLDER COUNT                     COUNT small text files in nested folders
//   make-samples delphi FILE [CLEANED]                 runnable 32-bit program laid out as Delphi
//                                                      does, whose literals hold the four texts;
//                                                      exits 0 until cleaned (CLEANED: its bytes then)
//
// The cleaned bytes come from the layout itself (what the neutralisation must zero and where the
// call is), not from the cleaning code, so they are an independent expectation.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "samples/sample_image.h"
#include "tools/make-samples/delphi_program.h"

namespace {

constexpr int32_t kCopyStride = 4096;  // one copy of the virus per 4 KiB block

// A program's name: .exe or .com, in any case.
bool ProgramName(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".exe" || tail == ".com";
}

// A program gets an x bit where it has an r bit, as Wine gives one it makes: a Windows program
// under Wine keeps any other mode of such a file only by leaving the file alone.
bool WriteFile(const std::string& path, const Bytes& bytes) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  struct stat info;
  if (ok && ProgramName(path) && fstat(fileno(out), &info) == 0) {
    ok = fchmod(fileno(out), (info.st_mode & 07777) | ((info.st_mode & 0444) >> 2)) == 0;
  }
  return std::fclose(out) == 0 && ok;
}

bool MakeFolders(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == '/') {
      std::string part = path.substr(0, at);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

// Pseudo-random digits with "MZ" in front: no marker, no prologue, no call byte can arise.
Bytes DigitImage(int32_t size, uint32_t seed) { return MakeCleanImage(size, seed); }

// Infected image: digits, the two header markers, and copies of the virus one per 4 KiB block.
// cleaned receives what the neutralisation must leave: each copy's span from "uses windows" up
// to the routine that holds the call zeroed, the call itself five no-operation bytes.
void MakeInfected(int32_t copies, int32_t size, uint32_t seed, Bytes* infected, Bytes* cleaned) {
  Bytes image = DigitImage(size, seed);
  PutText(image, 100, "rootdir");
  PutText(image, 200, "bin\\dcc32.exe");
  Bytes expected;
  const VirusCopy copy;
  for (int32_t i = 0; i < copies; ++i) PutVirusCopy(image, copy, i * kCopyStride);
  expected = image;
  for (int32_t i = 0; i < copies; ++i) {
    int32_t base = i * kCopyStride;
    int32_t from = base + copy.usesWindows;
    int32_t to = base + copy.prologues.back();  // the routine that holds the call
    std::memset(expected.data() + from, 0, static_cast<size_t>(to - from));
    std::memset(expected.data() + base + copy.call, 0x90, 5);
  }
  *infected = image;
  *cleaned = expected;
}

int Usage() {
  std::fputs("usage: make-samples infected FILE CLEANED [COPIES [SIZE]] | stuck FILE | clean FILE [SIZE [SEED]] |\n"
             "       bytes FILE SIZE [SEED] | many FOLDER COUNT | delphi FILE [CLEANED]\n",
             stderr);
  return 2;
}

long Number(const char* text, long fallback) { return text ? std::strtol(text, nullptr, 10) : fallback; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  const char* arg3 = argc > 3 ? argv[3] : nullptr;
  const char* arg4 = argc > 4 ? argv[4] : nullptr;
  const char* arg5 = argc > 5 ? argv[5] : nullptr;

  if (command == "infected" && arg3) {
    int32_t copies = static_cast<int32_t>(Number(arg4, 1));
    int32_t size = static_cast<int32_t>(Number(arg5, 0));
    if (copies < 1) return Usage();
    if (size < copies * kCopyStride) size = copies * kCopyStride;
    Bytes infected, cleaned;
    MakeInfected(copies, size, static_cast<uint32_t>(size), &infected, &cleaned);
    return WriteFile(argv[2], infected) && WriteFile(arg3, cleaned) ? 0 : 1;
  }
  if (command == "stuck") {
    Bytes image = DigitImage(kCopyStride, 5);
    PutText(image, 100, "rootdir");
    PutText(image, 200, "bin\\dcc32.exe");
    VirusCopy copy;
    copy.prologues = {1200, 1500};  // nothing between the sysconst text and the call
    PutVirusCopy(image, copy);
    return WriteFile(argv[2], image) ? 0 : 1;
  }
  if (command == "clean") {
    int32_t size = static_cast<int32_t>(Number(arg3, 8192));
    if (size < 2) return Usage();
    return WriteFile(argv[2], DigitImage(size, static_cast<uint32_t>(Number(arg4, 7)))) ? 0 : 1;
  }
  if (command == "bytes" && arg3) {
    Bytes bytes = DigitImage(static_cast<int32_t>(Number(arg3, 0)), static_cast<uint32_t>(Number(arg4, 3)));
    if (bytes.size() >= 2) bytes[0] = bytes[1] = '0';
    return WriteFile(argv[2], bytes) ? 0 : 1;
  }
  if (command == "delphi") {
    Bytes cleaned;
    const Bytes program = MakeDelphiProgram(&cleaned);
    return WriteFile(argv[2], program) && (arg3 == nullptr || WriteFile(arg3, cleaned)) ? 0 : 1;
  }
  if (command == "many" && arg3) {
    long count = Number(arg3, 0);
    const std::string root = argv[2];
    for (long i = 0; i < count; ++i) {
      // 50 files a folder, 20 folders a level: a tree, not one huge folder.
      std::string folder = root + "/f" + std::to_string(i / 1000) + "/g" + std::to_string(i / 50 % 20);
      if (i % 50 == 0 && !MakeFolders(folder)) return 1;
      if (!WriteFile(folder + "/note" + std::to_string(i) + ".txt", Bytes{'q'})) return 1;
    }
    return 0;
  }
  return Usage();
}
