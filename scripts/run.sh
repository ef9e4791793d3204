#!/usr/bin/env bash
# Builds the dialog program and starts it under Wine.
#
#   scripts/run.sh                 in a demo prefix of our own (build/app-run/demo-prefix, made
#                                  afresh each time): its only fixed drive C: holds infected and
#                                  clean sample programs and a Delphi 7 whose SysConst.dcu is to
#                                  be restored from SysConst.bak; none of your files is touched
#   scripts/run.sh --real-prefix   in your own Wine prefix ($WINEPREFIX, else ~/.wine): the tool
#                                  then scans and cleans your prefix's drives for real
#
# With a display the dialog is yours to use. Without one ($DISPLAY unset) it runs on a virtual
# X server: the script presses "开始扫描" itself, waits for the summary, saves a screenshot and
# prints its path.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

real=0
case "${1:-}" in
  "") ;;
  --real-prefix) real=1 ;;
  *) echo "usage: scripts/run.sh [--real-prefix]" >&2; exit 2 ;;
esac

scripts/setup.sh
build=$root/build/app-run-win64
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target quarrow quarrow-driver quarrow_host_make_samples >/dev/null
app=$build/bin/quarrow.exe
driver=$build/tests/app/quarrow-driver.exe
samples=$build/make-samples
out=$root/build/app-run
mkdir -p "$out"

. tests/app/gui-lib.sh
trap gui_cleanup EXIT
headless=0
if [ -z "${DISPLAY:-}" ]; then
  headless=1
  gui_start_display
fi

if [ "$real" = 1 ]; then
  export WINEPREFIX=${WINEPREFIX:-$HOME/.wine} WINEDEBUG=-all LANG=${LANG:-C.UTF-8}
  [ -d "$WINEPREFIX" ] || { echo "run: no Wine prefix at $WINEPREFIX" >&2; exit 1; }
  mkdir -p "$out/real"
  cp "$app" "$driver" "$out/real/"
  # Started by its Linux path: nothing of ours is put on your drives or in your registry.
  exe=$out/real/quarrow.exe
  drv() { wine "$out/real/quarrow-driver.exe" "$@" </dev/null 2>/dev/null | tr -d '\r'; }
  # Your other Wine programs keep running: only our X server, if any, is stopped at the end.
  trap gui_stop_display EXIT
  echo "run: Wine prefix $WINEPREFIX"
else
  prefix=$out/demo-prefix
  if [ -d "$prefix" ]; then WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true; rm -rf "$prefix"; fi
  gui_make_prefix "$prefix"
  c=$prefix/drive_c
  d7="$c/Program Files/Borland/Delphi7"
  mkdir -p "$d7/Lib" "$d7/Bin" "$c/Projects/Demo/Tools" "$c/Projects/Demo/Old"
  "$samples" bytes "$d7/Lib/SysConst.bak" 65536 7
  "$samples" infected "$d7/Lib/SysConst.dcu" /dev/null
  "$samples" clean "$d7/Bin/delphi32.exe" 300000
  "$samples" infected "$c/Projects/Demo/Project1.exe" /dev/null 1 200000
  "$samples" infected "$c/Projects/Demo/Tools/Helper.dll" /dev/null 2
  "$samples" infected "$c/Projects/Demo/Old/Setup.EXE" /dev/null 1 65536
  "$samples" clean "$c/Projects/Demo/Viewer.exe" 150000
  "$samples" infected "$c/Projects/Demo/Project1.bpl" /dev/null   # not a program: left alone
  cp "$app" "$driver" "$prefix/cd/"                               # D: a CD-ROM, never scanned
  gui_registry 'C:\Program Files\Borland\Delphi7'
  exe='D:\quarrow.exe'
  echo "run: demo prefix $prefix (C: is $c)"
fi

if [ "$headless" = 0 ]; then
  echo "run: starting the dialog on $DISPLAY; close it to finish"
  wine "$exe" </dev/null >/dev/null 2>&1 || true
  exit 0
fi

gui_start_app "$exe"
drv wait-window 600000 >/dev/null || { echo "run: the dialog did not appear" >&2; exit 1; }
drv click start >/dev/null
summary=$(drv wait-status 检测并清除了 900000) || { echo "run: no summary: $summary" >&2; exit 1; }
if [ "$real" = 0 ]; then
  cmp -s "$d7/Lib/SysConst.bak" "$d7/Lib/SysConst.dcu" && echo "run: Delphi 7's SysConst.dcu restored from SysConst.bak"
fi
echo "run: $(gui_value status "$summary")"
drv rows | sed 's/^/run:   /'
shot=$out/quarrow-$( [ "$real" = 1 ] && echo real || echo demo ).png
gui_screenshot "$shot"
echo "run: screenshot $shot"
drv close closebox 10000 >/dev/null || true
wait "$gui_app_pid" 2>/dev/null || true
