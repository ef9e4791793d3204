// The system's words for the last failure on POSIX: strerror of errno.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/errors.h"

std::string PlatformLastErrorText() { return std::strerror(errno); }
