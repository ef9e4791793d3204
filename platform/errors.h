// The system's own words for what just failed, for the reports of every layer above.
// One implementation per system (posix/errors.cpp, win32/errors.cpp).
#pragma once

#include <string>

// The system's words, UTF-8, for the last failed operation of the calling thread.
std::string PlatformLastErrorText();
