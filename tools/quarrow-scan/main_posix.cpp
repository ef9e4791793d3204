// quarrow-scan's entry point on POSIX: arguments are native bytes, kept without loss.
#include <string>
#include <vector>

#include "platform/paths.h"
#include "tools/quarrow-scan/console_entry.h"

int main(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) args.push_back(PosixTextFromBytes(argv[i]));
  return RunOnConsole(args);
}
