// The names of --files-from: split as they are read, each handed on once it is whole.
#pragma once

#include <functional>
#include <string>

#include "platform/name_list.h"

// Reads list to its end, handing each name to onName: names end in a line end ("\n"; on Windows
// "\r\n" too) or, with nulSeparated, in NUL; the last may lack its end; empty names are passed
// over. Stops early, true, when onName returns false. False when the list could not be read to
// its end, with the system's words in *error.
bool ReadNameList(PlatformNameList* list, bool nulSeparated, const std::function<bool(const std::u16string&)>& onName,
                  std::string* error);
