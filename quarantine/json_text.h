// JSON texts of quarrow-scan: strings that any parser reads back exactly, and a file's path
// given so that it names that one file, whatever bytes or code units its name holds.
#pragma once

#include <string>

// Unicode format characters (general category Cf), the bidirectional controls among them: a
// terminal shows none of them, and some turn the rest of a line around.
bool IsFormatCharacter(char32_t c);

// A JSON string of UTF-8 text: quote, backslash, controls and format characters as \uXXXX.
std::string JsonString(const std::string& utf8);

std::string Base64(const std::string& bytes);

// The members naming a file: "path":"…" exactly where the name is valid Unicode; otherwise the
// readable, escaped form as "path" and beside it "path_bytes", the exact name in base64 (the
// native bytes on POSIX, the UTF-16LE code units on Windows).
std::string JsonPathMembers(const std::u16string& path);
