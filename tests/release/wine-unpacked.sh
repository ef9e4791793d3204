#!/usr/bin/env bash
# The release as a Windows user meets it: the zip unpacked into a folder of a fresh prefix, its
# programs checked against SHA256SUMS, each program run from there. The two dialogs open with
# their caption and close; the two scanners clean a sample tree and give the exit codes that the
# usage notes document (1 infected found, 0 clean, 2 a PATH that does not exist).
# usage: wine-unpacked.sh ZIP SHA256SUMS DRIVER.EXE MAKE-SAMPLES
set -euo pipefail
zip=$1 sums=$2 driver=$3 samples=$4
. "$(dirname "$0")/../app/gui-lib.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quarrow-release-wine.XXXXXX")
trap 'gui_cleanup; rm -rf "$work"' EXIT
gui_start_display
gui_make_prefix "$work/prefix"
c=$WINEPREFIX/drive_c
gui_registry
cp "$driver" "$WINEPREFIX/cd/quarrow-driver.exe"
gui_hold_desktop

check() {  # check WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] || gui_fail "$1: expected [$2], got [$3]"
  gui_log "ok: $1"
}

# Unpacked where a downloaded zip lands, a folder with Chinese letters in its name.
mkdir -p "$c/下载"
unzip -q "$zip" -d "$c/下载"
name=$(basename "$zip" .zip)
version=${name#quarrow-}
version=${version%-windows}
folder="$c/下载/$name"
win_folder="C:\\下载\\$name"
unpacked="LICENSE.txt README.txt quarrow-scan.exe quarrow-scan32.exe quarrow.exe quarrow32.exe 使用说明.txt 恢复备份.cmd"
check "unpacked files" "$unpacked" "$(cd "$folder" && LC_ALL=C ls | xargs)"
(cd "$c/下载" && tr -d '\r' <"$sums" | grep "/" | sha256sum -c --quiet) || gui_fail "unpacked programs differ from SHA256SUMS"
gui_log "ok: unpacked programs and restore script match SHA256SUMS"

dialog() {  # dialog EXE
  gui_start_app "$win_folder\\$1"
  drv wait-window 600000 >/dev/null || gui_fail "$1: no window"
  check "$1: caption" "OrvaneWin32/Kessra专杀工具" "$(gui_value caption "$(drv inspect)")"
  out=$(drv close closebox 10000)
  [ -n "$(gui_value process_end_ms "$out")" ] || gui_fail "$1: did not end after the close box ($out)"
  wait "$gui_app_pid" || true
  gui_log "ok: $1 opened and closed"
}

# The scanner's text as a pipe takes it under this locale: in the OEM code page, 437, which holds
# no Chinese letter, each one written as \u{XXXX}.
oem437() { python3 -c 'import sys; print("".join(c if ord(c) < 128 else "\\u{%X}" % ord(c) for c in sys.argv[1]), end="")' "$1"; }

scanner() {  # scanner EXE: scans C:\样本\EXE, infected, then again clean, then a missing PATH
  local exe=$1 tree="$c/样本/$1" win_tree="C:\\样本\\$1" out code
  mkdir -p "$tree/lib" "$work/expect/$exe"
  "$samples" infected "$tree/app.exe" "$work/expect/$exe/app.exe"
  "$samples" infected "$tree/lib/Tool.DLL" "$work/expect/$exe/Tool.DLL" 2
  "$samples" clean "$tree/clean.exe" 20000
  cp "$tree/clean.exe" "$work/expect/$exe/clean.exe"

  code=0
  out=$(wine "$win_folder\\$exe" -q -j 2 "$win_tree" </dev/null 2>"$work/$exe.err" | tr -d '\r') || code=$?
  check "$exe infected tree: exit code" 1 "$code"
  check "$exe infected tree: lines" "$(oem437 "$win_tree\\app.exe: cleaned"$'\n'"$win_tree\\lib\\Tool.DLL: cleaned")" "$out"
  for f in app.exe lib/Tool.DLL clean.exe; do
    cmp -s "$tree/$f" "$work/expect/$exe/$(basename "$f")" || gui_fail "$exe: $f not as expected on disk"
  done
  gui_log "ok: $exe cleaned both files byte for byte and left the clean one"

  check "$exe --version" "quarrow-scan $version" "$(wine "$win_folder\\$exe" --version </dev/null | tr -d '\r')"

  code=0
  out=$(wine "$win_folder\\$exe" -q "$win_tree" </dev/null 2>"$work/$exe.err" | tr -d '\r') || code=$?
  check "$exe cleaned tree: exit code" 0 "$code"
  check "$exe cleaned tree: lines" "" "$out"

  code=0
  out=$(wine "$win_folder\\$exe" -q "$win_tree\\missing" </dev/null 2>"$work/$exe.err" | tr -d '\r') || code=$?
  check "$exe missing PATH: exit code" 2 "$code"
  grep -q 'missing' "$work/$exe.err" || gui_fail "$exe: the missing PATH is not named ($(cat "$work/$exe.err"))"
}

dialog quarrow.exe
scanner quarrow-scan.exe
# The two 32-bit programs side by side.
scanner quarrow-scan32.exe &
scan32=$!
dialog quarrow32.exe
wait "$scan32" || gui_fail "quarrow-scan32.exe"
gui_log "all release programs ran from the unpacked zip"
