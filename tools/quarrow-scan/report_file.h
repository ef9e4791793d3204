// --output FILE: the report (what goes to standard output) written to a file beside FILE, which
// takes FILE's name only when the scan ends; everything else still goes to the console.
#pragma once

#include <string>

#include "platform/write_beside.h"
#include "tools/quarrow-scan/scan_run.h"

// Text in UTF-8 with a byte-order mark and CRLF line ends on Windows (as Notepad reads it), JSON
// without the mark; UTF-8 with LF on POSIX.
struct ReportFile final : ScanConsole {
  ScanConsole* console = nullptr;  // standard error goes here
  BesideFile file;
  bool json = false;
  bool failed = false;  // a write failed: the file is not whole and never takes the name
  bool started = false;  // the mark is written

  bool Write(int stream, const std::string& text) override;
  bool IsTerminal(int stream) override;
};

// False, with the message to give, where the file cannot be made.
bool OpenReportFile(ReportFile* report, const std::u16string& path, bool json, ScanConsole* console, std::string* error);
// Puts the report in its place; false, with the message, where any write or the commit failed
// (whatever was at the path then stays as it was).
bool CloseReportFile(ReportFile* report, std::string* error);

// "\n" as "\r\n" (an "\r\n" already there stays as it is).
std::string WithCrlf(const std::string& text);
