// The lines quarrow-scan writes, text and JSON.
#include "tools/quarrow-scan/output.h"

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/utf8.h"
#include "quarantine/json_text.h"

namespace {

std::string Megabytes(int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
  return text;
}

std::string Rate(int64_t bytes, double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0);
  return text;
}

// A member's text (valid UTF-8) for one line: controls, format characters, the line and
// paragraph separators and the backslash as \u{...}, so that every backslash begins an escape.
std::string EscapedMemberText(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char b = static_cast<unsigned char>(utf8[i]);
    const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < n && i + k < utf8.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    if (c < 0x20 || c == '\\' || (c >= 0x7F && c < 0xA0) || IsFormatCharacter(c) || c == 0x2028 || c == 0x2029) {
      char text[16];
      std::snprintf(text, sizeof text, "\\u{%X}", static_cast<unsigned>(c));
      out += text;
    } else {
      out.append(utf8, i, n);
    }
    i += n;
  }
  return out;
}

// The subject of a member's line: "ARCHIVE!MEMBER" in text, the JSON members without braces.
std::string MemberSubject(const std::u16string& path, const MemberName& member, bool json) {
  if (!json) return EscapedPath(path) + "!" + EscapedMemberText(member.text);
  std::string out = JsonPathMembers(path) + ",\"member\":" + JsonString(member.text);
  if (!member.exact) out += ",\"member_bytes\":\"" + Base64(member.bytes) + "\"";
  return out;
}

}  // namespace

std::string MemberFindingLine(const std::u16string& path, const MemberName& member, int32_t result, bool dryRun, bool json) {
  const char* verdict = dryRun ? "infected" : result == 2 ? "cleaned" : "infected, not cleaned";
  if (json) return "{" + MemberSubject(path, member, true) + ",\"result\":\"" + verdict + "\"}\n";
  return MemberSubject(path, member, false) + ": " + verdict + "\n";
}

std::string MemberNotCleanedLine(const std::u16string& path, const MemberName& member, const std::string& reason, bool json) {
  if (json) return "{" + MemberSubject(path, member, true) + ",\"result\":\"not cleaned\",\"reason\":" + JsonString(reason) + "}\n";
  return MemberSubject(path, member, false) + ": not cleaned: " + reason + "\n";
}

std::string MemberUnreadableLine(const std::u16string& path, const MemberName& member, const std::string& reason, bool json) {
  if (json) return "{" + MemberSubject(path, member, true) + ",\"result\":\"cannot read\",\"reason\":" + JsonString(reason) + "}\n";
  return MemberSubject(path, member, false) + ": cannot read (" + reason + ")\n";
}

std::string MemberNotExaminedLine(const std::u16string& path, const MemberName& member, const std::string& reason, bool json) {
  if (json) return "{" + MemberSubject(path, member, true) + ",\"skipped\":" + JsonString(reason) + "}\n";
  return MemberSubject(path, member, false) + ": not examined (" + reason + ")\n";
}

std::string FindingLine(const std::u16string& path, int32_t result, bool dryRun, bool json) {
  const char* verdict = dryRun ? "infected" : result == 2 ? "cleaned" : "infected, not cleaned";
  if (json) return "{" + JsonPathMembers(path) + ",\"result\":\"" + verdict + "\"}\n";
  return EscapedPath(path) + ": " + verdict + "\n";
}

std::string UnreadableLine(const std::u16string& path, const std::string& reason, bool json) {
  if (json) return "{" + JsonPathMembers(path) + ",\"result\":\"cannot read\",\"reason\":" + JsonString(reason) + "}\n";
  return EscapedPath(path) + ": cannot read (" + reason + ")\n";
}

std::string NotCleanedLine(const std::u16string& path, const std::string& reason, bool json) {
  if (json) return "{" + JsonPathMembers(path) + ",\"result\":\"not cleaned\",\"reason\":" + JsonString(reason) + "}\n";
  return EscapedPath(path) + ": not cleaned: " + reason + "\n";
}

std::string TooLargeLine(const std::u16string& path, bool json) {
  if (json) return "{" + JsonPathMembers(path) + ",\"skipped\":\"over 32 MiB\"}\n";
  return EscapedPath(path) + ": not examined (over 32 MiB)\n";
}

std::string ArchiveNotExaminedLine(const std::u16string& path, const std::string& format, bool json) {
  if (json) return "{" + JsonPathMembers(path) + ",\"skipped\":\"archive not examined\",\"archive\":" + JsonString(format) + "}\n";
  return EscapedPath(path) + ": archive not examined (" + format + ")\n";
}

std::string PathNoteLine(const std::u16string& path, const std::string& note, bool json) {
  if (json) return "{" + JsonPathMembers(path) + ",\"note\":" + JsonString(note) + "}\n";
  return EscapedPath(path) + ": " + note + "\n";
}

std::string MessageLine(const std::string& text, bool json) {
  if (json) return "{\"message\":" + JsonString(text) + "}\n";
  return "quarrow-scan: " + text + "\n";
}

std::string DelphiUnitLine(const DelphiUnitWords& w, bool json) {
  if (json) {
    return "{" + JsonPathMembers(w.unit) + ",\"delphi\":" + JsonString(w.version) + ",\"unit\":" + JsonString(w.unitState) +
           ",\"backup\":" + JsonString(w.backupState) + (w.action.empty() ? "" : ",\"action\":" + JsonString(w.action)) +
           "}\n";
  }
  return EscapedPath(w.unit) + ": Delphi " + w.version + ": unit " + w.unitState + ", SysConst.bak " + w.backupState +
         (w.action.empty() ? "" : ": " + w.action) + "\n";
}

std::string SummaryText(const ScanTotals& t, bool dryRun, bool json) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", t.seconds);
  // Named only where a drive was passed over, so that every other summary stays as it was.
  std::string drives;
  for (const auto& d : t.drivesPassedOver) {
    if (json) {
      drives += std::string(drives.empty() ? "" : ",") + "{" + JsonPathMembers(d.first) + ",\"reason\":" + JsonString(d.second) + "}";
    } else {
      drives += (drives.empty() ? "" : ", ") + EscapedPath(d.first) + " (" + d.second + ")";
    }
  }
  if (!drives.empty()) drives = json ? ",\"drives_passed_over\":[" + drives + "]" : "\ndrives passed over: " + drives;
  if (json) {
    return "{\"seen\":" + std::to_string(t.seen) + ",\"examined\":" + std::to_string(t.examined) +
           ",\"mb_read\":" + Megabytes(t.bytesRead) + ",\"infected\":" + std::to_string(t.infected) +
           ",\"cleaned\":" + std::to_string(t.cleaned) + ",\"not_cleaned\":" + std::to_string(t.notCleaned) +
           ",\"unreadable\":" + std::to_string(t.unreadable) +
           ",\"not_examined_over_32_mib\":" + std::to_string(t.tooLarge) +
           ",\"archives_not_examined\":" + std::to_string(t.archivesNotExamined) + ",\"seconds\":" + seconds +
           ",\"mb_per_s\":" + Rate(t.bytesRead, t.seconds) + ",\"dry_run\":" + (dryRun ? "true" : "false") + drives + "}\n";
  }
  return "files seen: " + std::to_string(t.seen) + "\nexamined: " + std::to_string(t.examined) +
         "\nMB read: " + Megabytes(t.bytesRead) + "\ninfected: " + std::to_string(t.infected) +
         "\ncleaned: " + std::to_string(t.cleaned) + "\nnot cleaned: " + std::to_string(t.notCleaned) +
         "\nunreadable: " + std::to_string(t.unreadable) +
         "\nnot examined (over 32 MiB): " + std::to_string(t.tooLarge) +
         "\narchives not examined: " + std::to_string(t.archivesNotExamined) + "\nseconds: " + seconds +
         "\nMB/s: " + Rate(t.bytesRead, t.seconds) + drives + (dryRun ? "\n(dry run: nothing was changed)\n" : "\n");
}

std::string ProgressLine(const ScanTotals& t, const std::u16string& folder, size_t width) {
  std::string head = std::to_string(t.seen) + " seen, " + std::to_string(t.examined) + " examined, " +
                     Megabytes(t.bytesRead) + " MB, " + Rate(t.bytesRead, t.seconds) + " MB/s  ";
  if (head.size() >= width) return head.substr(0, width);
  // The folder keeps its end, which says where the walk is; counted in 16-bit units.
  const size_t room = width - head.size();
  std::u16string shown = folder;
  if (shown.size() > room) shown = u"..." + folder.substr(folder.size() - (room > 3 ? room - 3 : 0));
  return head + EscapedPath(shown);
}
