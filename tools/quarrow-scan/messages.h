// Everything quarrow-scan says in words, by id, in English and in Chinese: one table per
// language (messages_en.cpp, messages_zh.cpp), each a row per id in the order of the ids.
//
// A new message: add its id below (before kMessageCount, anywhere among the others), then a row
// {id, "text"} at the same place in both tables. Placeholders are {1} to {9}, the same set in
// both texts; the message test fails on a table out of order, a missing text or placeholders
// that differ. JSON never takes these texts: scripts read its keys and values.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum MessageId : int {
  // Result words and the text lines (output.cpp); {1} is the path.
  kMsgResultCleaned,
  kMsgResultInfectedNotCleaned,
  kMsgResultInfected,
  kMsgLineFinding,      // {1}: {2} (a result word)
  kMsgLineUnreadable,   // {2}: the reason
  kMsgLineNotCleaned,   // {2}: the reason
  kMsgLineTooLarge,
  kMsgLinePathNote,     // {2}: the note
  kMsgLineMessage,      // {1}: a word on the whole run
  kMsgSummary,          // {1}..{8}: seen, examined, MB read, infected, cleaned, not cleaned,
                        // unreadable, over 32 MiB; kMsgSummaryArchives and kMsgSummarySeconds follow
  kMsgSummaryRate,      // {1}: MB/s
  kMsgSummaryDryRun,
  kMsgProgress,         // {1} seen, {2} examined, {3} MB, {4} MB/s
  kMsgStopped,
  // The walk driver (scan_run.cpp).
  kMsgTryHelp,
  kMsgNoPath,
  kMsgOutOfMemory,
  kMsgCannotMakeBackupFolder,  // {1}: the system's reason
  kMsgQuarantinePassedOver,
  kMsgReportNotWritten,        // {1}: the system's reason
  kMsgLineNotWritten,          // {1}: the system's reason
  kMsgSomeThreads,             // {1} started, {2} asked, {3} the reason
  kMsgMainThreadAlone,         // {1} asked, {2} the reason
  kMsgNoSuchPath,
  kMsgNeitherFileNorFolder,
  kMsgOutputNotOpened,         // {1}: the file, {2}: the system's reason
  // What an interrupted clean left beside a file (.qr-XXXXXXXX.tmp).
  kMsgLeftoverRemoved,         // {1}: how it relates to the file beside it
  kMsgLeftoverKept,            // {1}: how it relates, {2}: why it stays
  kMsgLeftoverLeft,
  kMsgLeftoverUnreadable,      // {1}: the system's reason
  kMsgLeftoverSameAs,          // {1}: the file beside it
  kMsgLeftoverOriginalOf,      // {1}: the file beside it
  kMsgLeftoverCleanedFormOf,   // {1}: the file beside it
  kMsgLeftoverEmpty,
  kMsgLeftoverDryRun,
  // Options (options.cpp).
  kMsgOptionNeedsValue,        // {1}: the option
  kMsgOptionTakesNoValue,      // {1}: the option
  kMsgOptionNeedsNumber,       // {1}: the option
  kMsgBackupNeedsFolder,
  kMsgRestoreNeedsFolder,
  kMsgOutputNeedsFile,
  kMsgLangNeedsName,
  kMsgUnknownOption,           // {1}: the option
  kMsgRestoreTakesNoBackup,
  kMsgBackupNotResolved,       // {1}: the system's reason
  kMsgBackupIsPath,            // {1}: the backup folder, {2}: the PATH
  kMsgBackupHoldsPath,         // {1}: the backup folder, {2}: the PATH
  // The restore (restore.cpp); a result follows the path as the scan's do.
  kMsgRestoreRestored,
  kMsgRestoreWouldRestore,
  kMsgRestoreMissing,
  kMsgRestoreChanged,
  kMsgRestoreAlreadyOriginal,
  kMsgRestoreCannotRead,  // {1}: the reason
  kMsgRestoreCannotWrite,  // {1}: the reason
  kMsgRestoreNotInManifest,
  kMsgRestoreEarlierBackup,  // {1}: the backup
  kMsgRestoreBackupRefused,  // {1}: the backup, {2}: why (one of the kMsgRestoreWhy texts)
  kMsgRestoreWhyUntrusted,  // {1}: the reason
  kMsgRestoreWhyUnreadable,  // {1}: the reason
  kMsgRestoreWhyDamaged,  // {1}: the reason
  kMsgRestoreWhyNotOriginal,
  kMsgRestoreWhyNoProgram,
  kMsgRestoreWhyNotSearched,
  kMsgRestoreWhyNotInfected,
  kMsgRestoreWhyNothingToNeutralise,
  kMsgRestoreWhyResolvedElsewhere,
  kMsgRestoreWhyOtherClean,
  kMsgRestoreSummary,  // {1}: kMsgRestoreDone or kMsgRestoreToDo, {2}..{5}: counts
  kMsgRestoreDone,
  kMsgRestoreToDo,
  kMsgRestoreSummaryNotInManifest,  // {1}: count
  kMsgRestoreSummaryEarlier,  // {1}: count
  kMsgRestoreStopped,
  kMsgRestoreOutOfMemory,
  kMsgRestoreIncompleteLastLine,
  // Archives, the summary's later lines, the list of names, the walk's other words.
  kMsgLineNotExamined,  // {2}: why (an archive's member)
  kMsgLineArchiveNotExamined,  // {2}: the format (7z, RAR, NSIS ...)
  kMsgOver32MiB,
  kMsgZipTooLarge,
  kMsgSummaryArchives,  // {1}: count
  kMsgSummarySeconds,  // {1}: seconds
  kMsgSummaryDrives,  // {1}: the drives, kMsgSummaryDrive each
  kMsgSummaryDrive,  // {1}: the drive, {2}: why
  kMsgListSeparator,
  kMsgFolderMoved,
  kMsgDriveNotWalked,  // {1}: why
  kMsgBackupFailed,  // {1}: the reason
  kMsgReadFailed,
  kMsgListNotOpened,  // {1}: the list, {2}: the system's reason
  kMsgListNotReadToEnd,  // {1}: the reason
  // Options added with the list of names, the folder patterns and --delphi.
  kMsgFilesFromNeedsFile,
  kMsgExcludeDirNeedsName,
  kMsgNullNeedsFilesFrom,
  kMsgRestoreTakesNoWalk,
  kMsgDelphiTakesNoBackup,
  kMsgDelphiTakesNoWalk,
  kMsgDelphiNeedsFolder,
  kMsgRestoreReportNotWritten,  // {1}: the system's reason
  // --delphi (delphi_units.cpp): a line per installation, its words.
  kMsgDelphiLine,  // {1} the unit, {2} the version, {3} its state, {4} SysConst.bak's
  kMsgDelphiLineAction,  // as kMsgDelphiLine, {5}: what was done
  kMsgDelphiClean,
  kMsgDelphiMissing,
  kMsgDelphiTooLarge,
  kMsgDelphiNotSearched,
  kMsgDelphiUnreadable,  // {1}: the reason
  kMsgDelphiNotAFile,
  kMsgDelphiVersionUnknown,
  kMsgDelphiChangedWhileCopied,  // {1}: the unit's state now
  kMsgDelphiWouldRestore,
  kMsgDelphiRestored,
  kMsgDelphiNotRestored,  // {1}: why
  kMsgDelphiInfectedNoBackup,
  kMsgDelphiMissingNoBackup,
  kMsgDelphiBackupInfected,
  kMsgDelphiNoSuchFolder,
  kMsgDelphiNoneInRegistry,
  // The restore's refusals of a whole manifest, and its words on a file it cannot read.
  kMsgRestoreManifestUnreadable,  // {1}: the manifest, {2}: why
  kMsgRestoreTooLarge,
  kMsgRestoreManifestUntrusted,  // {1}: the manifest, {2}: the system's reason
  kMsgRestoreFolderUntrusted,  // {1}: the folder, {2}: the system's reason
  kMsgRestoreManifestDamaged,  // {1}: the manifest, {2}: the line, {3}: why
  kMsgRestoreWhyNotResolved,
  kMsgRestoreWhyBackupElsewhere,
  kMsgRestoreItsFolder,  // {1}: the folder, {2}: the system's reason
  kMsgRestoreAFolder,
  kMsgRestoreNotRegular,
  kMsgUsage,                   // --help
  kMessageCount
};

enum class Language { kEnglish, kChinese };

struct MessageText {
  MessageId id;
  const char* text;  // UTF-8
};

// The tables, kMessageCount rows each, row i for id i.
extern const MessageText kEnglishMessages[];
extern const size_t kEnglishMessageRows;
extern const MessageText kChineseMessages[];
extern const size_t kChineseMessageRows;

// The language every later text is in. Set once, before any thread that writes starts.
void SetMessageLanguage(Language language);
Language MessageLanguage();

// Chinese where the user's interface language is Chinese, English otherwise.
Language SystemMessageLanguage();

// The text of id in the language set (English where a table lacks it).
const char* MessageTextOf(MessageId id);
const char* MessageTextIn(Language language, MessageId id);
// The text with {1}.. replaced by args[0].. ; a placeholder with no argument stays as it is.
std::string FormatMessage(MessageId id, const std::vector<std::string>& args = {});
std::string FormatText(const char* text, const std::vector<std::string>& args);
// The placeholder numbers a text holds, each once, ascending.
std::vector<int> MessagePlaceholders(const char* text);
