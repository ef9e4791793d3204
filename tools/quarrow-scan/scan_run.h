// quarrow-scan as a procedure over its arguments and two output streams, so that tests can run
// it in the process; the programs' entry points give it the real console.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "detect/matcher.h"

struct ScanConsole {
  // kStreamOut or kStreamErr; false when the text could not be written whole.
  virtual bool Write(int stream, const std::string& text) = 0;
  virtual bool IsTerminal(int stream) = 0;
  // Told once the options are read: JSON keeps UTF-8 where text takes the console's code page.
  virtual void UseJson(bool json) { (void)json; }

 protected:
  ~ScanConsole() = default;
};

// Runs the command and gives its exit code: 2 when the report could not be written; otherwise
// 1 infected files found, 2 usage error or an incomplete scan, 0 otherwise. A nonzero *stop
// (see stop_request.h) ends the walk after the files in hand; a failed write sets it too.
int RunQuarrowScan(const std::vector<std::u16string>& args, ScanConsole* console, std::atomic<int>* stop);

// Loads the four markers into matcher. Where memory does not allow it, says so on standard
// error and gives false, with nothing left to destroy: nothing may be examined, since every file
// would pass for clean.
bool LoadWholeMarkerMatcher(PatternMatcher* matcher, ScanConsole* console, bool json);
