// The scanning worker: walks every fixed drive, checks every .exe and .dll, lists what it cleans.
#pragma once

#include <string>

#include "scan/scan_dialog.h"

// The worker's thread routine; always returns 0.
int ScanThreadProc(ScanDialog* dialog);

// Walks one folder, its files first, then each subfolder in listing order.
void ScanDirectory(const std::u16string& path, ScanDialog* dialog);

// What stands before the path in the row of a file that stays infected: first, so that a path
// too long for the column cannot hide it.
constexpr char16_t kNotCleanedPrefix[] = u"（未能清除）";
inline std::u16string NotCleanedRow(const std::u16string& path) { return kNotCleanedPrefix + path; }

// What follows the summary of a scan that the stop request ended.
constexpr char16_t kScanStoppedSuffix[] = u"（扫描已终止）";

// The status after pressing start when the marker matcher could not be built whole.
constexpr char16_t kCannotScanText[] = u"无法扫描：内存不足";

// The summary over all rows: "检测并清除了%d个文件" when every row was cleaned, otherwise
// "检测并清除了%d个文件，%d个文件未能清除" (rows cleaned, then rows not cleaned); either one
// followed by kScanStoppedSuffix when stopped.
std::u16string ScanSummaryText(int rows, int notCleanedRows, bool stopped = false);

// Display form for the status box: texts of 60 or more 16-bit units become the first 3,
// "..." and the last 54.
std::u16string ShortenPathForDisplay(const std::u16string& text);
