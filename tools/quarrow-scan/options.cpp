// Option parsing for quarrow-scan: short and long forms, "--opt=value", "--" ending the options.
#include "tools/quarrow-scan/options.h"

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/quarrow-scan/output.h"

const char kScanUsage[] =
    "usage: quarrow-scan [OPTIONS] PATH...\n"
    "       quarrow-scan [OPTIONS] --files-from FILE [PATH...]\n"
    "       quarrow-scan --restore DIR [--dry-run] [--json] [-q] [PATH...]\n"
    "       quarrow-scan --delphi [--dry-run] [--json] [DIR...]\n"
    "Examines every program and library below each folder (the endings .exe .dll .ocx .cpl .scr\n"
    ".bpl, in any case; the dialog examines .exe and .dll only), and each file named, whatever its\n"
    "name, for the Win32/Kessra infection and neutralises it in place. Archives and installers\n"
    "(.7z .rar .cab .msi .msp .msm by their first bytes, and programs carrying an NSIS, Inno Setup,\n"
    "7z or RAR payload) are not looked into: each is named on standard error, \"PATH: archive not\n"
    "examined (7z)\", and counted in the summary. Every entry of a folder is walked,\n"
    "names beginning with a full stop too (.wine, .vscode), but \".\" and \"..\"; links are not\n"
    "followed, and neither the backup folder nor any folder holding a file named %manifest.jsonl\n"
    "(an earlier backup folder, named on standard error) is walked. A file over 32 MiB is not\n"
    "examined: it is named on standard error and counted in the summary. On Windows, no PATH\n"
    "means every fixed drive.\n"
    "Each .zip file, and each program ending in a zip (a self-extracting archive), is opened: every\n"
    "member named .exe .dll .ocx .cpl .scr .bpl is examined (nested zips to 4 levels), named\n"
    "ARCHIVE!member/path.exe, and cleaned by rebuilding the archive with only those members\n"
    "changed. Members over 32 MiB, encrypted, or past the bounds against archive bombs are named\n"
    "on standard error.\n"
    "A file named .qr-XXXXXXXX.tmp (or .old) is what a clean or a backup that was interrupted (a\n"
    "kill, a power cut) left beside a file: it is removed, and said so on standard error, where it\n"
    "is the same as a file beside it, or that file's infected original or exact cleaned form (never\n"
    "with -n); any other is named and examined as a program is, whatever its ending.\n"
    "\n"
    "  -n, --dry-run     report infected files, change nothing\n"
    "      --all-files   examine every file that begins with \"MZ\" whatever its ending (.sys .efi\n"
    "                    .drv, none); of any other file only the first two bytes are read\n"
    "      --delphi      report on each Delphi 4-7 installation's Lib\\SysConst.dcu and SysConst.bak\n"
    "                    (clean, infected, missing), and restore an infected or missing unit from a\n"
    "                    clean SysConst.bak by the dialog's start-up repair's copy (with -n: only\n"
    "                    report). DIRs are installation folders, a Wine prefix's too; on Windows\n"
    "                    none means those the registry names, in both views\n"
    "  -j, --jobs N      check N files at once (default: one per processor; at most four per\n"
    "                    processor are started)\n"
    "      --backup DIR  keep each original in DIR under its full path + \".qrq\", encoded so that\n"
    "                    it holds no marker text, before rewriting it, and list it in DIR's\n"
    "                    manifest; a backup already there of the same bytes is used, one of an\n"
    "                    earlier clean of other bytes is kept beside (name%v2.qrq ...), a file\n"
    "                    whose backup name holds anything else is not cleaned; DIR is resolved\n"
    "                    once (LINK/.. is the parent of the link's target), may not be or hold\n"
    "                    a PATH, and is never walked\n"
    "      --restore DIR put back every original kept in DIR (with PATHs: only those) where the\n"
    "                    file is still the cleaned one, after checking its size and SHA-256;\n"
    "                    plain backups of 1.0.0 too (with -n: only say what would be done). Only\n"
    "                    an infected program whose cleaned form is the file at its absolute,\n"
    "                    resolved path goes back"
#ifndef _WIN32
    ", and only from a DIR, manifest and backups\n"
    "                    that no user but you or root owns or can write"
#endif
    "\n"
    "      --files-from FILE  scan each name listed in FILE (- for standard input), one a line,\n"
    "                    as a PATH given is scanned, after the PATHs given; read as it comes\n"
    "  -0, --null        names in the list end in a NUL byte, not a line end (find -print0)\n"
    "      --exclude-dir GLOB  never walk a folder whose name matches GLOB (* ? [...], "
#ifdef _WIN32
    "case ignored);\n"
#else
    "\\ takes the\n"
    "                    next character as it is);"
#endif
    " may be given again; a PATH named is walked\n"
    "                    whatever its name\n"
    "  -x, --one-file-system  enter no folder on another "
#ifdef _WIN32
    "volume (a folder mounted from another drive)\n"
#else
    "file system (a mount; as find -xdev)\n"
#endif
    "                    than the PATH walked\n"
    "      --json        one JSON object per line, on both streams, instead of text\n"
    "  -q, --quiet       no summary\n"
    "  -h, --help        this text\n"
    "      --version     the version\n"
    "\n"
#ifdef _WIN32
    "Text lines write a name's control characters, lone surrogates, format and direction\n"
    "characters and U+2028, U+2029 as \\u{...} (\\u{1B}, \\u{202E}), and a backslash before \"u{\"\n"
    "as \\u{5C}.\n"
#else
    "Text lines write a name's control characters and bytes that are not UTF-8 as \\xHH, format\n"
    "and direction characters and U+2028, U+2029 as \\u{202E}, a backslash as \\\\.\n"
#endif
    "JSON gives the exact name, with \"path_bytes\" (base64) where it is not valid Unicode. Why an\n"
    "infected file was not cleaned goes to standard error.\n"
    "\n"
    "Ctrl+C, "
#ifdef _WIN32
    "Ctrl+Break or closing the console"
#else
    "SIGTERM or SIGHUP"
#endif
    " stops the scan after the files in hand, each finished whole;\n"
    "every file changed is listed and the summary follows. A report that cannot be written (a\n"
    "full disk, a closed pipe) stops the scan in the same way, each file changed then named on\n"
    "standard error.\n"
    "\n"
    "Exit code: 2 when the report could not be written; otherwise 1 when an infected file was\n"
    "found; otherwise 2 for a usage error, a missing PATH, a file or folder that could not be read\n"
    "(or searched: out of memory), or a stopped scan; otherwise 0. Where memory does not allow\n"
    "the four markers to be loaded, nothing is examined and the exit code is 2.\n"
    "With --restore: 0 when every file is its original again, 1 when one was left as it is\n"
    "(changed since the clean, missing) or a PATH is in no line of the manifest, 2 for a usage\n"
    "error or a manifest or backup that cannot be read, is damaged, is refused or is no longer the\n"
    "original.\n"
    "With --delphi: 1 when a unit or a SysConst.bak is infected (restored or not), 2 for a DIR or a\n"
    "unit that cannot be read, a unit missing without a clean copy or a restore that failed,\n"
    "otherwise 0.\n";

namespace {

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

bool ParseJobs(const std::u16string& text, int* jobs) {
  if (text.empty() || text.size() > 4) return false;
  int value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  if (value < 1) return false;
  *jobs = value;
  return true;
}


// "-j4" becomes "-j" "4" and "-nq" becomes "-n" "-q", up to a "--".
std::vector<std::u16string> SplitShortOptions(const std::vector<std::u16string>& args) {
  std::vector<std::u16string> out;
  bool onlyPaths = false;
  for (const std::u16string& arg : args) {
    if (arg == u"--") onlyPaths = true;
    if (onlyPaths || arg.size() <= 2 || arg[0] != u'-' || arg[1] == u'-') {
      out.push_back(arg);
    } else if (arg[1] == u'j') {
      out.push_back(u"-j");
      out.push_back(arg.substr(2));
    } else if (arg.find_first_not_of(u"nqhx0", 1) == std::u16string::npos) {
      for (size_t k = 1; k < arg.size(); ++k) out.push_back(std::u16string(u"-") + arg[k]);
    } else {
      out.push_back(arg);  // an unknown option, named as it was given
    }
  }
  return out;
}

#ifdef _WIN32
char16_t Folded(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }
#else
char16_t Folded(char16_t c) { return c; }
#endif

// Whether inner is outer or lies below it (both resolved); Windows names ignore the case of A-Z.
bool WithinOrSame(const std::u16string& inner, const std::u16string& outer) {
  size_t length = outer.size();
  while (length > 0 && (outer[length - 1] == u'/' || outer[length - 1] == kPathSeparator)) --length;
  if (inner.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (Folded(inner[i]) != Folded(outer[i])) return false;
  }
  return inner.size() == length || inner[length] == u'/' || inner[length] == kPathSeparator;
}

// A pattern is matched against one folder name at a time: a path in it could never match.
bool ValidFolderPattern(const std::u16string& pattern, std::string* error) {
#ifdef _WIN32
  const bool hasSeparator = pattern.find_first_of(u"/\\") != std::u16string::npos;
#else
  const bool hasSeparator = pattern.find(u'/') != std::u16string::npos;
#endif
  if (pattern.empty() || hasSeparator) {
    *error = "option --exclude-dir needs a folder name or pattern, not a path";
    return false;
  }
  return true;
}

}  // namespace

bool ResolveBackupFolder(ScanOptions* options, std::string* error) {
  if (options->backupFolder.empty()) return true;
  const std::u16string folder = PlatformResolvedPath(options->backupFolder);
  if (folder.empty()) {
    *error = "the backup folder cannot be resolved (" + PlatformLastErrorText() + ")";
    return false;
  }
  // A tree inside the backups would be passed over, examining nothing. Backups inside the tree
  // are fine: the walk passes over the backup folder by its identity.
  for (const std::u16string& path : options->paths) {
    const std::u16string scanned = PlatformResolvedPath(path);
    if (scanned.empty()) continue;  // missing: the scan names it
    if (WithinOrSame(scanned, folder)) {
      const char* how = WithinOrSame(folder, scanned) ? " is " : " holds ";
      *error = "the backup folder " + EscapedPath(folder) + how + "a PATH being scanned, " + EscapedPath(scanned);
      return false;
    }
  }
  options->backupFolder = folder;
  return true;
}

bool ParseScanOptions(const std::vector<std::u16string>& given, ScanOptions* options, std::string* error) {
  *options = ScanOptions{};
  const std::vector<std::u16string> args = SplitShortOptions(given);
  bool onlyPaths = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::u16string& arg = args[i];
    if (onlyPaths || arg.size() < 2 || arg[0] != u'-') {
      options->paths.push_back(arg);
      continue;
    }
    std::u16string name = arg, value;
    bool hasValue = false;
    const size_t equals = arg.find(u'=');
    if (arg.compare(0, 2, u"--") == 0 && equals != std::u16string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      hasValue = true;
    }
    const bool takesValue = name == u"-j" || name == u"--jobs" || name == u"--backup" || name == u"--restore" ||
                            name == u"--files-from" || name == u"--exclude-dir";
    if (takesValue && !hasValue) {
      if (i + 1 >= args.size()) {
        *error = "option " + Narrow(name) + " needs a value";
        return false;
      }
      value = args[++i];
      hasValue = true;
    } else if (!takesValue && hasValue) {
      *error = "option " + Narrow(name) + " takes no value";
      return false;
    }
    if (name == u"--") {
      onlyPaths = true;
    } else if (name == u"-h" || name == u"--help") {
      options->help = true;
    } else if (name == u"--version") {
      options->version = true;
    } else if (name == u"-n" || name == u"--dry-run") {
      options->dryRun = true;
    } else if (name == u"-q" || name == u"--quiet") {
      options->quiet = true;
    } else if (name == u"--json") {
      options->json = true;
    } else if (name == u"--all-files") {
      options->allFiles = true;
    } else if (name == u"--delphi") {
      options->delphi = true;
    } else if (name == u"-j" || name == u"--jobs") {
      if (!ParseJobs(value, &options->jobs)) {
        *error = "option " + Narrow(name) + " needs a whole number from 1 to 9999";
        return false;
      }
    } else if (name == u"--backup") {
      if (value.empty()) {
        *error = "option --backup needs a folder";
        return false;
      }
      options->backupFolder = value;
    } else if (name == u"--restore") {
      if (value.empty()) {
        *error = "option --restore needs a folder";
        return false;
      }
      options->restoreFolder = value;
    } else if (name == u"--files-from") {
      if (value.empty()) {
        *error = "option --files-from needs a file (- for standard input)";
        return false;
      }
      options->filesFrom = value;
    } else if (name == u"-0" || name == u"--null") {
      options->nulSeparated = true;
    } else if (name == u"--exclude-dir") {
      if (!ValidFolderPattern(value, error)) return false;
      options->excludeDirs.push_back(value);
    } else if (name == u"-x" || name == u"--one-file-system") {
      options->oneFileSystem = true;
    } else {
      *error = "unknown option " + Narrow(arg);
      return false;
    }
  }
  if (options->delphi && (!options->restoreFolder.empty() || !options->backupFolder.empty() || options->allFiles)) {
    *error = "option --delphi takes no --restore, --backup or --all-files";
    return false;
  }
  // The installations are folders named on the command line; none of the walk's options apply.
  if (options->delphi && (!options->filesFrom.empty() || !options->excludeDirs.empty() || options->oneFileSystem)) {
    *error = "option --delphi takes no --files-from, --exclude-dir or --one-file-system";
    return false;
  }
  if (!options->restoreFolder.empty() && !options->backupFolder.empty()) {
    *error = "option --restore takes no --backup";
    return false;
  }
  // A restore walks nothing: these would be accepted and do nothing.
  if (!options->restoreFolder.empty() &&
      (!options->filesFrom.empty() || !options->excludeDirs.empty() || options->oneFileSystem)) {
    *error = "option --restore takes no --files-from, --exclude-dir or --one-file-system";
    return false;
  }
  if (options->nulSeparated && options->filesFrom.empty()) {
    *error = "option -0 needs --files-from";
    return false;
  }
  return true;
}
