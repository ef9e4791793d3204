// A file's path as one line of text, for the scanner's report and the reasons its backups give.
#pragma once

#include <string>

// The path as UTF-8 for a terminal or a log, one text for one name: control characters, and
// whatever is not valid UTF-8 on the system (lone surrogates), written as \xHH of their bytes;
// format characters (the bidirectional controls among them) as \u{202E}; on POSIX a backslash
// as \\, so that no name reads as another one's escape. On Windows the backslash is the
// separator and stays.
std::string EscapedPath(const std::u16string& path);
