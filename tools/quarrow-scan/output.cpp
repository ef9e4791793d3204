// The lines quarrow-scan writes, text and JSON.
#include "tools/quarrow-scan/output.h"

#include <cstdio>
#include <string>

#include "platform/utf8.h"
#include "quarantine/json_text.h"
#include "tools/quarrow-scan/messages.h"

namespace {

// The result is decimal megabytes with one decimal: 1,500,000 bytes gives "1.5". JSON uses the
// same text as a bare number.
std::string Megabytes(int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
  return text;
}

std::string Rate(int64_t bytes, double seconds) {
  char text[32];
  // When no time has passed (zero or negative seconds), the result is "0.0" instead of a division
  // by zero. For example, 3,000,000 bytes in 2 s gives "1.5".
  std::snprintf(text, sizeof text, "%.1f", seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0);
  return text;
}

// A member's text (valid UTF-8) for one line: controls, format characters, the line and
// paragraph separators and the backslash as \u{...}, so that every backslash begins an escape.
std::string EscapedMemberText(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char b = static_cast<unsigned char>(utf8[i]);
    // The sequence length is taken from the lead byte alone, relying on valid UTF-8: 0xE4 gives 3
    // bytes.
    const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    // The k < size bound keeps a sequence cut short at the end of the string from being read past
    // that end.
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
  // The JSON form is members without braces, so each caller adds its own result fields and closes
  // the object.
  std::string out = JsonPathMembers(path) + ",\"member\":" + JsonString(member.text);
  // The raw stored bytes are added only when member.text is not exactly those bytes, so a reader
  // can still get at the stored name.
  if (!member.exact) out += ",\"member_bytes\":\"" + Base64(member.bytes) + "\"";
  return out;
}

// The longest start of text that takes at most columns, never cutting a character.
std::string CutToColumns(const std::string& text, size_t columns) {
  size_t end = 0;
  while (end < text.size()) {
    size_t next = end + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    // The whole prefix is re-measured each step, and the cut stops before the first character that
    // would exceed columns: "ab中" in 3 columns gives "ab".
    if (TextColumns(text.substr(0, next)) > columns) break;
    end = next;
  }
  return text.substr(0, end);
}

}  // namespace

std::string MemberFindingLine(const std::u16string& path, const MemberName& member, int32_t result, bool dryRun, bool json) {
  // In a dry run the verdict is always "infected", whatever result holds. Otherwise a result of 2
  // means cleaned, and any other value means infected but not cleaned.
  const MessageId verdict = dryRun ? kMsgResultInfected : result == 2 ? kMsgResultCleaned : kMsgResultInfectedNotCleaned;
  // JSON verdicts always use the English message text, so JSON output does not change with --lang.
  // The text form uses the run's language.
  if (json) return "{" + MemberSubject(path, member, true) + ",\"result\":\"" + MessageTextIn(Language::kEnglish, verdict) + "\"}\n";
  return FormatMessage(kMsgLineFinding, {MemberSubject(path, member, false), MessageTextOf(verdict)});
}

std::string MemberNotCleanedLine(const std::u16string& path, const MemberName& member, const std::string& reason, bool json) {
  if (json) return "{" + MemberSubject(path, member, true) + ",\"result\":\"not cleaned\",\"reason\":" + JsonString(reason) + "}\n";
  return FormatMessage(kMsgLineNotCleaned, {MemberSubject(path, member, false), reason});
}

std::string MemberUnreadableLine(const std::u16string& path, const MemberName& member, const std::string& reason, bool json) {
  if (json) return "{" + MemberSubject(path, member, true) + ",\"result\":\"cannot read\",\"reason\":" + JsonString(reason) + "}\n";
  return FormatMessage(kMsgLineUnreadable, {MemberSubject(path, member, false), reason});
}

std::string MemberNotExaminedLine(const std::u16string& path, const MemberName& member, const std::string& reason, bool json) {
  if (json) return "{" + MemberSubject(path, member, true) + ",\"skipped\":" + JsonString(reason) + "}\n";
  return FormatMessage(kMsgLineNotExamined, {MemberSubject(path, member, false), reason});
}

// Three-byte forms from U+1000 on are taken as wide: the texts here hold no narrow ones.
size_t TextColumns(const std::string& text) {
  size_t columns = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    // Continuation bytes add nothing, so each character is counted once, at its lead byte.
    if ((b & 0xC0) == 0x80) continue;
    // Lead bytes 0xE1 to 0xEF (U+1000 to U+FFFF) count two. ASCII, two-byte forms, 0xE0 (below
    // U+1000) and four-byte forms count one, so "a中" takes 3 columns.
    columns += b >= 0xE1 && b < 0xF0 ? 2 : 1;
  }
  return columns;
}

std::string FindingLine(const std::u16string& path, int32_t result, bool dryRun, bool json) {
  const MessageId verdict = dryRun ? kMsgResultInfected : result == 2 ? kMsgResultCleaned : kMsgResultInfectedNotCleaned;
  if (json) return "{" + JsonPathMembers(path) + ",\"result\":\"" + MessageTextIn(Language::kEnglish, verdict) + "\"}\n";
  return FormatMessage(kMsgLineFinding, {EscapedPath(path), MessageTextOf(verdict)});
}

std::string UnreadableLine(const std::u16string& path, const std::string& reason, bool json) {
  if (json) return "{" + JsonPathMembers(path) + ",\"result\":\"cannot read\",\"reason\":" + JsonString(reason) + "}\n";
  return FormatMessage(kMsgLineUnreadable, {EscapedPath(path), reason});
}

std::string NotCleanedLine(const std::u16string& path, const std::string& reason, bool json) {
  if (json) return "{" + JsonPathMembers(path) + ",\"result\":\"not cleaned\",\"reason\":" + JsonString(reason) + "}\n";
  return FormatMessage(kMsgLineNotCleaned, {EscapedPath(path), reason});
}

std::string TooLargeLine(const std::u16string& path, bool json) {
  // The JSON skip reason is fixed English text, independent of the message language.
  if (json) return "{" + JsonPathMembers(path) + ",\"skipped\":\"over 32 MiB\"}\n";
  return FormatMessage(kMsgLineTooLarge, {EscapedPath(path)});
}

std::string ArchiveNotExaminedLine(const std::u16string& path, const std::string& format, bool json) {
  if (json) return "{" + JsonPathMembers(path) + ",\"skipped\":\"archive not examined\",\"archive\":" + JsonString(format) + "}\n";
  return FormatMessage(kMsgLineArchiveNotExamined, {EscapedPath(path), format});
}

std::string PathNoteLine(const std::u16string& path, const std::string& note, bool json) {
  if (json) return "{" + JsonPathMembers(path) + ",\"note\":" + JsonString(note) + "}\n";
  return FormatMessage(kMsgLinePathNote, {EscapedPath(path), note});
}

std::string LeftoverNote(const LeftoverReport& report) {
  const std::string sibling = EscapedPath(report.sibling);
  std::string relation;
  // relation is composed for every verdict, but only kRemoved and kRedundant put it into the note.
  switch (report.relation) {
    case LeftoverRelation::kSameBytes: relation = FormatMessage(kMsgLeftoverSameAs, {sibling}); break;
    case LeftoverRelation::kOriginalOf: relation = FormatMessage(kMsgLeftoverOriginalOf, {sibling}); break;
    case LeftoverRelation::kCleanedFormOf: relation = FormatMessage(kMsgLeftoverCleanedFormOf, {sibling}); break;
    case LeftoverRelation::kEmpty: relation = MessageTextOf(kMsgLeftoverEmpty); break;
  }
  switch (report.verdict) {
    case LeftoverVerdict::kGone: return std::string();
    case LeftoverVerdict::kRemoved: return FormatMessage(kMsgLeftoverRemoved, {relation});
    case LeftoverVerdict::kRedundant: {
      // A dry run's word is the examination's own; a failed removal's is the system's.
      const std::string why = report.reason == "dry run" ? MessageTextOf(kMsgLeftoverDryRun) : report.reason;
      return FormatMessage(kMsgLeftoverKept, {relation, why});
    }
    case LeftoverVerdict::kUnrelated: return MessageTextOf(kMsgLeftoverLeft);
    case LeftoverVerdict::kUnreadable: return FormatMessage(kMsgLeftoverUnreadable, {report.reason});
  }
  // This is reached only for a verdict outside the listed cases.
  return MessageTextOf(kMsgLeftoverLeft);
}

std::string MessageLine(const std::string& text, bool json) {
  if (json) return "{\"message\":" + JsonString(text) + "}\n";
  return FormatMessage(kMsgLineMessage, {text});
}

std::string ResultLine(const std::u16string& path, const std::string& result, bool json) {
  if (json) return "{" + JsonPathMembers(path) + ",\"result\":" + JsonString(result) + "}\n";
  return FormatMessage(kMsgLineFinding, {EscapedPath(path), result});
}

std::string RestoreSummaryText(const RestoreTotals& t, bool dryRun, bool json) {
  // JSON always carries all six counts, while the text adds the not-in-manifest part only when
  // paths were named and the earlier-backups part only when that count is non-zero.
  if (json) {
    return "{\"restored\":" + std::to_string(t.restored) + ",\"already_original\":" + std::to_string(t.already) +
           ",\"left\":" + std::to_string(t.left) + ",\"not_put_back\":" + std::to_string(t.notPutBack) +
           ",\"not_in_manifest\":" + std::to_string(t.notInManifest) + ",\"earlier_backups\":" + std::to_string(t.earlier) +
           ",\"dry_run\":" + (dryRun ? "true" : "false") + "}\n";
  }
  return FormatMessage(kMsgRestoreSummary, {MessageTextOf(dryRun ? kMsgRestoreToDo : kMsgRestoreDone), std::to_string(t.restored),
                                            std::to_string(t.already), std::to_string(t.left), std::to_string(t.notPutBack)}) +
         (t.pathsNamed ? FormatMessage(kMsgRestoreSummaryNotInManifest, {std::to_string(t.notInManifest)}) : std::string()) +
         (t.earlier == 0 ? std::string() : FormatMessage(kMsgRestoreSummaryEarlier, {std::to_string(t.earlier)})) +
         (dryRun ? MessageTextOf(kMsgSummaryDryRun) : "");
}

std::string DelphiUnitLine(const DelphiUnitWords& w, bool json) {
  if (json) {
    return "{" + JsonPathMembers(w.unit) + ",\"delphi\":" + JsonString(w.version) + ",\"unit\":" + JsonString(w.unitState) +
           ",\"backup\":" + JsonString(w.backupState) + (w.action.empty() ? "" : ",\"action\":" + JsonString(w.action)) +
           "}\n";
  }
  if (w.action.empty()) return FormatMessage(kMsgDelphiLine, {EscapedPath(w.unit), w.version, w.unitState, w.backupState});
  return FormatMessage(kMsgDelphiLineAction, {EscapedPath(w.unit), w.version, w.unitState, w.backupState, w.action});
}

std::string SummaryText(const ScanTotals& t, bool dryRun, bool json) {
  char seconds[32];
  // Seconds get two decimals here, while the megabytes and rate get one.
  std::snprintf(seconds, sizeof seconds, "%.2f", t.seconds);
  // Named only where a drive was passed over, so that every other summary stays as it was.
  std::string drives;
  for (const auto& d : t.drivesPassedOver) {
    if (json) {
      // Drives are joined as JSON objects with commas in JSON, and with the localized separator in
      // text.
      drives += std::string(drives.empty() ? "" : ",") + "{" + JsonPathMembers(d.first) + ",\"reason\":" + JsonString(d.second) + "}";
    } else {
      drives += (drives.empty() ? "" : MessageTextOf(kMsgListSeparator)) +
                FormatMessage(kMsgSummaryDrive, {EscapedPath(d.first), d.second});
    }
  }
  // The drives are wrapped only when some were passed over, so otherwise the JSON key and the text
  // clause are absent.
  if (!drives.empty()) drives = json ? ",\"drives_passed_over\":[" + drives + "]" : FormatMessage(kMsgSummaryDrives, {drives});
  if (json) {
    return "{\"seen\":" + std::to_string(t.seen) + ",\"examined\":" + std::to_string(t.examined) +
           ",\"mb_read\":" + Megabytes(t.bytesRead) + ",\"infected\":" + std::to_string(t.infected) +
           ",\"cleaned\":" + std::to_string(t.cleaned) + ",\"not_cleaned\":" + std::to_string(t.notCleaned) +
           ",\"unreadable\":" + std::to_string(t.unreadable) +
           ",\"not_examined_over_32_mib\":" + std::to_string(t.tooLarge) +
           ",\"archives_not_examined\":" + std::to_string(t.archivesNotExamined) + ",\"seconds\":" + seconds +
           ",\"mb_per_s\":" + Rate(t.bytesRead, t.seconds) + ",\"dry_run\":" + (dryRun ? "true" : "false") + drives + "}\n";
  }
  return FormatMessage(kMsgSummary, {std::to_string(t.seen), std::to_string(t.examined), Megabytes(t.bytesRead),
                                     std::to_string(t.infected), std::to_string(t.cleaned), std::to_string(t.notCleaned),
                                     std::to_string(t.unreadable), std::to_string(t.tooLarge)}) +
         FormatMessage(kMsgSummaryArchives, {std::to_string(t.archivesNotExamined)}) +
         FormatMessage(kMsgSummarySeconds, {seconds}) + FormatMessage(kMsgSummaryRate, {Rate(t.bytesRead, t.seconds)}) +
         drives + (dryRun ? MessageTextOf(kMsgSummaryDryRun) : "");
}

std::string ProgressLine(const ScanTotals& t, const std::u16string& folder, size_t width) {
  const std::string head = FormatMessage(
      kMsgProgress, {std::to_string(t.seen), std::to_string(t.examined), Megabytes(t.bytesRead), Rate(t.bytesRead, t.seconds)});
  const size_t headColumns = TextColumns(head);
  // When the counts alone fill the width, they are cut to it and the folder is left out.
  if (headColumns >= width) return CutToColumns(head, width);
  // The folder keeps its end, which says where the walk is.
  const size_t room = width - headColumns;
  std::string shown = EscapedPath(folder);
  // One leading UTF-16 unit is dropped at a time, and the rest is re-escaped behind "...", until
  // it fits or the folder runs out. For example, with room 10 and "/home/user/src" escaped as
  // written, the result is "...ser/src".
  for (size_t from = 0; TextColumns(shown) > room && from < folder.size(); ) {
    ++from;
    // A low surrogate left at the new start is skipped as well, so a pair is never split and
    // escaped as half a character.
    if (from < folder.size() && folder[from] >= 0xDC00 && folder[from] < 0xE000) ++from;  // a pair stays whole
    shown = "..." + EscapedPath(folder.substr(from));
  }
  // The final cut covers whatever the loop could not shorten enough, including a room under three
  // columns, where "..." itself is cut.
  return head + CutToColumns(shown, room);
}
