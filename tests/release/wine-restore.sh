#!/usr/bin/env bash
# The release's restore script (恢复备份.cmd) as a Chinese Windows user meets it: unpacked from the
# zip into a folder whose path holds spaces, Chinese letters and what cmd reads as operators
# ("(", ")", "&", "!"; not "%", which Wine 8's cmd drops from %~dp0), run by cmd in a prefix whose
# code pages are 936, once in a 64-bit Windows with its 32-bit side (it must pick quarrow-scan.exe)
# and once in a plain 32-bit Windows (quarrow-scan32.exe; the other would not even start there).
# The quarantines are made as the dialog makes them, X:\QuarrowQuarantine on each drive that holds
# a cleaned file, by the scanner's --backup. Any answer but Y changes nothing; Y puts every
# original back byte for byte, says which drives it restored and passes the scanner's lines on.
# usage: wine-restore.sh ZIP MAKE-SAMPLES
set -euo pipefail
zip=$(realpath "$1") samples=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../wine/env.sh"

log() { echo "[$(date +%H:%M:%S)] $*" >&2; }
set -E
trap 'echo "FAIL: exit $? from [$BASH_COMMAND] at line $LINENO${FUNCNAME:+, in ${FUNCNAME[*]}}" >&2' ERR

work=$(mktemp -d "${TMPDIR:-/tmp}/quarrow-restore.XXXXXX")
cleanup() {
  for p in "$work"/win64 "$work"/win32; do [ -d "$p" ] && WINEPREFIX=$p wineserver -k 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A Chinese Windows: Wine takes its code pages (ANSI and OEM 936) from the locale.
locales=$(quarrow_chinese_locales) || fail "localedef zh_CN.UTF-8"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Through env, so that this shell's own locale stays as it is (it does not look in LOCPATH).
chinese=(env LOCPATH="$locales" LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8)

name=$(basename "$zip" .zip)
# said FILE TEXT: cmd writes the script's texts into a file in the ANSI code page, 936 here.
said() { LC_ALL=C grep -aqF -- "$(printf '%s' "$2" | iconv -f UTF-8 -t GBK)" "$1"; }
check() {  # check WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}
shown() { iconv -f GBK -t UTF-8 -c <"$1" | tr -d '\r' | sed 's/^/    | /' >&2; }

# run_script FOLDER ANSWER OUT [CMD]: cmd (or CMD) runs the script from its folder, as a
# double-click does, with ANSWER typed. Wine's set /p reads all that standard input holds at once,
# so the input is that one line, and pause then meets its end and returns. Prints the exit code.
run_script() {
  local folder=$1 answer=$2 out=$3 cmd=${4:-cmd} code=0
  printf '%s\r\n' "$answer" >"$work/answer"
  (cd "$folder" && timeout 120 "${chinese[@]}" wine "$cmd" /c 恢复备份.cmd <"$work/answer" >"$out" 2>"$out.err") || code=$?
  said "$out" "请按任意键继续" || { shown "$out"; fail "the script did not reach its pause (exit code $code)"; }
  echo "$code"
}

# run_in_console FOLDER OUT ANSWER: the same in a console (Wine's, on a pseudo-terminal), with
# ANSWER typed once the question is shown and Enter for the pause: keys typed earlier would reach
# the terminal before Wine has made it raw, and Enter would arrive as Ctrl+J. Prints the exit code.
# run_checked WHAT CODE FOLDER ANSWER OUT [CMD]: run_script, its exit code CODE.
run_checked() {
  local what=$1 expected=$2 got
  shift 2
  got=$(run_script "$@")
  check "$what: exit code" "$expected" "$got"
}
# script_says WHAT OUT TEXT...: every TEXT is in OUT, or the test fails, naming WHAT.
script_says() {
  local what=$1 file=$2 text
  shift 2
  for text in "$@"; do
    said "$file" "$text" || { shown "$file"; fail "$what: the script did not say [$text]"; }
  done
}

run_in_console() {
  local folder=$1 out=$2 answer=$3 keys code=0
  rm -f "$work/keys" && mkfifo "$work/keys"
  (cd "$folder" && exec timeout 120 "${chinese[@]}" script -qec "wine cmd /c 恢复备份.cmd" /dev/null \
    <"$work/keys" >"$out" 2>&1) &
  local pid=$!
  exec {keys}>"$work/keys"
  shows "$out" "(Y/N)" && printf '%s\r' "$answer" >&"$keys"
  shows "$out" "请按任意键继续" && printf '\r' >&"$keys"
  exec {keys}>&-
  wait "$pid" || code=$?
  echo "$code"
}

shows() {  # shows OUT TEXT: waits up to a minute for TEXT on the terminal
  for _ in $(seq 600); do grep -qF -- "$2" "$1" && return 0; sleep 0.1; done
  return 1
}

# same_as FOLDER: the files below the prefix's drives are byte for byte those kept in FOLDER.
same_as() {
  local kept=$1 f
  (cd "$kept" && find . -type f) | while read -r f; do
    cmp -s "$kept/$f" "$drives/$f" || fail "${f#./} is not as expected (expected $(basename "$kept"))"
  done
}

quarantine_sums() { (cd "$drives" && find . -path '*QuarrowQuarantine*' -type f -print0 | sort -z | xargs -0 sha256sum); }

# windows ARCH SCANNER: the whole round in a fresh prefix of that kind.
windows() {
  local arch=$1 scanner=$2 template prefix=$work/$1 c code out
  log "$arch: a prefix with drives C: and E:, the release unpacked into C:\\下载 文件 (1) R&D!"
  template=$("$here/../wine/make-template" "$arch")
  quarrow_prefix_from_template "$template" "$prefix"
  export WINEPREFIX=$prefix
  c=$prefix/drive_c
  # Drive letters change only while Wine is stopped: F: is there from the start, empty.
  mkdir -p "$prefix/drive_e" "$prefix/drive_f"
  rm -f "$prefix/dosdevices/z:"
  ln -s ../drive_e "$prefix/dosdevices/e:"
  ln -s ../drive_f "$prefix/dosdevices/f:"
  drives=$work/$arch-drives
  mkdir -p "$drives" && ln -s "$c" "$drives/c" && ln -s "$prefix/drive_e" "$drives/e"
  mkdir -p "$c/下载 文件 (1) R&D!"
  unzip -q "$zip" -d "$c/下载 文件 (1) R&D!"
  local folder="$c/下载 文件 (1) R&D!/$name" win_folder="C:\\下载 文件 (1) R&D!\\$name"

  # Infected programs on both drives, one in a folder of Chinese name; what they are now and what
  # they must be once cleaned, kept outside the prefix.
  local originals=$work/$arch-originals cleaned=$work/$arch-cleaned
  for f in c/samples/app.exe "c/samples/lib/Tool.DLL" "c/samples/中文 目录/程序.exe" e/data/e.exe; do
    mkdir -p "$(dirname "$drives/$f")" "$(dirname "$originals/$f")" "$(dirname "$cleaned/$f")"
    "$samples" infected "$drives/$f" "$cleaned/$f" 2 >/dev/null
    cp "$drives/$f" "$originals/$f"
  done
  "$samples" clean "$drives/c/samples/clean.exe" 20000
  cp "$drives/c/samples/clean.exe" "$originals/c/samples/clean.exe"
  cp "$drives/c/samples/clean.exe" "$cleaned/c/samples/clean.exe"

  out=$work/$arch-none.txt
  run_checked "$arch, no quarantine yet" 0 "$folder" Y "$out"
  script_says "$arch, no quarantine yet" "$out" "没有找到隔离文件夹"
  same_as "$originals"
  log "ok: $arch: without a quarantine the script says so and changes nothing"

  # The quarantines as the dialog keeps them: one per drive, at its root.
  for d in C E; do
    local tree='C:\samples'
    [ $d = E ] && tree='E:\data'
    code=0
    "${chinese[@]}" wine "$win_folder\\$scanner" -q --backup "$d:\\QuarrowQuarantine" "$tree" >"$work/backup.out" 2>&1 </dev/null || code=$?
    check "$arch: $scanner --backup $d:\\QuarrowQuarantine: exit code" 1 "$code"
  done
  same_as "$cleaned"
  local before
  before=$(quarantine_sums)
  [ -n "$before" ] || fail "$arch: no quarantine was made"

  # Only Y restores: every other answer, quotes and operators among them, changes nothing.
  local answer
  for answer in N "" yes '"' 'Y&N' '%' ' Y'; do
    out=$work/$arch-answer.txt
    run_checked "$arch, answer [$answer]" 1 "$folder" "$answer" "$out"
    script_says "$arch, answer [$answer]" "$out" "已取消，没有做任何改动"
    ! said "$out" "：已恢复" || fail "$arch, answer [$answer]: something was restored"
    same_as "$cleaned"
    check "$arch, answer [$answer]: the quarantines" "$before" "$(quarantine_sums)"
  done
  log "ok: $arch: the answers N, none, yes, a quote, Y&N, % and \" Y\" change nothing"

  # In a console, as a double-click opens it: what the user reads is Chinese (the terminal gets
  # the console's text in UTF-8), and the typed N changes nothing.
  out=$work/$arch-console.txt
  code=$(run_in_console "$folder" "$out" N)
  check "$arch, N typed in a console: exit code" 1 "$code"
  for text in "将用 $scanner 把其中保存的原文件全部放回原处" "确定要恢复吗？输入 Y 并按回车开始恢复" \
    "已取消，没有做任何改动。" "请按任意键继续"; do
    grep -qF -- "$text" "$out" || { sed 's/^/    | /' "$out" >&2; fail "$arch: the console does not show [$text]"; }
  done
  same_as "$cleaned"
  check "$arch, N typed in a console: the quarantines" "$before" "$(quarantine_sums)"
  log "ok: $arch: in a console the texts read as Chinese, and N changes nothing"

  # The script copied alone, without the scanners beside it, says so and changes nothing.
  mkdir -p "$c/别处"
  cp "$folder/恢复备份.cmd" "$c/别处/"
  out=$work/$arch-alone.txt
  run_checked "$arch, the script alone" 2 "$c/别处" Y "$out"
  script_says "$arch, the script alone" "$out" "在这个文件旁边找不到 $scanner"
  same_as "$cleaned"
  log "ok: $arch: the script without $scanner beside it changes nothing"

  # What a restore meets on another drive: in the 64-bit Windows a file changed since the clean
  # (left as it is), in the 32-bit one a drive F: whose manifest is damaged (nothing put back).
  local expect_code
  if [ "$arch" = win64 ]; then
    printf 'changed' >>"$drives/e/data/e.exe"
    cp "$drives/e/data/e.exe" "$originals/e/data/e.exe"
    expect_code=1
  else
    mkdir -p "$prefix/drive_f/QuarrowQuarantine"
    printf '{"original":\r\n' >"$prefix/drive_f/QuarrowQuarantine/%manifest.jsonl"
    expect_code=2
  fi

  # In the 64-bit Windows a 32-bit cmd (one that a 32-bit program starts) runs it: it must still
  # take the 64-bit scanner.
  local cmd=cmd
  [ "$arch" = win64 ] && cmd='C:\windows\syswow64\cmd.exe'
  out=$work/$arch-restore.txt
  run_checked "$arch, Y" "$expect_code" "$folder" Y "$out" "$cmd"
  same_as "$originals"
  local lines
  # The scanner writes into the file in the console's code page as cmd does, 936 here, and in
  # the user's language, Chinese.
  lines=$(iconv -f GBK -t UTF-8 <"$out" | LC_ALL=C grep -a '：已恢复\|：清除之后又被改动过' | tr -d '\r' | LC_ALL=C sort)
  if [ "$arch" = win64 ]; then
    check "$arch, Y: the scanner's lines" "C:\\samples\\app.exe：已恢复
C:\\samples\\lib\\Tool.DLL：已恢复
C:\\samples\\中文 目录\\程序.exe：已恢复
E:\\data\\e.exe：清除之后又被改动过，保持不动" "$lines"
  else
    check "$arch, Y: the scanner's lines" "C:\\samples\\app.exe：已恢复
C:\\samples\\lib\\Tool.DLL：已恢复
C:\\samples\\中文 目录\\程序.exe：已恢复
E:\\data\\e.exe：已恢复" "$lines"
  fi
  script_says "$arch, Y" "$out" "将用 $scanner" "C:\\QuarrowQuarantine" "E:\\QuarrowQuarantine" "---- C: 盘：已全部恢复。" \
    "恢复完毕，但有的文件没有恢复"
  if [ "$arch" = win64 ]; then
    script_says "$arch, Y" "$out" "---- E: 盘：有文件保持原样"
  else
    script_says "$arch, Y" "$out" "---- F: 盘：没有全部恢复（退出码 2）" "---- E: 盘：已全部恢复。"
  fi
  log "ok: $arch: Y put every original back byte for byte with $scanner, and left what it must"

  # A second restore finds every file already its original and changes nothing.
  if [ "$arch" = win64 ]; then
    rm -r "$drives/e/data/e.exe" "$originals/e/data/e.exe" "$drives/e/QuarrowQuarantine"
  else
    rm -r "$prefix/drive_f/QuarrowQuarantine"
  fi
  out=$work/$arch-again.txt
  run_checked "$arch, y again" 0 "$folder" y "$out"
  script_says "$arch, y again" "$out" "恢复完毕：所有文件都已是清除前的原样"
  same_as "$originals"
  log "ok: $arch: a second restore (answer y) finds every file its original"
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
}

windows win64 quarrow-scan.exe
windows win32 quarrow-scan32.exe
log "the restore script ran from the unpacked zip in both Windows"
