#!/usr/bin/env python3
# Every statement of the two usage notes names the test that shows it. Each row below is one
# statement: a few words of it in the Chinese note, the same statement's words in the English
# note, and the tests that show it (a test of a build's ctest list, matched by name or by a
# parameterised test's prefix, or a test script). This test fails when
#   - a row's words are no longer in its note (the statement was changed or dropped),
#   - a paragraph, list item or option line of a note holds no row's words (a statement that
#     nothing checks), or
#   - a test a row names is not in any build's list (renamed or removed).
#
#   notes_claims.py BUILD_ROOT      (BUILD_ROOT holds the linux, win64 and win32 builds)
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ZH, EN = "release/使用说明.txt", "release/README.txt"

# Statements that no program can show, only the world outside it: what the virus is, where
# Windows says its kind, which Windows versions have which hash tool, what to do about a file
# that stays infected. Named so that each is a deliberate choice, not an oversight.
BACKGROUND = "(background)"

# (Chinese words, English words, [tests that show it])
CLAIMS = [
    # 1. What it does
    ("病毒藏身于 Delphi 4.0–7.0 的安装目录中", "lodges in Delphi 4.0-7.0 installations",
     [BACKGROUND]),
    ("Lib\\SysConst.bak 存在且不是", "where Lib\\SysConst.bak is there and not empty",
     ["StandInRegistry/DelphiRepairCases.LeavesEachInstallationAsTheTableSays/an_empty_backup_is_never_copied",
      "StandInRegistry/DelphiRepairCases.LeavesEachInstallationAsTheTableSays/only_7_0_named__repaired__and_the_backup_stays",
      "repair_registry_tests"]),
    ("检查所有固定磁盘（本机硬盘）上的 .exe 和 .dll 文件", "examines the .exe and .dll files on every fixed drive",
     ["WorkerTest.WalksOnlyFixedDrivesFromAToZ", "Names/ExtensionTest.OnlyExeAndDllInAnyCaseAreExamined"]),
    ("已感染的文件就地清除", "It neutralises the virus inside each infected file",
     ["FileCheck.UpperSizeBound", "app_gui-scan"]),
    ("改写一个文件之前，先把原文件编码后保存", "Before it rewrites a file, it keeps the original, encoded",
     ["WorkerQuarantineTest.EveryCleanedFileIsKeptInItsOwnDrivesQuarantine"]),
    ("文件要么完整地清除，要么原封不动", "A file is either cleaned whole or left exactly as it was",
     ["Steps/RewriteFaults.OriginalStaysWhole", "FileCheck.KilledAtRandomMomentsLeavesNoTemporaryAndNoDamage",
      "Writers/ConcurrentWriter.NoWriteIsUndone"]),
    ("Quarrow 不联网，不安装，也不改注册表。", "Quarrow uses no network, installs nothing",
     ["programs_import_only_xp_exports", "tests/release/wine-unpacked.sh"]),
    # 2. Which program
    ("quarrow.exe          图形界面，用于 64 位 Windows", "quarrow.exe          the dialog, for 64-bit Windows",
     ["tests/release/check-release.py"]),
    ("quarrow32.exe        图形界面", "quarrow32.exe        the dialog", ["tests/release/check-release.py"]),
    ("quarrow-scan.exe     命令行扫描器", "quarrow-scan.exe     the command-line scanner",
     ["tests/release/check-release.py"]),
    ("quarrow-scan32.exe   命令行扫描器", "quarrow-scan32.exe   the command-line scanner",
     ["tests/release/check-release.py"]),
    ("恢复备份.cmd         撤销清除", "恢复备份.cmd         undoes the clean", ["tests/release/wine-restore.sh"]),
    ("怎样看 Windows 是 32 位还是 64 位", "Whether your Windows is 32-bit or 64-bit",
     [BACKGROUND]),
    ("平时用图形界面就够了", "Most people want the dialog", [BACKGROUND]),
    ("这四个程序都不用安装", "None of the four needs installing",
     ["programs_import_only_xp_exports", "scan_with_xp_kernel32", "app_gui-scan_xp_kernel32",
      "tests/release/wine-unpacked.sh"]),
    # 3. The dialog
    ("窗口出现时，Delphi 已经修复好了", "When the window appears, the Delphi",
     ["repair_registry_tests", "app_gui-scan"]),
    ("点击“开始扫描”。窗口下方显示正在检查的文件", "Press \"开始扫描\" (Start scan)", ["app_gui-scan"]),
    ("结果后面加上“（扫描已终止）”", "the summary then ends in \"（扫描已终止）\"",
     ["Moments/StopMomentTest.SummarySaysStoppedOnlyWhenTheStopEndedTheWalk", "app_gui-stop-close"]),
    ("用修复好的 Delphi 把你的程序重新编译一遍", "rebuild your programs with the repaired Delphi",
     [BACKGROUND]),
    ("确认清除过的程序都能正常运行后，可以删掉隔离文件夹", "the quarantine folders can be deleted",
     ["WorkerQuarantineTest.BackupsOfBothProgramsSurviveBothScansAndAllComeBack"]),
    ("不超过 32 MiB", "of 32 MiB or less",
     ["Names/ExtensionTest.OnlyExeAndDllInAnyCaseAreExamined", "WalkTest.EntriesBeginningWithAFullStopAreNeitherWalkedNorShown",
      "WalkTest.QuarantinesAreNeverEntered", "FileCheck.UpperSizeBound"]),
    ("文件旁边可能留下名为 .qr-XXXXXXXX.tmp", "may leave a file named",
     ["Table/DialogLeftovers.RemovedWhenRedundantListedWhenInfected",
      "Table/ConsoleLeftovers.RemovedWhenRedundantNamedOtherwise", "quarrow_scan_killed_while_cleaning"]),
    # 4. Not cleaned
    ("以“（未能清除）”开头的一行", "A row that begins with \"（未能清除）\"",
     ["WorkerTest.RowsOfFilesLeftInfectedAreMarkedAndCountedApart", "app_gui-scan",
      "Causes/NotCleanedTest.FileIsListedAsNotCleanedAndKeptAsItWas",
      "Refusals/BackupRefusedTest.FileStaysAsItWasAndIsListedAsNotCleaned", "HardLinks.LinkMadeAtTheLastInstantKeepsBothNames",
      "Files/RightsCases.KeptOrRefusedWithTheReason"]),
    ("因内存不足而没法检查的文件也这样列出", "could not be examined for want of memory",
     ["WorkerTest.FileThatCouldNotBeSearchedIsListedAsNotCleaned", "WorkerTest.WithoutAWholeMarkerMatcherNothingIsWalked"]),
    ("图形界面不显示原因", "The dialog does not show the reason",
     ["ScanRunTest.NoRewriteWhenTheBackupFails", "ScanRunTest.BackupHoldsTheOriginalUnderItsFullPath"]),
    ("quarrow-scan.exe --backup C:\\QuarrowQuarantine C:\\路径\\程序.exe",
     "quarrow-scan.exe --backup C:\\QuarrowQuarantine C:\\path\\program.exe",
     ["WorkerQuarantineTest.BackupsOfBothProgramsSurviveBothScansAndAllComeBack", "quarrow_scan_exe_clean_windows"]),
    ("怎么办：关掉正在运行的这个程序", "What to do: close the program", [BACKGROUND]),
    # 5. The scanner
    ("quarrow-scan.exe [选项] [路径...]", "quarrow-scan.exe [OPTIONS] [PATH...]", ["QuarrowScanToolTest.HelpVersionAndBadUse"]),
    ("不给路径时扫描所有固定磁盘", "Without PATH it scans every fixed drive",
     ["quarrow_scan_exe_fixed_drives", "FileKindsTest.EachProgramTakesItsEndings", "ScanRunTest.DotNamedFoldersAndFilesAreWalked",
      "ScanRunTest.AQuarantinePassedOverIsNamed", "ScanRunTest.FileNamedDirectlyIsExaminedWhateverItsName",
      "ScanRunTest.FilesOverTheSizeBoundAreNamedAndCounted", "FileKindsRunTest.DefaultEndingsAndAllFiles"]),
    ("加 --all-files 时", "With --all-files, every other file",
     ["FileKindsRunTest.DefaultEndingsAndAllFiles", "FileKindsRunTest.AllFilesReadsOnlyTheFirstTwoBytesOfOthers"]),
    ("zip 压缩包（.zip，以及带 zip 的自解压程序）", "Zip archives (.zip, and a self-extracting",
     ["archive_real_archives", "ZipClean.OnlyInfectedMembersChange", "ZipHostile.InflatedBudgetAndDepthBound",
      "ZipHostile.NamedDamagedOrBounded", "FileKindsRunTest.ArchivesAndInstallersAreNamedNotExamined",
      "archive_scan_exe_under_wine"]),
    ("-n, --dry-run", "-n, --dry-run", ["ScanRunTest.DryRunChangesNothing"]),
    ("-j, --jobs N", "-j, --jobs N", ["ScanRunTest.CleansAndListsInWalkOrderWhateverTheJobs", "Table/OptionsTest.ParsesAsExpected"]),
    ("--backup 目录    改写之前", "--backup DIR     keep each original",
     ["ScanRunTest.BackupHoldsTheOriginalUnderItsFullPath"]),
    ("--restore 目录 [路径...]", "--restore DIR [PATH...]", ["RestoreTest.OnlyTheNamedOriginalsComeBack"]),
    ("--all-files      也检查", "--all-files      examine", ["FileKindsRunTest.DefaultEndingsAndAllFiles"]),
    ("--delphi [目录...]", "--delphi [DIR...]", ["DelphiUnitsTest.EachInstallationIsReportedAndRestoredFromACleanBackup"]),
    ("--files-from 文件", "--files-from FILE",
     ["ScanRunTest.AListOfNamesIsScannedAsPathsWouldBe", "ScanRunTest.ANulSeparatedListKeepsNamesWhole",
      "quarrow_scan_admin_options"]),
    ("--exclude-dir 模式", "--exclude-dir GLOB", ["ScanRunTest.ExcludedFoldersAreNeverWalked", "Table/NameGlobTest.MatchesAsAShellDoes"]),
    ("-x, --one-file-system", "-x, --one-file-system", ["quarrow_scan_admin_options", "ScanRunTest.OneFileSystemWalksAllOfOneVolume"]),
    ("--output 文件    把报告写到这个文件", "--output FILE    write the report", ["quarrow_scan_exe_console_code_pages"]),
    ("--lang zh|en", "--lang zh|en", ["quarrow_scan_program", "quarrow_scan_exe_console_code_pages"]),
    ("--json           每行输出一个 JSON 对象", "--json           one JSON object per line",
     ["ScanRunTest.WithJsonEveryLineOnBothStreamsIsAnObject"]),
    ("-q, --quiet", "-q, --quiet", ["ScanRunTest.QuietLeavesOutTheSummaryAndJsonGivesObjects"]),
    ("-h, --help", "-h, --help", ["QuarrowScanToolTest.HelpVersionAndBadUse"]),
    ("--version        显示版本", "--version        the version", ["quarrow_scan_exe_version"]),
    ("每个已感染的文件输出一行", "One line per infected file",
     ["FindingLineTest.SaysWhatBecameOfTheFile", "quarrow_scan_program", "EscapeTest.NamesThatLookAlikeStayApart",
      "EscapeTest.EveryNameCanBeReadBackFromItsLine"]),
    ("输出重定向到文件或管道", "Redirected to a file or a pipe", ["quarrow_scan_exe_console_code_pages"]),
    ("--delphi 不给目录时", "--delphi without DIR",
     ["DelphiUnitsTest.EachInstallationIsReportedAndRestoredFromACleanBackup", "repair_registry_tests"]),
    ("按 Ctrl+C、Ctrl+Break 或关闭控制台窗口时", "Ctrl+C, Ctrl+Break or closing the console window",
     ["QuarrowScanToolTest.InterruptStopsAfterTheFilesInHand", "ScanRunTest.AReportThatCannotBeWrittenStopsTheScan",
      "quarrow_scan_program"]),
    ("退出码（供脚本使用）", "Exit codes, for scripts", ["ScanRunTest.ExitCodes", "tests/release/wine-unpacked.sh"]),
    ("0  扫描完整，没有发现已感染的文件", "0  the scan was complete", ["ScanRunTest.ExitCodes"]),
    ("1  发现了已感染的文件", "1  infected files were found", ["ScanRunTest.ExitCodes"]),
    ("2  报告写不出去", "2  the report could not be written",
     ["ScanRunTest.ExitCodes", "ScanRunTest.AReportThatCannotBeWrittenStopsTheScan"]),
    # 6. The quarantine
    ("先把原文件保存在该文件所在磁盘根目录下的隔离文件夹里", "it keeps the original in the quarantine folder at the root",
     ["WorkerQuarantineTest.EveryCleanedFileIsKeptInItsOwnDrivesQuarantine", "Table/BackupNameTest.EveryPartGetsANameOfItsOwn",
      "Table/CollisionTest.EachFileHasItsOwnBackupAndComesBack"]),
    ("备份是编码过的，扩展名是“.qrq”", "The backups are kept encoded",
     ["RestoreTest.BackupsAreStoredEncodedUnderTheQrqEnding", "Table/KeyRetryTest.TakesTheNextKeyWhereAMarkerWouldShow",
      "Refusals/BackupRefusedTest.FileStaysAsItWasAndIsListedAsNotCleaned", "WalkTest.QuarantinesAreNeverEntered"]),
    ("双击压缩包里的“恢复备份.cmd”", "double-click \"恢复备份.cmd\" in the unpacked zip",
     ["tests/release/wine-restore.sh", "release_cmd_text"]),
    ("只恢复一个文件", "To restore one file", ["RestoreTest.OnlyTheNamedOriginalsComeBack"]),
    ("用原文件所在磁盘上的那个隔离文件夹", "with the quarantine of the drive that holds the file",
     ["RestoreTest.OnlyTheNamedOriginalsComeBack", "tests/release/wine-restore.sh"]),
    ("quarrow-scan.exe --restore C:\\QuarrowQuarantine C:\\路径\\程序.exe",
     "quarrow-scan.exe --restore C:\\QuarrowQuarantine C:\\path\\program.exe",
     ["RestoreTest.OnlyTheNamedOriginalsComeBack", "tests/release/wine-restore.sh"]),
    ("才把原文件一次替换回去", "An original is put back, in one step",
     ["RestoreTest.AChangedOrMissingFileIsLeftAndNamed", "RestoreTest.ADamagedBackupIsNotPutBack",
      "Table/ForgedManifestTest.WritesNothing", "Table/UntrustedBackupTest.IsRefused",
      "BackupTest.EachCleanOfOtherBytesKeepsAVersionOfItsOwn", "RestoreTest.DryRunSaysWhatItWouldDoAndChangesNothing",
      "RestoreTest.ADamagedOrForgedQrqIsRefused"]),
    ("删除各磁盘根目录下的 QuarrowQuarantine", "QuarrowQuarantine at the root of each drive",
     ["WorkerQuarantineTest.SecondScanLeavesTheQuarantineAlone"]),
    ("命令行扫描器只有加了 --backup 才做备份", "The command-line scanner keeps backups only with --backup",
     ["ScanRunTest.BackupHoldsTheOriginalUnderItsFullPath", "ScanRunTest.DryRunChangesNothing"]),
    ("quarrow-scan.exe --backup D:\\quarrow-backup C:\\Projects", "quarrow-scan.exe --backup D:\\quarrow-backup C:\\Projects",
     ["ScanRunTest.BackupHoldsTheOriginalUnderItsFullPath"]),
    ("D:\\quarrow-backup\\%manifest.jsonl。备份从不覆盖别的文件", "A backup never replaces another file",
     ["BackupTest.ATakenNameLeavesTheFileAsItWas", "BackupTest.EachCleanOfOtherBytesKeepsAVersionOfItsOwn"]),
    ("quarrow-scan.exe --restore D:\\quarrow-backup", "quarrow-scan.exe --restore D:\\quarrow-backup",
     ["RestoreTest.AHostileTreeComesBackByteForByte"]),
    ("备份目录按系统解析后的实际位置只取一次", "DIR is taken as the system resolves it, once",
     ["ScanRunTest.ABackupFolderThroughALinkIsResolvedOnceForEveryStep", "Table/BackupFolderTest.IsAUsageErrorWhereTheScanWouldReachIt"]),
    # 7. Checking the download
    ("压缩包旁边的 SHA256SUMS", "SHA256SUMS, beside the zip", ["tests/release/check-release.py"]),
    ("Windows 7 及以后：在命令提示符里运行", "Windows 7 and later, in a command prompt",
     [BACKGROUND]),
    ("Windows 8.1 及以后还可以在 PowerShell 里运行", "Windows 8.1 and later also in PowerShell",
     [BACKGROUND]),
    ("Windows XP 没有自带计算 SHA-256 的工具", "Windows XP has no tool of its own for SHA-256",
     [BACKGROUND, "tests/release/check-release.py"]),
    ("发布包可以重现", "The release is reproducible", ["tests/release/reproducible.sh"]),
    ("Linux 上另有 quarrow-scan 的 .deb 包", "For Linux there is also a package of quarrow-scan",
     ["tests/release/deb-installed.sh"]),
    # 8. Licence
    ("见 LICENSE.txt（MIT 许可证）。", "See LICENSE.txt (MIT licence).", ["tests/release/check-release.py"]),
]

def statements(text):
    """Each paragraph, list item and option line of a note, with its first line number."""
    lines = text.split("\n")
    out, current, start = [], [], 0
    item = re.compile(r"^  (\* |\d+\. |-\w, |    --|--|\d  )")
    heading = re.compile(r"^([一二三四五六七八九十]+、|\d+\. \S)")

    def flush():
        if current:
            out.append((start, "\n".join(current)))
            current.clear()

    for number, line in enumerate(lines, 1):
        if not line.strip() or set(line.strip()) <= set("=") or heading.match(line):
            flush()
            continue
        if item.match(line) or (not current):
            flush()
            start = number
        current.append(line)
    flush()
    return out[1:]  # the title line


def known_tests(build_root):
    names = set()
    for preset in ("linux", "win64", "win32"):
        folder = os.path.join(build_root, preset)
        listed = subprocess.run(["ctest", "--test-dir", folder, "-N"], capture_output=True, text=True, errors="replace")
        if listed.returncode != 0:
            sys.exit(f"FAIL: cannot list the tests of {folder}: {listed.stderr.strip()}")
        for line in listed.stdout.splitlines():
            m = re.match(r"\s*Test\s+#\d+: (\S+)", line)
            if m:
                names.add(m.group(1))
    return names


def test_exists(name, names):
    if name == BACKGROUND:
        return True
    if "/" in name and os.path.exists(os.path.join(ROOT, name)):
        return True
    return any(n == name or n.startswith(name + "/") or n.startswith(name + " ") for n in names)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: notes_claims.py BUILD_ROOT")
    names = known_tests(sys.argv[1])
    failures = []
    for note, column in ((ZH, 0), (EN, 1)):
        with open(os.path.join(ROOT, note), encoding="utf-8") as f:
            text = f.read()
        words = [row[column] for row in CLAIMS]
        for w in words:
            if w not in text:
                failures.append(f"{note}: no longer says {w!r}")
        for line, statement in statements(text):
            if not any(w in statement for w in words):
                failures.append(f"{note}:{line}: no test is named for: {statement.splitlines()[0].strip()!r}")
    for row in CLAIMS:
        for name in row[2]:
            if not test_exists(name, names):
                failures.append(f"no such test: {name} (named for {row[1]!r})")
    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        return 1
    print(f"ok: {len(CLAIMS)} statements in each note, each naming the tests that show it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
