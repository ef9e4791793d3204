// What the command-line scanner asks of its console and process: the standard streams and the
// text a redirected one takes, the user's language, the requests to stop, and the processors to
// check on. One implementation per system (posix/console.cpp, win32/console.cpp).
#pragma once

#include <string>

enum : int { kStreamOut = 1, kStreamErr = 2 };
bool PlatformStreamIsTerminal(int stream);
// Writes UTF-8 text whole to standard output or error; a Windows console is given it as UTF-16.
// False when it was not written whole (a full disk, a closed pipe or console); the error stays
// for PlatformLastErrorText.
bool PlatformWriteStream(int stream, const std::string& text);
// The bytes a file or pipe that a standard stream is redirected to takes for UTF-8 text. On
// Windows, in the console's output code page (the OEM code page where the process has no
// console) with CRLF line ends, each character that code page cannot hold as \u{XXXX}; for
// JSON, UTF-8 with CRLF. On POSIX the text as it is.
std::string PlatformRedirectedText(const std::string& text, bool json);
#ifdef _WIN32
// Text in a code page, CRLF line ends, each character the page cannot hold (a lone surrogate
// among them) as \u{XXXX}: what PlatformRedirectedText does, for any code page.
std::string PlatformTextInCodePage(const std::u16string& text, unsigned codePage);
#endif
// Whether the user's interface language is Chinese: on Windows the user's UI language, on POSIX
// the first of LC_ALL, LC_MESSAGES, LANG that is set and not empty beginning with "zh".
bool PlatformUserLanguageIsChinese();
// The handler runs once on the first request to stop, on whatever thread the system picks, and
// may only store to a lock-free atomic. Requests are Ctrl+C, SIGTERM and SIGHUP on POSIX; Ctrl+C,
// Ctrl+Break and the console being closed on Windows. A second one of a kind ends the process as
// usual, but for a closed console, where the process is held until it ends by itself or the
// system ends it. A write to a closed pipe fails instead of ending the process.
void PlatformOnInterrupt(void (*handler)());
int PlatformProcessorCount();
