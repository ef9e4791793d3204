// What both entry points share: the real console and the stop request.
#pragma once

#include <string>
#include <vector>

// Runs quarrow-scan over the real standard streams, Ctrl+C (and SIGTERM, SIGHUP, Ctrl+Break, a
// closed console) stopping it after the files in hand.
int RunOnConsole(const std::vector<std::u16string>& args);
