// quarrow-scan's texts in Chinese, one row per message id, in the order of the ids. The words are
// the dialog's and the usage notes' (已清除, 未能清除, 已感染 ...).
#include "tools/quarrow-scan/messages.h"

// Each row here carries the same id as its row in kEnglishMessages, with the same numbered slots,
// but each slot may stand in a different place. kMsgSomeThreads and kMsgMainThreadAlone reorder
// them: "要启动 {2} 个检查线程，只启动了 {1} 个" still fills {1} with the started count and {2} with the
// asked-for count. Punctuation is full-width (：，（）), and kMsgListSeparator is "、", not ", ". As in
// the English table, whole-line rows end in "\n" and fragments do not. The #ifdef branches inside
// kMsgUsage follow the English ones, so a change to one table's platform text may need the same
// change in the other.
const MessageText kChineseMessages[] = {
    {kMsgResultCleaned, "已清除"},
    {kMsgResultInfectedNotCleaned, "已感染，未能清除"},
    {kMsgResultInfected, "已感染"},
    {kMsgLineFinding, "{1}：{2}\n"},
    {kMsgLineUnreadable, "{1}：无法读取（{2}）\n"},
    {kMsgLineNotCleaned, "{1}：未能清除：{2}\n"},
    {kMsgLineTooLarge, "{1}：未检查（大于 32 MiB）\n"},
    {kMsgLinePathNote, "{1}：{2}\n"},
    {kMsgLineMessage, "quarrow-scan：{1}\n"},
    {kMsgSummary,
     "找到的文件：{1}\n"
     "检查过的文件：{2}\n"
     "读取（MB）：{3}\n"
     "已感染：{4}\n"
     "已清除：{5}\n"
     "未能清除：{6}\n"
     "无法读取：{7}\n"
     "大于 32 MiB、未检查：{8}\n"},
    {kMsgSummaryRate, "速度（MB/秒）：{1}\n"},
    {kMsgSummaryDryRun, "（只是检查：没有改动任何文件）\n"},
    {kMsgProgress, "已找到 {1} 个，已检查 {2} 个，{3} MB，{4} MB/秒  "},
    {kMsgStopped, "扫描已终止：还有文件没有检查\n"},
    {kMsgTryHelp, "用法见 quarrow-scan --help。\n"},
    {kMsgNoPath, "没有给出要扫描的路径"},
    {kMsgOutOfMemory, "无法扫描：内存不足"},
    {kMsgCannotMakeBackupFolder, "无法建立备份目录（{1}）"},
    {kMsgQuarantinePassedOver, "未检查（这是隔离文件夹：其中有 %manifest.jsonl）"},
    {kMsgReportNotWritten, "报告写不出去（{1}）；扫描停止，改动过的文件都列在这里"},
    {kMsgLineNotWritten, "有一行写不出去（{1}）；扫描停止"},
    {kMsgSomeThreads, "要启动 {2} 个检查线程，只启动了 {1} 个（{3}）；扫描用这些线程继续"},
    {kMsgMainThreadAlone, "要启动 {1} 个检查线程，只有主线程可用（{2}）；扫描只用主线程继续"},
    {kMsgNoSuchPath, "没有这个文件或文件夹"},
    {kMsgNeitherFileNorFolder, "既不是文件也不是文件夹（不跟随链接）"},
    {kMsgOutputNotOpened, "报告文件 {1} 写不成（{2}）"},
    {kMsgLeftoverRemoved, "已删除：清除被打断时留下的（{1}）"},
    {kMsgLeftoverKept, "清除被打断时留下的（{1}），保留：{2}"},
    {kMsgLeftoverLeft, "清除被打断时留下的文件"},
    {kMsgLeftoverUnreadable, "清除被打断时留下的文件，无法读取（{1}）"},
    {kMsgLeftoverSameAs, "与 {1} 相同"},
    {kMsgLeftoverOriginalOf, "是 {1} 感染时的原样"},
    {kMsgLeftoverCleanedFormOf, "是 {1} 清除后的样子"},
    {kMsgLeftoverEmpty, "空文件"},
    {kMsgLeftoverDryRun, "只是检查，不删除"},
    {kMsgOptionNeedsValue, "选项 {1} 后面要跟一个值"},
    {kMsgOptionTakesNoValue, "选项 {1} 不带值"},
    {kMsgOptionNeedsNumber, "选项 {1} 后面要跟 1 到 9999 之间的整数"},
    {kMsgBackupNeedsFolder, "选项 --backup 后面要跟一个目录"},
    {kMsgRestoreNeedsFolder, "选项 --restore 后面要跟一个目录"},
    {kMsgOutputNeedsFile, "选项 --output 后面要跟一个文件"},
    {kMsgLangNeedsName, "选项 --lang 只能是 zh 或 en"},
    {kMsgUnknownOption, "没有这个选项：{1}"},
    {kMsgRestoreTakesNoBackup, "选项 --restore 不能和 --backup 一起用"},
    {kMsgBackupNotResolved, "无法确定备份目录的实际位置（{1}）"},
    {kMsgBackupIsPath, "备份目录 {1} 就是要扫描的路径 {2}"},
    {kMsgBackupHoldsPath, "备份目录 {1} 包含要扫描的路径 {2}"},
    {kMsgRestoreRestored, "已恢复"},
    {kMsgRestoreWouldRestore, "将会恢复"},
    {kMsgRestoreMissing, "已不存在"},
    {kMsgRestoreChanged, "清除之后又被改动过，保持不动"},
    {kMsgRestoreAlreadyOriginal, "没有被清除过，已是原文件"},
    {kMsgRestoreCannotRead, "无法读取（{1}），保持不动"},
    {kMsgRestoreCannotWrite, "写不回去（{1}），保持不动"},
    {kMsgRestoreNotInManifest, "清单中没有这个文件，什么也没有放回"},
    {kMsgRestoreEarlierBackup, "备份 {1} 是以前一次清除时的，保留；放回的是最后一次清除前的原文件"},
    {kMsgRestoreBackupRefused, "备份 {1}：{2}，不放回"},
    {kMsgRestoreWhyUntrusted, "不可信：{1}"},
    {kMsgRestoreWhyUnreadable, "无法读取（{1}）"},
    {kMsgRestoreWhyDamaged, "已损坏（{1}）"},
    {kMsgRestoreWhyNotOriginal, "已不是原文件"},
    {kMsgRestoreWhyNoProgram, "不是清除会改动的程序"},
    {kMsgRestoreWhyNotSearched, "无法检查（内存不足）"},
    {kMsgRestoreWhyNotInfected, "没有感染：不是清除时拿走的"},
    {kMsgRestoreWhyNothingToNeutralise, "其中没有清除会清零的东西"},
    {kMsgRestoreWhyResolvedElsewhere, "指向的文件按系统解析后在别处"},
    {kMsgRestoreWhyOtherClean, "清除后与清单所指的文件不同（清除后的 SHA-256 不符）"},
    {kMsgRestoreSummary,
     "{1}：{2}\n"
     "已是原文件：{3}\n"
     "保持不动：{4}\n"
     "没有放回的备份：{5}\n"},
    {kMsgRestoreDone, "已恢复"},
    {kMsgRestoreToDo, "将会恢复"},
    {kMsgRestoreSummaryNotInManifest, "清单中没有的：{1}\n"},
    {kMsgRestoreSummaryEarlier, "以前清除时的备份，保留：{1}\n"},
    {kMsgRestoreStopped, "已终止：恢复没有做完"},
    {kMsgRestoreOutOfMemory, "无法恢复：内存不足"},
    {kMsgRestoreIncompleteLastLine, "清单的最后一行不完整；那个文件没有被清除过"},
    {kMsgLineNotExamined, "{1}：未检查（{2}）\n"},
    {kMsgLineArchiveNotExamined, "{1}：压缩包未检查（{2}）\n"},
    {kMsgOver32MiB, "大于 32 MiB"},
    {kMsgZipTooLarge, "未检查（大于 256 MiB 的 zip 压缩包）"},
    {kMsgSummaryArchives, "未检查的压缩包：{1}\n"},
    {kMsgSummarySeconds, "用时（秒）：{1}\n"},
    {kMsgSummaryDrives, "未遍历的磁盘：{1}\n"},
    {kMsgSummaryDrive, "{1}（{2}）"},
    {kMsgListSeparator, "、"},
    {kMsgFolderMoved, "检查时被移走了"},
    {kMsgDriveNotWalked, "磁盘未遍历：{1}"},
    {kMsgBackupFailed, "备份失败（{1}）"},
    {kMsgReadFailed, "读取失败，或读取时文件被改动了"},
    {kMsgListNotOpened, "无法打开文件名列表 {1}（{2}）"},
    {kMsgListNotReadToEnd, "文件名列表没能读到结尾：{1}"},
    {kMsgFilesFromNeedsFile, "选项 --files-from 后面要跟一个文件（- 表示标准输入）"},
    {kMsgExcludeDirNeedsName, "选项 --exclude-dir 后面要跟文件夹名或通配模式，不能是路径"},
    {kMsgNullNeedsFilesFrom, "选项 -0 要和 --files-from 一起用"},
    {kMsgRestoreTakesNoWalk, "选项 --restore 不能和 --files-from、--exclude-dir 或 --one-file-system 一起用"},
    {kMsgDelphiTakesNoBackup, "选项 --delphi 不能和 --restore、--backup 或 --all-files 一起用"},
    {kMsgDelphiTakesNoWalk, "选项 --delphi 不能和 --files-from、--exclude-dir 或 --one-file-system 一起用"},
    {kMsgDelphiNeedsFolder, "选项 --delphi 在这里要给出安装目录（没有注册表可查）"},
    {kMsgRestoreReportNotWritten, "报告写不出去（{1}）；恢复停止，恢复过的文件都列在这里"},
    {kMsgDelphiLine, "{1}：Delphi {2}：单元{3}，SysConst.bak {4}\n"},
    {kMsgDelphiLineAction, "{1}：Delphi {2}：单元{3}，SysConst.bak {4}：{5}\n"},
    {kMsgDelphiClean, "未感染"},
    {kMsgDelphiMissing, "不存在"},
    {kMsgDelphiTooLarge, "未检查（大于 32 MiB）"},
    {kMsgDelphiNotSearched, "无法读取（内存不足，无法检查）"},
    {kMsgDelphiUnreadable, "无法读取（{1}）"},
    {kMsgDelphiNotAFile, "不是文件"},
    {kMsgDelphiVersionUnknown, "（版本不明）"},
    {kMsgDelphiChangedWhileCopied, "复制时 SysConst.bak 被改动了；单元现在{1}"},
    {kMsgDelphiWouldRestore, "将会从 SysConst.bak 恢复（只是检查）"},
    {kMsgDelphiRestored, "已从 SysConst.bak 恢复"},
    {kMsgDelphiNotRestored, "未能恢复：{1}"},
    {kMsgDelphiInfectedNoBackup, "已感染，未能清除：没有未感染的 SysConst.bak；请从安装光盘恢复 Lib\\SysConst.dcu"},
    {kMsgDelphiMissingNoBackup, "没有未感染的 SysConst.bak；请从安装光盘恢复 Lib\\SysConst.dcu"},
    {kMsgDelphiBackupInfected, "SysConst.bak 已感染，对话框启动时的修复会把它复制到单元上：请删除它，或换成单元的一份未感染的副本"},
    {kMsgDelphiNoSuchFolder, "没有这个文件夹"},
    {kMsgDelphiNoneInRegistry, "注册表中没有 Delphi 4.0 到 7.0 的安装"},
    {kMsgRestoreManifestUnreadable, "无法读取清单 {1}（{2}）"},
    {kMsgRestoreTooLarge, "文件太大"},
    {kMsgRestoreManifestUntrusted, "清单 {1}：{2}；什么也没有恢复"},
    {kMsgRestoreFolderUntrusted, "备份目录 {1}：{2}；什么也没有恢复"},
    {kMsgRestoreManifestDamaged, "清单 {1} 的第 {2} 行已损坏（{3}）；什么也没有恢复"},
    {kMsgRestoreWhyNotResolved, "其中的路径不是扫描所写的那种按系统解析后的绝对路径"},
    {kMsgRestoreWhyBackupElsewhere, "其中的备份不在它的路径所指的位置"},
    {kMsgRestoreItsFolder, "它所在的文件夹 {1}：{2}"},
    {kMsgRestoreAFolder, "是文件夹，不是文件"},
    {kMsgRestoreNotRegular, "不是普通文件（是链接、管道或设备）"},
    {kMsgUsage,
     "用法：quarrow-scan [选项] 路径...\n"
     "      quarrow-scan [选项] --files-from 文件 [路径...]\n"
     "      quarrow-scan --restore 目录 [--dry-run] [--json] [-q] [路径...]\n"
     "      quarrow-scan --delphi [--dry-run] [--json] [目录...]\n"
     "检查每个文件夹下的每一个程序和库（扩展名为 .exe .dll .ocx .cpl .scr .bpl，不分大小写；对话框\n"
     "只检查 .exe 和 .dll），以及直接给出的每个文件（不论名称），看它是否感染了 Win32/Kessra 病毒，\n"
     "并就地清除。压缩包和安装包（按开头的字节认出的 .7z .rar .cab .msi .msp .msm，以及带有 NSIS、\n"
     "Inno Setup、7z 或 RAR 内容的程序）不打开检查：每个都在标准错误中列出（“路径：压缩包未检查\n"
     "（7z）”），并计入摘要。文件夹中的每一项都会遍历，以句点开头的名称（.wine、.vscode）也包括\n"
     "在内，“.”和“..”除外；不跟随链接，也不进入备份目录和任何含有 %manifest.jsonl 文件的文件夹\n"
     "（以前的备份目录，会在标准错误中列出）。大于 32 MiB 的文件不检查：在标准错误中列出，并计入\n"
     "摘要。在 Windows 上，不给路径时扫描所有固定磁盘。\n"
     "每个 .zip 文件，以及每个以 zip 结尾的程序（自解压文件），都会打开：其中名为 .exe .dll .ocx\n"
     ".cpl .scr .bpl 的每个成员都检查（嵌套的 zip 最多 4 层），写作 压缩包!成员/路径.exe，清除时\n"
     "重建压缩包，只改动这些成员。大于 32 MiB、加密的成员，以及超出防压缩炸弹限度的成员，在标准\n"
     "错误中列出。\n"
     "名为 .qr-XXXXXXXX.tmp（或 .old）的文件，是清除或备份被打断（进程被结束、断电）时留在文件\n"
     "旁边的：它与旁边的文件相同，或正是那个文件感染时的原样或清除后的样子时，就把它删除，并在\n"
     "标准错误中说明（用 -n 时不删）；其他的这类文件不论扩展名，都像程序一样列出并检查。\n"
     "\n"
     "  -n, --dry-run      只报告已感染的文件，不做任何修改\n"
     "      --all-files    不论扩展名（.sys .efi .drv，或没有扩展名），检查每个以“MZ”开头的文件；\n"
     "                     其他文件只读开头两个字节\n"
     "      --delphi       报告每个 Delphi 4-7 安装中的 Lib\\SysConst.dcu 和 SysConst.bak（未感染、\n"
     "                     已感染、不存在），并用对话框启动时的修复所用的复制方法，从未感染的\n"
     "                     SysConst.bak 恢复已感染或不存在的单元（用 -n 时只报告）。目录是安装\n"
     "                     目录，Wine 前缀中的也可以；在 Windows 上不给目录时，取注册表（两种\n"
     "                     视图）中记录的安装\n"
     "  -j, --jobs N       同时检查 N 个文件（默认：每个处理器一个；每个处理器最多启动四个）\n"
     "      --backup 目录  改写文件之前，先把原文件按完整路径加“.qrq”保存到这个目录下，编码后\n"
     "                     不含病毒的特征文字，并记入目录中的清单；目录中已有相同内容的备份时\n"
     "                     直接用它，以前清除时留下的不同内容的备份保留在旁边（name%v2.qrq ...），\n"
     "                     备份的名字被别的东西占用时，这个文件不清除；目录按系统解析后的位置只取\n"
     "                     一次（LINK/.. 是链接目标的上一级），不能是或包含要扫描的路径，也从不\n"
     "                     被扫描\n"
     "      --restore 目录 把这个目录中保存的原文件放回原处（给出路径时只放回这些），前提是文件\n"
     "                     仍是清除后的样子，并且大小和 SHA-256 都核对无误；1.0.0 的普通备份也\n"
     "                     可以（用 -n 时只说明将要做什么）。只放回已感染的程序，而且它清除后的\n"
     "                     样子必须就是它的绝对路径（按系统解析后）上现在的文件"
#ifndef _WIN32
     "；目录、清单和备份\n"
     "                     都必须只属于你或 root，别的用户不能写入"
#endif
     "\n"
     "      --files-from 文件  扫描这个文件（- 表示标准输入）中列出的每个名称，每行一个，和直接\n"
     "                     给出的路径一样扫描，排在给出的路径之后；边读边扫描\n"
     "  -0, --null         列表中的名称以 NUL 字节结束，而不是以行尾结束（find -print0）\n"
     "      --exclude-dir 模式  不进入名称与模式相符的文件夹（* ? [...]，"
#ifdef _WIN32
     "不分大小写）；\n"
#else
     "\\ 使下一个字符\n"
     "                     按原样匹配）；"
#endif
     "可以多次给出；直接给出的路径不论名称\n"
     "                     都会遍历\n"
     "  -x, --one-file-system  不进入与所遍历的路径不在同一"
#ifdef _WIN32
     "卷上的文件夹（从另一个磁盘挂载的文件夹）\n"
#else
     "文件系统上的文件夹（挂载点；同 find -xdev）\n"
#endif
     "      --json         每行输出一个 JSON 对象（标准输出和标准错误都是），不输出文字（不论\n"
     "                     语言，都是英文）\n"
     "      --output 文件  把报告写到这个文件而不是标准输出（UTF-8"
#ifdef _WIN32
     "，带字节顺序\n"
     "                     标记，行尾为 CRLF，记事本可以直接打开；JSON 不带标记"
#endif
     "）；扫描结束时\n"
     "                     文件才出现，不会只写了一半；摘要和其他内容仍输出到标准错误\n"
     "      --lang zh|en   输出文字的语言（默认：用户的语言是中文时用中文"
#ifndef _WIN32
     "，即 LC_ALL、LC_MESSAGES\n"
     "                     或 LANG 以 zh 开头"
#endif
     "，否则用英文）\n"
     "  -q, --quiet        不输出摘要\n"
     "  -h, --help         显示这段帮助\n"
     "      --version      显示版本\n"
     "\n"
#ifdef _WIN32
     "文字行中，文件名里的控制字符、单独的代理项、格式字符、文字方向控制字符以及 U+2028、\n"
     "U+2029 写成 \\u{...}（如 \\u{1B}、\\u{202E}），后面跟着“u{”的反斜杠写成 \\u{5C}。\n"
     "输出到文件或管道时，文字按控制台的代码页写出（没有控制台时按 OEM 代码页），行尾为 CRLF，\n"
     "代码页中没有的字符写成 \\u{...}；JSON 为 UTF-8，行尾为 CRLF。\n"
#else
     "文字行中，文件名里的控制字符和不是 UTF-8 的字节写成 \\xHH，格式字符、文字方向控制字符以及\n"
     "U+2028、U+2029 写成 \\u{202E} 这样的形式，反斜杠写成 \\\\。\n"
#endif
     "JSON 行给出确切的文件名，不是有效 Unicode 的名称另有 \"path_bytes\"（base64）。已感染的文件\n"
     "为什么未能清除，写在标准错误中。\n"
     "\n"
     "按 Ctrl+C、"
#ifdef _WIN32
     "Ctrl+Break 或关闭控制台窗口"
#else
     "或收到 SIGTERM、SIGHUP"
#endif
     "时，正在处理的文件处理完，扫描就停止，不会有文件只改了一半；\n"
     "改动过的文件都会列出，随后是摘要。报告写不出去时（磁盘已满、管道已关闭）也这样停止，\n"
     "改动过的文件都写到标准错误。\n"
     "\n"
     "退出码：报告写不出去时为 2；否则发现已感染的文件时为 1；否则用法错误、路径不存在、有文件\n"
     "或文件夹无法读取（或因内存不足无法检查）、扫描被终止时为 2；其他情况为 0。内存不足、载入\n"
     "不了病毒的特征时，什么都不检查，退出码为 2。\n"
     "用 --restore 时：每个文件都恢复了原样为 0；有文件保持不动（清除后又被改动、已不存在），\n"
     "或有路径不在清单中为 1；用法错误，或清单、备份无法读取、已损坏、被拒绝、已不是原文件\n"
     "为 2。\n"
     "用 --delphi 时：有单元或 SysConst.bak 已感染（不论是否已恢复）为 1；有目录或单元无法读取、\n"
     "单元不存在又没有未感染的副本、或恢复失败为 2；否则为 0。\n"},
};
// This is the row count of kChineseMessages, found at compile time as the array's total size
// divided by one row's size. For a table of N rows the result is N. Because the full definition is
// in this file, sizeof sees the whole array. Any code that expects one Chinese row per English row
// can check this value against kEnglishMessageRows; a row missing here would make this count one
// less.
const size_t kChineseMessageRows = sizeof kChineseMessages / sizeof kChineseMessages[0];
