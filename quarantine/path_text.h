// A file's path as one line of text, for the scanner's report and the reasons its backups give.
#pragma once

#include <string>

// The path as UTF-8 for a terminal or a log, one text for one name: a reader can always tell the
// name back from the line. Written escaped are control characters, format characters (the
// bidirectional controls among them), the line and paragraph separators U+2028 and U+2029, and
// whatever is not valid on the system (a byte that is not UTF-8 on POSIX, a lone surrogate on
// Windows). Everything else is written as it is.
//
// On POSIX, where a name is bytes: a byte or control character is \xHH of its bytes, any other
// escaped character \u{202E}, and a backslash \\; so every backslash in the line begins an
// escape.
//
// On Windows, where a name is 16-bit units and the backslash is the separator, every escape is
// \u{...}: a control character or a lone surrogate by its unit (\u{1B}, \u{D800}), the others by
// their code point. A backslash is written as it is, except where "u{" follows it: then it is
// \u{5C}, so that "\u{" always begins an escape and a folder x holding a file "u{202E}b.exe"
// (C:\x\u{5C}u{202E}b.exe) never reads as a file "x", U+202E, "b.exe" (C:\x\u{202E}b.exe).
std::string EscapedPath(const std::u16string& path);
