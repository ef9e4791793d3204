// The report on Delphi's run-time unit: the installations found as the repair finds them, each
// unit and backup read whole and judged by the four markers, and the repair's copy where the
// backup is clean.
#include "tools/quarrow-scan/delphi_units.h"

#include <cstdint>
#include <string>
#include <vector>

#include "detect/markers.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/fs_redirection.h"
#include "platform/new_files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "repair/delphi_repair.h"
#include "scan/name_case.h"
#include "tools/quarrow-scan/messages.h"
#include "tools/quarrow-scan/output.h"
#include "tools/quarrow-scan/scan_run.h"
#include "tools/quarrow-scan/stop_request.h"

namespace {

// kMissing is the default, so a path that does not exist gives a UnitFile with no reason and no
// bytes. kNotSearched is any TestInfection result other than infected or clean.
enum class UnitState { kClean, kInfected, kMissing, kEmpty, kUnreadable, kTooLarge, kNotSearched };

// The bytes are kept after judging so that a restore can check the copied unit against exactly the
// backup that was judged clean.
struct UnitFile {
  UnitState state = UnitState::kMissing;
  std::string reason;          // for kUnreadable
  std::vector<uint8_t> bytes;  // as read and judged
};

// Each outcome is chosen in turn. A missing path gives kMissing. A failed open or size query gives
// kUnreadable. If the open failed and the path is not a regular file, the reason is the not-a-file
// text; otherwise it is the system's last error. Over kMaxImageSize gives kTooLarge without
// reading anything. Zero bytes gives kEmpty. Anything else is read whole and judged by
// TestInfection.
UnitFile ReadAndJudge(PatternMatcher* matcher, const std::u16string& path) {
  UnitFile unit;
  if (PlatformPathKind(path) == kPathMissing) return unit;
  PlatformFile* file = PlatformOpenForReading(path);
  int64_t size = 0;
  if (file == nullptr || !PlatformFileSize(file, &size)) {
    unit.state = UnitState::kUnreadable;
    unit.reason = file == nullptr && PlatformPathKind(path) != kPathFile ? MessageTextOf(kMsgDelphiNotAFile) : PlatformLastErrorText();
    PlatformClose(file);
    return unit;
  }
  if (size > kMaxImageSize) {
    unit.state = UnitState::kTooLarge;
  } else if (size == 0) {
    unit.state = UnitState::kEmpty;
  } else {
    unit.bytes.resize(static_cast<size_t>(size));
    if (!PlatformReadAll(file, unit.bytes.data(), unit.bytes.size())) {
      unit.state = UnitState::kUnreadable;
      unit.reason = MessageTextOf(kMsgReadFailed);
    } else {
      // size is bounded by kMaxImageSize on this branch. Only kInfected and kClean map to
      // verdicts; every other result becomes kNotSearched.
      const InfectionTest test = TestInfection(static_cast<int32_t>(size), unit.bytes.data(), matcher);
      unit.state = test == InfectionTest::kInfected ? UnitState::kInfected
                   : test == InfectionTest::kClean  ? UnitState::kClean
                                                    : UnitState::kNotSearched;
    }
  }
  PlatformClose(file);
  return unit;
}

// kUnreadable leaves the switch so that its reason can be filled into the message. An empty unit
// reuses the leftover file's empty text.
std::string StateWords(const UnitFile& unit) {
  switch (unit.state) {
    case UnitState::kClean: return MessageTextOf(kMsgDelphiClean);
    case UnitState::kInfected: return MessageTextOf(kMsgResultInfected);
    case UnitState::kMissing: return MessageTextOf(kMsgDelphiMissing);
    case UnitState::kEmpty: return MessageTextOf(kMsgLeftoverEmpty);
    case UnitState::kTooLarge: return MessageTextOf(kMsgDelphiTooLarge);
    case UnitState::kNotSearched: return MessageTextOf(kMsgDelphiNotSearched);
    case UnitState::kUnreadable: break;
  }
  return FormatMessage(kMsgDelphiUnreadable, {unit.reason});
}

// These states mean the content got no verdict. One of them in the unit or in the backup marks the
// installation incomplete, which leads to exit 2 when nothing is infected.
bool Unjudged(UnitState state) {
  return state == UnitState::kUnreadable || state == UnitState::kTooLarge || state == UnitState::kNotSearched;
}

struct Installation {
  std::string version;  // "7.0", or "(version not known)"
  std::u16string lib;
};

struct Outcome {
  bool infected = false;
  bool incomplete = false;
};

// Compares character by character under the system's case folding, with no path normalisation.
// Differently written forms of one folder only match when the caller first makes both absolute, as
// VersionOfFolder does.
bool SameLib(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldedAsTheSystemDoes(a[i]) != FoldedAsTheSystemDoes(b[i])) return false;
  }
  return true;
}

// The digit '7' gives "7.0".
std::string VersionText(char16_t digit) { return std::string(1, static_cast<char>(digit)) + ".0"; }

// Every installation the registry names, the 32-bit view (where Delphi's installers write) first;
// one named in both views is taken once.
std::vector<Installation> RegistryInstallations() {
  std::vector<Installation> found;
  // Versions 4 to 7 are tried, the 32-bit view before the 64-bit one within each version. When
  // both views name the same lib folder, the first entry stays and the second is dropped.
  for (char16_t digit = u'4'; digit <= u'7'; ++digit) {
    for (int view : {kRegView32, kRegView64}) {
      DelphiInstallation named;
      if (!FindDelphiInstallation(digit, view, &named)) continue;
      bool known = false;
      for (const Installation& i : found) known = known || SameLib(i.lib, named.lib);
      if (!known) found.push_back({VersionText(digit), named.lib});
    }
  }
  return found;
}

// The version of a folder given on the command line, where the registry names it.
std::string VersionOfFolder(const std::u16string& lib, const std::vector<Installation>& named) {
  // Both sides are made absolute before comparing, so a relative command-line folder can still
  // match a registry path.
  const std::u16string absolute = PlatformAbsolutePath(lib);
  for (const Installation& i : named) {
    if (SameLib(PlatformAbsolutePath(i.lib), absolute)) return i.version;
  }
  return MessageTextOf(kMsgDelphiVersionUnknown);
}

// The repair's own copy, then the unit read back: restored only when it is now, byte for byte,
// the clean backup that was judged.
bool RestoreFromBackup(PatternMatcher* matcher, const Installation& at, const UnitFile& backup, std::string* whyNot) {
  if (!PlatformCopyFile(at.lib + u"SysConst.bak", at.lib + u"SysConst.dcu", false)) {
    *whyNot = PlatformLastErrorText();
    return false;
  }
  // The unit is read back after the copy. Anything other than a clean unit equal to the judged
  // backup is reported with the unit's state as it is now. An example is a file that changed
  // between judging and copying.
  const UnitFile now = ReadAndJudge(matcher, at.lib + u"SysConst.dcu");
  if (now.state == UnitState::kClean && now.bytes == backup.bytes) return true;
  *whyNot = FormatMessage(kMsgDelphiChangedWhileCopied, {StateWords(now)});
  return false;
}

// Restoring needs two things. The unit must be infected or missing, and the backup must be judged
// clean and pass IsUsableSysConstBackup. A dry run only reports that it would restore. A failed
// restore, or a missing unit with no usable backup, marks the installation incomplete. An infected
// unit without a backup only sets infected. An empty unit gets no action.
Outcome ReportInstallation(PatternMatcher* matcher, const Installation& at, const ScanOptions& options,
                           DelphiUnitWords* words) {
  Outcome outcome;
  const UnitFile unit = ReadAndJudge(matcher, at.lib + u"SysConst.dcu");
  const UnitFile backup = ReadAndJudge(matcher, at.lib + u"SysConst.bak");
  words->unit = at.lib + u"SysConst.dcu";
  words->version = at.version;
  words->unitState = StateWords(unit);
  words->backupState = StateWords(backup);
  outcome.infected = unit.state == UnitState::kInfected || backup.state == UnitState::kInfected;
  outcome.incomplete = Unjudged(unit.state) || Unjudged(backup.state);
  const bool backupClean = backup.state == UnitState::kClean && IsUsableSysConstBackup(at.lib + u"SysConst.bak");
  const bool unitWanted = unit.state == UnitState::kInfected || unit.state == UnitState::kMissing;
  if (unitWanted && backupClean) {
    std::string whyNot;
    if (options.dryRun) {
      words->action = MessageTextOf(kMsgDelphiWouldRestore);
    } else if (RestoreFromBackup(matcher, at, backup, &whyNot)) {
      words->action = MessageTextOf(kMsgDelphiRestored);
    } else {
      words->action = FormatMessage(kMsgDelphiNotRestored, {whyNot});
      outcome.incomplete = true;
    }
  } else if (unit.state == UnitState::kInfected) {
    words->action = MessageTextOf(kMsgDelphiInfectedNoBackup);
  } else if (unit.state == UnitState::kMissing) {
    words->action = MessageTextOf(kMsgDelphiMissingNoBackup);
    outcome.incomplete = true;
  } else if (backup.state == UnitState::kInfected) {
    // The dialog's start-up repair copies any SysConst.bak over the unit.
    words->action = MessageTextOf(kMsgDelphiBackupInfected);
  }
  return outcome;
}

}  // namespace

// The matcher is loaded first; if that fails the result is 2 before anything else happens. A given
// path that is not a folder writes an error line and marks the run incomplete. With no paths, the
// registry list is used, and an empty registry list writes only a notice. The exit code checks in
// this order: a failed write, then infection, then incomplete or stopped. For example, one
// infected unit plus one unreadable backup gives 1.
int RunDelphiUnits(const ScanOptions& options, ScanConsole* console, std::atomic<int>* stop) {
  PatternMatcher matcher{nullptr, 0};
  if (!LoadWholeMarkerMatcher(&matcher, console, options.json)) return 2;
  const std::vector<Installation> named = RegistryInstallations();
  std::vector<Installation> installations;
  bool incomplete = false, infected = false, reportFailed = false;
  for (const std::u16string& folder : options.paths) {
    if (PlatformPathKind(folder) != kPathFolder) {
      incomplete = true;
      reportFailed |= !console->Write(kStreamErr, UnreadableLine(folder, MessageTextOf(kMsgDelphiNoSuchFolder), options.json));
      continue;
    }
    const std::u16string lib = DelphiLibFolder(folder);
    // The given folder is turned into its Lib folder; its version is looked up among the
    // registry's installations.
    installations.push_back({VersionOfFolder(lib, named), lib});
  }
  if (options.paths.empty()) {
    installations = named;
    if (named.empty()) {
      reportFailed |= !console->Write(kStreamErr, MessageLine(MessageTextOf(kMsgDelphiNoneInRegistry), options.json));
    }
  }
  // A 32-bit scanner on 64-bit Windows must see an installation under System32 as it is.
  PlatformFsRedirection redirection = PlatformDisableFsRedirection();
  for (const Installation& at : installations) {
    // A stop request skips every installation not yet reported.
    if (StopRequested(stop)) break;
    DelphiUnitWords words;
    const Outcome outcome = ReportInstallation(&matcher, at, options, &words);
    infected |= outcome.infected;
    incomplete |= outcome.incomplete;
    reportFailed |= !console->Write(kStreamOut, DelphiUnitLine(words, options.json));
  }
  PlatformRevertFsRedirection(redirection);
  MatcherDestroy(&matcher);
  if (reportFailed) return 2;
  if (infected) return 1;
  // A stop seen after the last installation still gives 2.
  return incomplete || StopRequested(stop) ? 2 : 0;
}
