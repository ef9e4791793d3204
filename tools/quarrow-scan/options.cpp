// Option parsing for quarrow-scan: short and long forms, "--opt=value", "--" ending the options.
#include "tools/quarrow-scan/options.h"

#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/paths.h"
#include "scan/name_case.h"
#include "tools/quarrow-scan/messages.h"
#include "tools/quarrow-scan/output.h"

const char* ScanUsage() { return MessageTextOf(kMsgUsage); }

namespace {

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Only one to four ASCII digits with a value of at least 1 pass, which gives 1 to 9999. Four
// digits cannot overflow an int. "", "0", "-2", "4x" and "12345" fail, and "0004" gives 4. *jobs
// is written only on success.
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
    // Once "--" is seen, it and every later argument pass through as given, so a path spelled
    // "-nq" after it stays one path.
    if (arg == u"--") onlyPaths = true;
    // Arguments of at most two characters ("-j", "-0", "-"), long options and words not starting
    // with '-' need no splitting.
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

// Whether inner is outer or lies below it (both resolved); Windows names ignore the case of A-Z.
bool WithinOrSame(const std::u16string& inner, const std::u16string& outer) {
  size_t length = outer.size();
  while (length > 0 && (outer[length - 1] == u'/' || outer[length - 1] == kPathSeparator)) --length;
  if (inner.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    // Each unit is compared after FoldedAsTheSystemDoes, so that case is treated the way the
    // platform's names treat it.
    if (FoldedAsTheSystemDoes(inner[i]) != FoldedAsTheSystemDoes(outer[i])) return false;
  }
  // The match must end at a component boundary: "/a/bc" is not within "/a/b", but "/a/b" and
  // "/a/b/c" are.
  return inner.size() == length || inner[length] == u'/' || inner[length] == kPathSeparator;
}

// A pattern is matched against one folder name at a time: a path in it could never match.
bool ValidFolderPattern(const std::u16string& pattern, std::string* error) {
#ifdef _WIN32
  // On Windows both '/' and '\' separate folders; on POSIX a backslash is an ordinary name
  // character, so only '/' is refused there.
  const bool hasSeparator = pattern.find_first_of(u"/\\") != std::u16string::npos;
#else
  const bool hasSeparator = pattern.find(u'/') != std::u16string::npos;
#endif
  if (pattern.empty() || hasSeparator) {
    *error = MessageTextOf(kMsgExcludeDirNeedsName);
    return false;
  }
  return true;
}

}  // namespace

bool ResolveBackupFolder(ScanOptions* options, std::string* error) {
  // Without --backup there is nothing to resolve, and this succeeds without touching options.
  if (options->backupFolder.empty()) return true;
  const std::u16string folder = PlatformResolvedPath(options->backupFolder);
  if (folder.empty()) {
    *error = FormatMessage(kMsgBackupNotResolved, {PlatformLastErrorText()});
    return false;
  }
  // A tree inside the backups would be passed over, examining nothing. Backups inside the tree
  // are fine: the walk passes over the backup folder by its identity.
  for (const std::u16string& path : options->paths) {
    const std::u16string scanned = PlatformResolvedPath(path);
    if (scanned.empty()) continue;  // missing: the scan names it
    // Only a scanned tree at or below the backup folder is refused. The reverse test picks the
    // message: folder "/b" with path "/b/" is within both ways and gives kMsgBackupIsPath, while
    // path "/b/x" gives kMsgBackupHoldsPath.
    if (WithinOrSame(scanned, folder)) {
      const MessageId how = WithinOrSame(folder, scanned) ? kMsgBackupIsPath : kMsgBackupHoldsPath;
      *error = FormatMessage(how, {EscapedPath(folder), EscapedPath(scanned)});
      return false;
    }
  }
  // The resolved spelling is stored only after every path has passed, so a failure leaves
  // backupFolder as it was given.
  options->backupFolder = folder;
  return true;
}

bool ParseScanOptions(const std::vector<std::u16string>& given, ScanOptions* options, std::string* error) {
  *options = ScanOptions{};
  const std::vector<std::u16string> args = SplitShortOptions(given);
  bool onlyPaths = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::u16string& arg = args[i];
    // After "--", a lone "-" and any word not starting with '-' are paths.
    if (onlyPaths || arg.size() < 2 || arg[0] != u'-') {
      options->paths.push_back(arg);
      continue;
    }
    std::u16string name = arg, value;
    bool hasValue = false;
    const size_t equals = arg.find(u'=');
    // Only long options split at the first '='. "--jobs=4" gives name "--jobs" and value "4", and
    // "--backup=" gives an empty value, which the checks below refuse. "-j=4" reaches here as "-j"
    // "=4", and ParseJobs refuses "=4".
    if (arg.compare(0, 2, u"--") == 0 && equals != std::u16string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      hasValue = true;
    }
    const bool takesValue = name == u"-j" || name == u"--jobs" || name == u"--backup" || name == u"--restore" ||
                            name == u"--files-from" || name == u"--exclude-dir" || name == u"--output" || name == u"--lang";
    // A value-taking option without '=' consumes the next argument, whatever it looks like:
    // "--output -q" names a report file "-q".
    if (takesValue && !hasValue) {
      if (i + 1 >= args.size()) {
        *error = FormatMessage(kMsgOptionNeedsValue, {Narrow(name)});
        return false;
      }
      value = args[++i];
      hasValue = true;
    } else if (!takesValue && hasValue) {
      *error = FormatMessage(kMsgOptionTakesNoValue, {Narrow(name)});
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
        *error = FormatMessage(kMsgOptionNeedsNumber, {Narrow(name)});
        return false;
      }
    } else if (name == u"--backup") {
      if (value.empty()) {
        *error = MessageTextOf(kMsgBackupNeedsFolder);
        return false;
      }
      // A repeated --backup, --restore, --files-from, --output or --lang keeps the last value,
      // while --exclude-dir accumulates.
      options->backupFolder = value;
    } else if (name == u"--restore") {
      if (value.empty()) {
        *error = MessageTextOf(kMsgRestoreNeedsFolder);
        return false;
      }
      options->restoreFolder = value;
    } else if (name == u"--files-from") {
      if (value.empty()) {
        *error = MessageTextOf(kMsgFilesFromNeedsFile);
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
    } else if (name == u"--output") {
      if (value.empty()) {
        *error = MessageTextOf(kMsgOutputNeedsFile);
        return false;
      }
      options->outputFile = value;
    } else if (name == u"--lang") {
      // Only "zh" and "en" are accepted, so an explicit empty value is refused even though an
      // empty lang is the default.
      if (value != u"zh" && value != u"en") {
        *error = MessageTextOf(kMsgLangNeedsName);
        return false;
      }
      options->lang = value;
    } else {
      *error = FormatMessage(kMsgUnknownOption, {Narrow(arg)});
      return false;
    }
  }
  // The conflict checks run after the loop on the finished record, so the order in which options
  // were given does not matter.
  if (options->delphi && (!options->restoreFolder.empty() || !options->backupFolder.empty() || options->allFiles)) {
    *error = MessageTextOf(kMsgDelphiTakesNoBackup);
    return false;
  }
  // The installations are folders named on the command line; none of the walk's options apply.
  if (options->delphi && (!options->filesFrom.empty() || !options->excludeDirs.empty() || options->oneFileSystem)) {
    *error = MessageTextOf(kMsgDelphiTakesNoWalk);
    return false;
  }
  if (!options->restoreFolder.empty() && !options->backupFolder.empty()) {
    *error = MessageTextOf(kMsgRestoreTakesNoBackup);
    return false;
  }
  // A restore walks nothing: these would be accepted and do nothing.
  if (!options->restoreFolder.empty() &&
      (!options->filesFrom.empty() || !options->excludeDirs.empty() || options->oneFileSystem)) {
    *error = MessageTextOf(kMsgRestoreTakesNoWalk);
    return false;
  }
  // -0 only describes the --files-from list, so without a list it is refused.
  if (options->nulSeparated && options->filesFrom.empty()) {
    *error = MessageTextOf(kMsgNullNeedsFilesFrom);
    return false;
  }
  return true;
}
