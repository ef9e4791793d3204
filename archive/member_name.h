// A member's name as text: UTF-8 where the archive says so (its flag, or Info-ZIP's Unicode path
// field), otherwise code page 437, the zip format's own; and which names the scanner examines.
#pragma once

#include <string>

#include "archive/zip_reader.h"

struct MemberName {
  std::string text;   // UTF-8; a byte that is not UTF-8 where UTF-8 is promised becomes U+FFFD
  std::string bytes;  // the name as stored
  bool exact = true;  // text is the stored bytes themselves
};

MemberName MemberNameOf(const ZipEntry& entry);

// Names of nested members, joined outside in with '!' (a.zip!inner.zip!x.exe).
void AppendMemberName(MemberName* chain, const MemberName& next);

// A member the scanner would examine by its name (scan/file_kinds.h holds the endings).
bool MemberHasProgramEnding(const std::string& name);
bool MemberIsZipByName(const std::string& name);
