// quarrow-scan's entry point on Windows: the wide command line, so that every name arrives whole.
#include <string>
#include <vector>

#include "tools/quarrow-scan/console_entry.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
  return RunOnConsole(args);
}
