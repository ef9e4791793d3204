// The real console for quarrow-scan, and the stop request that Ctrl+C and its kin raise.
#include "tools/quarrow-scan/console_entry.h"

#include <atomic>

#include "platform/console.h"
#include "tools/quarrow-scan/scan_run.h"
#include "tools/quarrow-scan/stop_request.h"

namespace {

std::atomic<int> gStopRequest{0};
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt handler stores to it");

void OnInterrupt() { RequestStop(&gStopRequest, kStopInterrupted); }

// A console is given text as it is; a file or a pipe takes the system's conventions for it.
struct SystemConsole final : ScanConsole {
  bool json = false;
  bool Write(int stream, const std::string& text) override {
    return PlatformWriteStream(stream, PlatformStreamIsTerminal(stream) ? text : PlatformRedirectedText(text, json));
  }
  bool IsTerminal(int stream) override { return PlatformStreamIsTerminal(stream); }
  void UseJson(bool useJson) override { json = useJson; }
};

}  // namespace

int RunOnConsole(const std::vector<std::u16string>& args) {
  PlatformOnInterrupt(OnInterrupt);
  SystemConsole console;
  return RunQuarrowScan(args, &console, &gStopRequest);
}
