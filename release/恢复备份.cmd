@echo off
rem Puts back every original that Quarrow kept before it cleaned a file: the quarantine at the
rem root of each drive, X:\QuarrowQuarantine, through the scanner's --restore. The source is
rem UTF-8; the release holds it in code page 936 with CRLF lines (scripts/cmd_text.py), as cmd
rem on Chinese Windows reads it.
rem Exit code: 0 every file is its original again, or there was nothing to restore; 1 cancelled,
rem or a file was left as it is; 2 the scanner is missing or a quarantine could not be read.
setlocal
set "here=%~dp0"
set "result=0"
rem The scanner that fits this Windows: a 32-bit cmd on 64-bit Windows sees x86 in
rem PROCESSOR_ARCHITECTURE and AMD64 in PROCESSOR_ARCHITEW6432.
set "scanner=quarrow-scan32.exe"
if /i "%PROCESSOR_ARCHITECTURE%"=="AMD64" set "scanner=quarrow-scan.exe"
if /i "%PROCESSOR_ARCHITEW6432%"=="AMD64" set "scanner=quarrow-scan.exe"

echo Quarrow 恢复备份
echo ================
echo.
echo Quarrow 清除一个文件之前，先把原文件编码保存在该文件所在磁盘根目录下的隔离文件夹
echo QuarrowQuarantine 中。这个程序把保存的原文件全部放回原处，撤销 Quarrow 做过的清除。
echo 清除之后又被改动过的文件和已经删除的文件保持不动。
echo.

if exist "%here%%scanner%" goto find
echo 在这个文件旁边找不到 %scanner%。
echo 请先把压缩包完整解压，再在解压出的文件夹中运行这个文件。没有做任何改动。
set "result=2"
goto end

:find
rem From C: on: A: and B: are floppy drives, and a look at one without a disk stops older
rem Windows with a "no disk" box. The dialog keeps quarantines on fixed drives only.
set "drives="
for %%d in (C D E F G H I J K L M N O P Q R S T U V W X Y Z) do if exist "%%d:\QuarrowQuarantine\%%manifest.jsonl" call :found %%d
if defined drives goto ask
echo 没有找到隔离文件夹（各磁盘根目录下的 QuarrowQuarantine），没有需要恢复的文件。
goto end

:ask
echo 找到了以下隔离文件夹：
for %%d in (%drives%) do echo   %%d\QuarrowQuarantine
echo.
echo 将用 %scanner% 把其中保存的原文件全部放回原处。
echo 被清除的文件如果在 Program Files 等受保护的文件夹中，请先关闭这个窗口，在这个文件上
echo 点右键，选择“以管理员身份运行”。
echo.
set "answer="
set /p "answer=确定要恢复吗？输入 Y 并按回车开始恢复，输入其他内容则不做任何改动 (Y/N): "
rem Delayed expansion only here: the answer may hold quotes or operators, and the folder's
rem path may hold "!".
setlocal EnableDelayedExpansion
if /i not "!answer!"=="Y" (
  endlocal
  goto cancelled
)
endlocal
for %%d in (%drives%) do call :restore %%d
echo.
if "%result%"=="0" (
  echo 恢复完毕：所有文件都已是清除前的原样。
) else (
  echo 恢复完毕，但有的文件没有恢复，原因见上面各行。
)
goto end

:found
set "drives=%drives% %1:"
goto :eof

:restore
echo.
echo ---- %1 盘：%1\QuarrowQuarantine
"%here%%scanner%" --restore %1\QuarrowQuarantine
set "code=%errorlevel%"
if "%code%"=="0" (
  echo ---- %1 盘：已全部恢复。
  goto :eof
)
if "%code%"=="1" (
  echo ---- %1 盘：有文件保持原样，原因见上面各行。
  if not "%result%"=="2" set "result=1"
  goto :eof
)
echo ---- %1 盘：没有全部恢复（退出码 %code%），原因见上面各行。
set "result=2"
goto :eof

:cancelled
echo 已取消，没有做任何改动。
set "result=1"

:end
echo.
pause
exit /b %result%
