// quarrow-scan's texts in English, one row per message id, in the order of the ids.
#include "tools/quarrow-scan/messages.h"

const MessageText kEnglishMessages[] = {
    {kMsgResultCleaned, "cleaned"},
    {kMsgResultInfectedNotCleaned, "infected, not cleaned"},
    {kMsgResultInfected, "infected"},
    {kMsgLineFinding, "{1}: {2}\n"},
    {kMsgLineUnreadable, "{1}: cannot read ({2})\n"},
    {kMsgLineNotCleaned, "{1}: not cleaned: {2}\n"},
    {kMsgLineTooLarge, "{1}: not examined (over 32 MiB)\n"},
    {kMsgLinePathNote, "{1}: {2}\n"},
    {kMsgLineMessage, "quarrow-scan: {1}\n"},
    {kMsgSummary,
     "files seen: {1}\n"
     "examined: {2}\n"
     "MB read: {3}\n"
     "infected: {4}\n"
     "cleaned: {5}\n"
     "not cleaned: {6}\n"
     "unreadable: {7}\n"
     "not examined (over 32 MiB): {8}\n"},
    {kMsgSummaryRate, "MB/s: {1}\n"},
    {kMsgSummaryDryRun, "(dry run: nothing was changed)\n"},
    {kMsgProgress, "{1} seen, {2} examined, {3} MB, {4} MB/s  "},
    {kMsgStopped, "stopped: the scan is incomplete\n"},
    {kMsgTryHelp, "Try 'quarrow-scan --help'.\n"},
    {kMsgNoPath, "no PATH given"},
    {kMsgOutOfMemory, "cannot scan: out of memory"},
    {kMsgCannotMakeBackupFolder, "cannot make the backup folder ({1})"},
    {kMsgQuarantinePassedOver, "not examined (a quarantine: it holds %manifest.jsonl)"},
    {kMsgReportNotWritten,
     "the report could not be written ({1}); the scan stops, naming here each file it changed"},
    {kMsgLineNotWritten, "a line could not be written ({1}); the scan stops"},
    {kMsgSomeThreads,
     "only {1} of {2} checking threads could be started ({3}); the scan goes on with those"},
    {kMsgMainThreadAlone,
     "only 1 of {1} checking threads could be started ({2}); the scan goes on with the main thread alone"},
    {kMsgNoSuchPath, "no such file or folder"},
    {kMsgNeitherFileNorFolder, "neither a file nor a folder (links are not followed)"},
    {kMsgOutputNotOpened, "the report file {1} cannot be written ({2})"},
    {kMsgLeftoverRemoved, "removed, left by an interrupted clean ({1})"},
    {kMsgLeftoverKept, "left by an interrupted clean ({1}), kept: {2}"},
    {kMsgLeftoverLeft, "left by an interrupted clean"},
    {kMsgLeftoverUnreadable, "left by an interrupted clean, cannot be read ({1})"},
    {kMsgLeftoverSameAs, "the same as {1}"},
    {kMsgLeftoverOriginalOf, "the infected original of {1}"},
    {kMsgLeftoverCleanedFormOf, "the cleaned form of {1}"},
    {kMsgLeftoverEmpty, "empty"},
    {kMsgLeftoverDryRun, "dry run"},
    {kMsgOptionNeedsValue, "option {1} needs a value"},
    {kMsgOptionTakesNoValue, "option {1} takes no value"},
    {kMsgOptionNeedsNumber, "option {1} needs a whole number from 1 to 9999"},
    {kMsgBackupNeedsFolder, "option --backup needs a folder"},
    {kMsgRestoreNeedsFolder, "option --restore needs a folder"},
    {kMsgOutputNeedsFile, "option --output needs a file"},
    {kMsgLangNeedsName, "option --lang takes zh or en"},
    {kMsgUnknownOption, "unknown option {1}"},
    {kMsgRestoreTakesNoBackup, "option --restore takes no --backup"},
    {kMsgBackupNotResolved, "the backup folder cannot be resolved ({1})"},
    {kMsgBackupIsPath, "the backup folder {1} is a PATH being scanned, {2}"},
    {kMsgBackupHoldsPath, "the backup folder {1} holds a PATH being scanned, {2}"},
    {kMsgRestoreRestored, "restored"},
    {kMsgRestoreWouldRestore, "would be restored"},
    {kMsgRestoreMissing, "missing"},
    {kMsgRestoreChanged, "changed since the clean, left as it is"},
    {kMsgRestoreAlreadyOriginal, "not cleaned, already the original"},
    {kMsgRestoreCannotRead, "cannot read ({1}), left as it is"},
    {kMsgRestoreCannotWrite, "cannot be written ({1}), left as it is"},
    {kMsgRestoreNotInManifest, "not in the manifest, nothing put back"},
    {kMsgRestoreEarlierBackup,
     "backup {1} is of an earlier clean, kept; the last clean's is put back"},
    {kMsgRestoreBackupRefused, "backup {1} {2}, not put back"},
    {kMsgRestoreWhyUntrusted, "is not trusted: {1}"},
    {kMsgRestoreWhyUnreadable, "cannot be read ({1})"},
    {kMsgRestoreWhyDamaged, "is damaged ({1})"},
    {kMsgRestoreWhyNotOriginal, "is no longer the original"},
    {kMsgRestoreWhyNoProgram, "is no program a clean would have changed"},
    {kMsgRestoreWhyNotSearched, "could not be searched (out of memory)"},
    {kMsgRestoreWhyNotInfected, "is not infected: no clean took it"},
    {kMsgRestoreWhyNothingToNeutralise, "holds nothing a clean neutralises"},
    {kMsgRestoreWhyResolvedElsewhere, "names a file whose path the system resolves elsewhere"},
    {kMsgRestoreWhyOtherClean,
     "does not clean to the file the manifest names (its digest after the clean differs)"},
    {kMsgRestoreSummary,
     "{1}: {2}\n"
     "already the original: {3}\n"
     "left as they are: {4}\n"
     "backups not put back: {5}\n"},
    {kMsgRestoreDone, "restored"},
    {kMsgRestoreToDo, "to restore"},
    {kMsgRestoreSummaryNotInManifest, "not in the manifest: {1}\n"},
    {kMsgRestoreSummaryEarlier, "backups of earlier cleans, kept: {1}\n"},
    {kMsgRestoreStopped, "stopped: the restore is incomplete"},
    {kMsgRestoreOutOfMemory, "cannot restore: out of memory"},
    {kMsgRestoreIncompleteLastLine,
     "the manifest's last line is incomplete; its file was not cleaned"},
    {kMsgLineNotExamined, "{1}: not examined ({2})\n"},
    {kMsgLineArchiveNotExamined, "{1}: archive not examined ({2})\n"},
    {kMsgOver32MiB, "over 32 MiB"},
    {kMsgZipTooLarge, "not examined (a zip archive over 256 MiB)"},
    {kMsgSummaryArchives, "archives not examined: {1}\n"},
    {kMsgSummarySeconds, "seconds: {1}\n"},
    {kMsgSummaryDrives, "drives passed over: {1}\n"},
    {kMsgSummaryDrive, "{1} ({2})"},
    {kMsgListSeparator, ", "},
    {kMsgFolderMoved, "moved while it was checked"},
    {kMsgDriveNotWalked, "drive not walked: {1}"},
    {kMsgBackupFailed, "backup failed ({1})"},
    {kMsgReadFailed, "read failed, or the file changed while it was read"},
    {kMsgListNotOpened, "cannot open the list of names {1} ({2})"},
    {kMsgListNotReadToEnd, "the list of names could not be read to its end: {1}"},
    {kMsgFilesFromNeedsFile, "option --files-from needs a file (- for standard input)"},
    {kMsgExcludeDirNeedsName, "option --exclude-dir needs a folder name or pattern, not a path"},
    {kMsgNullNeedsFilesFrom, "option -0 needs --files-from"},
    {kMsgRestoreTakesNoWalk, "option --restore takes no --files-from, --exclude-dir or --one-file-system"},
    {kMsgDelphiTakesNoBackup, "option --delphi takes no --restore, --backup or --all-files"},
    {kMsgDelphiTakesNoWalk, "option --delphi takes no --files-from, --exclude-dir or --one-file-system"},
    {kMsgDelphiNeedsFolder, "option --delphi needs an installation folder here (no registry)"},
    {kMsgRestoreReportNotWritten, "the report could not be written ({1}); the restore stops, naming here each file it changed"},
    {kMsgDelphiLine, "{1}: Delphi {2}: unit {3}, SysConst.bak {4}\n"},
    {kMsgDelphiLineAction, "{1}: Delphi {2}: unit {3}, SysConst.bak {4}: {5}\n"},
    {kMsgDelphiClean, "clean"},
    {kMsgDelphiMissing, "missing"},
    {kMsgDelphiTooLarge, "not examined (over 32 MiB)"},
    {kMsgDelphiNotSearched, "cannot read (could not be searched: out of memory)"},
    {kMsgDelphiUnreadable, "cannot read ({1})"},
    {kMsgDelphiNotAFile, "not a file"},
    {kMsgDelphiVersionUnknown, "(version not known)"},
    {kMsgDelphiChangedWhileCopied, "SysConst.bak changed while it was copied; the unit is now {1}"},
    {kMsgDelphiWouldRestore, "would be restored from SysConst.bak (dry run)"},
    {kMsgDelphiRestored, "restored from SysConst.bak"},
    {kMsgDelphiNotRestored, "not restored: {1}"},
    {kMsgDelphiInfectedNoBackup, "infected, not cleaned: no clean SysConst.bak; restore Lib\\SysConst.dcu from the installation disc"},
    {kMsgDelphiMissingNoBackup, "no clean SysConst.bak; restore Lib\\SysConst.dcu from the installation disc"},
    {kMsgDelphiBackupInfected, "SysConst.bak is infected and the dialog's start-up repair would copy it over the unit: delete it or put a clean copy of the unit in its place"},
    {kMsgDelphiNoSuchFolder, "no such folder"},
    {kMsgDelphiNoneInRegistry, "the registry names no Delphi 4.0 to 7.0 installation"},
    {kMsgRestoreManifestUnreadable, "cannot read the manifest {1} ({2})"},
    {kMsgRestoreTooLarge, "too large"},
    {kMsgRestoreManifestUntrusted, "the manifest {1} {2}; nothing was restored"},
    {kMsgRestoreFolderUntrusted, "the backup folder {1} {2}; nothing was restored"},
    {kMsgRestoreManifestDamaged, "the manifest {1} is damaged at line {2} ({3}); nothing was restored"},
    {kMsgRestoreWhyNotResolved, "its path is not absolute and resolved, as a scan writes it"},
    {kMsgRestoreWhyBackupElsewhere, "its backup is not where its path puts it"},
    {kMsgRestoreItsFolder, "its folder {1} {2}"},
    {kMsgRestoreAFolder, "a folder, not a file"},
    {kMsgRestoreNotRegular, "not a regular file (a link, a pipe or a device)"},
    {kMsgUsage,
     "usage: quarrow-scan [OPTIONS] PATH...\n"
     "       quarrow-scan [OPTIONS] --files-from FILE [PATH...]\n"
     "       quarrow-scan --restore DIR [--dry-run] [--json] [-q] [PATH...]\n"
     "       quarrow-scan --delphi [--dry-run] [--json] [DIR...]\n"
     "Examines every program and library below each folder (the endings .exe .dll .ocx .cpl .scr\n"
     ".bpl, in any case; the dialog examines .exe and .dll only), and each file named, whatever its\n"
     "name, for the Win32/Kessra infection and neutralises it in place. Archives and installers\n"
     "(.7z .rar .cab .msi .msp .msm by their first bytes, and programs carrying an NSIS, Inno Setup,\n"
     "7z or RAR payload) are not looked into: each is named on standard error, \"PATH: archive not\n"
     "examined (7z)\", and counted in the summary. Every entry of a folder is walked,\n"
     "names beginning with a full stop too (.wine, .vscode), but \".\" and \"..\"; links are not\n"
     "followed, and neither the backup folder nor any folder holding a file named %manifest.jsonl\n"
     "(an earlier backup folder, named on standard error) is walked. A file over 32 MiB is not\n"
     "examined: it is named on standard error and counted in the summary. On Windows, no PATH\n"
     "means every fixed drive.\n"
     "Each .zip file, and each program ending in a zip (a self-extracting archive), is opened: every\n"
     "member named .exe .dll .ocx .cpl .scr .bpl is examined (nested zips to 4 levels), named\n"
     "ARCHIVE!member/path.exe, and cleaned by rebuilding the archive with only those members\n"
     "changed. Members over 32 MiB, encrypted, or past the bounds against archive bombs are named\n"
     "on standard error.\n"
     "A file named .qr-XXXXXXXX.tmp (or .old) is what a clean or a backup that was interrupted (a\n"
     "kill, a power cut) left beside a file: it is removed, and said so on standard error, where it\n"
     "is the same as a file beside it, or that file's infected original or exact cleaned form (never\n"
     "with -n); any other is named and examined as a program is, whatever its ending.\n"
     "\n"
     "  -n, --dry-run     report infected files, change nothing\n"
     "      --all-files   examine every file that begins with \"MZ\" whatever its ending (.sys .efi\n"
     "                    .drv, none); of any other file only the first two bytes are read\n"
     "      --delphi      report on each Delphi 4-7 installation's Lib\\SysConst.dcu and SysConst.bak\n"
     "                    (clean, infected, missing), and restore an infected or missing unit from a\n"
     "                    clean SysConst.bak by the dialog's start-up repair's copy (with -n: only\n"
     "                    report). DIRs are installation folders, a Wine prefix's too; on Windows\n"
     "                    none means those the registry names, in both views\n"
     "  -j, --jobs N      check N files at once (default: one per processor; at most four per\n"
     "                    processor are started)\n"
     "      --backup DIR  keep each original in DIR under its full path + \".qrq\", encoded so that\n"
     "                    it holds no marker text, before rewriting it, and list it in DIR's\n"
     "                    manifest; a backup already there of the same bytes is used, one of an\n"
     "                    earlier clean of other bytes is kept beside (name%v2.qrq ...), a file\n"
     "                    whose backup name holds anything else is not cleaned; DIR is resolved\n"
     "                    once (LINK/.. is the parent of the link's target), may not be or hold\n"
     "                    a PATH, and is never walked\n"
     "      --restore DIR put back every original kept in DIR (with PATHs: only those) where the\n"
     "                    file is still the cleaned one, after checking its size and SHA-256;\n"
     "                    plain backups of 1.0.0 too (with -n: only say what would be done). Only\n"
     "                    an infected program whose cleaned form is the file at its absolute,\n"
     "                    resolved path goes back"
#ifndef _WIN32
     ", and only from a DIR, manifest and backups\n"
     "                    that no user but you or root owns or can write"
#endif
     "\n"
     "      --files-from FILE  scan each name listed in FILE (- for standard input), one a line,\n"
     "                    as a PATH given is scanned, after the PATHs given; read as it comes\n"
     "  -0, --null        names in the list end in a NUL byte, not a line end (find -print0)\n"
     "      --exclude-dir GLOB  never walk a folder whose name matches GLOB (* ? [...], "
#ifdef _WIN32
     "case ignored);\n"
#else
     "\\ takes the\n"
     "                    next character as it is);"
#endif
     " may be given again; a PATH named is walked\n"
     "                    whatever its name\n"
     "  -x, --one-file-system  enter no folder on another "
#ifdef _WIN32
     "volume (a folder mounted from another drive)\n"
#else
     "file system (a mount; as find -xdev)\n"
#endif
     "                    than the PATH walked\n"
     "      --json        one JSON object per line, on both streams, instead of text (in\n"
     "                    English, whatever the language)\n"
     "      --output FILE write the report to FILE instead of standard output (UTF-8"
#ifdef _WIN32
     " with a\n"
     "                    byte-order mark and CRLF line ends, as Notepad reads it; JSON without\n"
     "                    the mark"
#endif
     "); FILE\n"
     "                    takes its name only when the scan ends, so a report is never half there;\n"
     "                    the summary and the rest still go to standard error\n"
     "      --lang zh|en  the language of the text (default: Chinese where the user's language\n"
     "                    is Chinese"
#ifndef _WIN32
     " (LC_ALL, LC_MESSAGES or LANG beginning with zh)"
#endif
     ", English otherwise)\n"
     "  -q, --quiet       no summary\n"
     "  -h, --help        this text\n"
     "      --version     the version\n"
     "\n"
#ifdef _WIN32
     "Text lines write a name's control characters, lone surrogates, format and direction\n"
     "characters and U+2028, U+2029 as \\u{...} (\\u{1B}, \\u{202E}), and a backslash before \"u{\"\n"
     "as \\u{5C}.\n"
#else
     "Text lines write a name's control characters and bytes that are not UTF-8 as \\xHH, format\n"
     "and direction characters and U+2028, U+2029 as \\u{202E}, a backslash as \\\\.\n"
#endif
#ifdef _WIN32
     "To a file or a pipe the text goes in the console's code page (the OEM code page without a\n"
     "console), with CRLF line ends, every character that code page lacks as \\u{...}; JSON in\n"
     "UTF-8 with CRLF.\n"
#endif
     "JSON gives the exact name, with \"path_bytes\" (base64) where it is not valid Unicode. Why an\n"
     "infected file was not cleaned goes to standard error.\n"
     "\n"
     "Ctrl+C, "
#ifdef _WIN32
     "Ctrl+Break or closing the console"
#else
     "SIGTERM or SIGHUP"
#endif
     " stops the scan after the files in hand, each finished whole;\n"
     "every file changed is listed and the summary follows. A report that cannot be written (a\n"
     "full disk, a closed pipe) stops the scan in the same way, each file changed then named on\n"
     "standard error.\n"
     "\n"
     "Exit code: 2 when the report could not be written; otherwise 1 when an infected file was\n"
     "found; otherwise 2 for a usage error, a missing PATH, a file or folder that could not be read\n"
     "(or searched: out of memory), or a stopped scan; otherwise 0. Where memory does not allow\n"
     "the four markers to be loaded, nothing is examined and the exit code is 2.\n"
     "With --restore: 0 when every file is its original again, 1 when one was left as it is\n"
     "(changed since the clean, missing) or a PATH is in no line of the manifest, 2 for a usage\n"
     "error or a manifest or backup that cannot be read, is damaged, is refused or is no longer the\n"
     "original.\n"
     "With --delphi: 1 when a unit or a SysConst.bak is infected (restored or not), 2 for a DIR or a\n"
     "unit that cannot be read, a unit missing without a clean copy or a restore that failed,\n"
     "otherwise 0.\n"},
};
// This is the number of rows in kEnglishMessages, found at compile time from the array's size. A
// table of N rows takes N times sizeof one row, so the quotient is N. It stays right as rows are
// added or removed, because the array's full definition is in this file; a bare extern declaration
// of the array would not let sizeof see its length. Comparing it with kChineseMessageRows shows at
// once whether a row was added to one table but not the other.
const size_t kEnglishMessageRows = sizeof kEnglishMessages / sizeof kEnglishMessages[0];
