// The report written to a file, whole or not at all.
#include "tools/quarrow-scan/report_file.h"

#include "platform/console.h"
#include "platform/errors.h"
#include "platform/write_beside.h"
#include "tools/quarrow-scan/messages.h"
#include "tools/quarrow-scan/output.h"

namespace {
#ifdef _WIN32
constexpr bool kCrlf = true;
#else
constexpr bool kCrlf = false;
#endif
}  // namespace

// A '\r' is inserted before each '\n' not already preceded by one: "a\nb\r\n" becomes
// "a\r\nb\r\n". Text that already holds CRLF is left as it is.
std::string WithCrlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

bool ReportFile::Write(int stream, const std::string& text) {
  // Only standard output goes to the file; every other stream passes to the console.
  if (stream != kStreamOut) return console->Write(stream, text);
  // After one failed write, every later write fails at once, so no text lands in the file after a
  // lost piece.
  if (failed) return false;
  std::string bytes = kCrlf ? WithCrlf(text) : text;
  // The byte-order mark goes only before the first write of a Windows text report, never into
  // JSON.
  if (!started && kCrlf && !json) bytes = "\xEF\xBB\xBF" + bytes;
  started = true;
  if (BesideWrite(&file, bytes.data(), bytes.size())) return true;
  failed = true;
  return false;
}

// Standard output is never reported as a terminal, since it goes to the file.
bool ReportFile::IsTerminal(int stream) { return stream == kStreamOut ? false : console->IsTerminal(stream); }

bool OpenReportFile(ReportFile* report, const std::u16string& path, bool json, ScanConsole* console, std::string* error) {
  report->console = console;
  report->json = json;
  if (BesideCreate(&report->file, path, BesideUser::kReport, 0644)) return true;
  *error = FormatMessage(kMsgOutputNotOpened, {EscapedPath(path), PlatformLastErrorText()});
  return false;
}

bool CloseReportFile(ReportFile* report, std::string* error) {
  // An empty report is a report too: no infected file.
  if (!report->failed && !report->started && kCrlf && !report->json) {
    report->started = true;
    report->failed = !BesideWrite(&report->file, "\xEF\xBB\xBF", 3);
  }
  // The target is replaced only when every write and the flush succeeded. Otherwise the new file
  // is rolled back and the target is left as it was.
  if (!report->failed && BesideFlush(&report->file) && BesideCommitReplace(&report->file)) return true;
  // The system's reason is captured before the rollback, so the rollback's own calls cannot
  // overwrite it.
  const std::string reason = PlatformLastErrorText();
  BesideRollBack(&report->file);
  *error = FormatMessage(kMsgOutputNotOpened, {EscapedPath(report->file.target), reason});
  return false;
}
