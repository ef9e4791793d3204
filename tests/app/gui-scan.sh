#!/usr/bin/env bash
# The dialog as a person meets it: the Delphi repair done before the window shows, the controls
# as laid out, one scan per (double) press, the cleaned files listed newest first with their full
# paths and cleaned on disk byte for byte, a second scan adding on top, an idle close at once;
# then quarrow-scan --restore C:\QuarrowQuarantine puts back every original the dialog rewrote,
# a Delphi-style program that the clean broke among them, which runs again.
# usage: gui-scan.sh QUARROW.EXE DRIVER.EXE MAKE-SAMPLES SHOT-FOLDER QUARROW-SCAN.EXE
set -euo pipefail
app=$1 driver=$2 samples=$3 shots=$4 scanner=$5
. "$(dirname "$0")/gui-lib.sh"

gui_begin_test gui-scan
cp "$scanner" "$WINEPREFIX/cd/"

check() {  # check WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] || gui_fail "$1: expected [$2], got [$3]"
  gui_log "ok: $1"
}

# ---- the fixture tree -----------------------------------------------------------------------
# Infected files lie on one chain of folders, so the walk meets them in a known order whatever
# order the listings give: the root's files first, then each folder's files before its subfolders.
infect() {  # infect LINUX_PATH [COPIES]: an infected sample; its cleaned form under $expect
  mkdir -p "$(dirname "$1")"
  "$samples" infected "$1" "$expect/$(echo "$1" | md5sum | cut -c1-16)" "${2:-1}"
}
cleaned_of() { echo "$expect/$(echo "$1" | md5sum | cut -c1-16)"; }
keep() {  # keep LINUX_PATH: remember the bytes, which must not change
  cp "$1" "$expect/kept-$(echo "$1" | md5sum | cut -c1-16)"
}
kept_of() { echo "$expect/kept-$(echo "$1" | md5sum | cut -c1-16)"; }

infected_files=(
  "$c/kessra-root.exe"
  "$c/Samples/感染/Setup.Exe"
  "$c/Samples/感染/My Tools/lib/ABC.DLL"
)
infect "${infected_files[0]}"
infect "${infected_files[1]}"
infect "${infected_files[2]}" 2
# Not infected at all: a tool that rebuilds the run-time library, whose own literals hold the four
# texts. The clean breaks it; only the backup brings it back.
delphi_tool="$c/Samples/感染/My Tools/RtlBuild.exe"
delphi_tool_win='C:\Samples\感染\My Tools\RtlBuild.exe'
"$samples" delphi "$delphi_tool" "$(cleaned_of "$delphi_tool")"
infected_files+=("$delphi_tool")
run_exit() {  # run_exit WINDOWS_EXE: the program's exit code under Wine
  local code=0
  wine "$1" </dev/null >"$WINEPREFIX/cd/run.out" 2>&1 || code=$?
  echo "$code"
}
"$samples" clean "$c/Samples/clean.exe" 20000
# Examined by name only, or not at all: the bytes stay, infection and all.
untouched=(
  "$c/Samples/clean.exe"
  "$c/Samples/感染/readme.bpl" "$c/Samples/感染/tool.com" "$c/Samples/感染/lib.dll.old"
  "$c/Samples/感染/.hidden.exe" "$c/Samples/感染/.git/objects.exe"
  "$WINEPREFIX/cd/cd-sample.exe"
)
for f in "${untouched[@]:1}"; do mkdir -p "$(dirname "$f")"; "$samples" infected "$f" /dev/null; done
# Infected, but left as they are: read-only, and a copy the cleaner cannot take apart. They are
# listed all the same, marked as not cleaned.
# Its name is longer than the list's column: the verdict must still show.
readonly_name='客户管理系统-发布版本-2023年第四季度-正式发布-服务器端管理程序-只读.exe'
readonly_file="$c/Samples/$readonly_name"
stuck_file="$c/Samples/感染/My Tools/lib/deeper/stuck.dll"
"$samples" infected "$readonly_file" /dev/null
chmod a-w "$readonly_file"
mkdir -p "$(dirname "$stuck_file")"
"$samples" stuck "$stuck_file"
untouched+=("$readonly_file" "$stuck_file")
for f in "${untouched[@]}"; do keep "$f"; done
for f in "${infected_files[@]}"; do keep "$f"; done

# A Delphi 7 whose run-time unit was replaced; the backup is big, so a repair that ran after the
# window appeared would be caught half done.
lib="$c/Program Files/Borland/Delphi7/Lib"
mkdir -p "$lib"
"$samples" bytes "$lib/SysConst.bak" 33554432 11
"$samples" infected "$lib/SysConst.dcu" /dev/null
cmp -s "$lib/SysConst.bak" "$lib/SysConst.dcu" && gui_fail "fixture: unit and backup already equal"
gui_registry 'C:\Program Files\Borland\Delphi7'
gui_hold_desktop

check "the Delphi-style tool runs before the scan" 0 "$(run_exit "$delphi_tool_win")"

# The scanner cleans two files first, keeping one original in the dialog's quarantine and one in a
# folder of its own: the dialog's scans must leave both backups alone.
scanner_cleaned=("$c/Samples/by-scanner.exe" "$c/Samples/感染/by-scanner-elsewhere.dll")
for f in "${scanner_cleaned[@]}"; do infect "$f"; keep "$f"; done
scan_with() {  # scan_with ARGS...: the scanner's exit code under Wine
  local code=0
  wine "D:\\$(basename "$scanner")" "$@" </dev/null >"$WINEPREFIX/cd/scan.out" 2>"$WINEPREFIX/cd/scan.err" || code=$?
  echo "$code"
}
check "scanner's clean into the quarantine" 1 "$(scan_with --backup 'C:\QuarrowQuarantine' 'C:\Samples\by-scanner.exe')"
check "scanner's clean into its own folder" 1 \
  "$(scan_with --backup 'C:\scanner-backups' 'C:\Samples\感染\by-scanner-elsewhere.dll')"
for f in "${scanner_cleaned[@]}"; do cmp "$f" "$(cleaned_of "$f")" || gui_fail "the scanner did not clean $f"; done

# ---- start: the repair comes before the window -------------------------------------------------
gui_start_app "D:\\$(basename "$app")"
out=$(drv wait-window 600000 'C:\Program Files\Borland\Delphi7\Lib\SysConst.bak' 'C:\Program Files\Borland\Delphi7\Lib\SysConst.dcu')
check "SysConst.dcu repaired when the window appears" 1 "$(gui_value same_at_show "$out")"
cmp "$lib/SysConst.bak" "$lib/SysConst.dcu" || gui_fail "SysConst.dcu differs from SysConst.bak"
[ -f "$lib/SysConst.bak" ] || gui_fail "SysConst.bak is gone"

# ---- the controls as laid out, idle -----------------------------------------------------------
out=$(drv inspect)
check caption "OrvaneWin32/Kessra专杀工具" "$(gui_value caption "$out")"
check "dialog class" "#32770" "$(gui_value class "$out")"
check "list control" "control 1000 class=SysListView32" "$(grep -o '^control 1000 class=[^ ]*' <<<"$out")"
check "label" "已清除的文件" "$(sed -n 's/^control -1 class=Static .* text=//p' <<<"$out")"
check "status box" "control 1001 class=Edit" "$(grep -o '^control 1001 class=[^ ]*' <<<"$out")"
check "start button" "enabled=1 text=开始扫描" "$(grep '^control 1002 class=Button' <<<"$out" | grep -o 'enabled=.*')"
check "stop button" "enabled=0 text=终止扫描" "$(grep '^control 1003 class=Button' <<<"$out" | grep -o 'enabled=.*')"
check "control order" "1000 -1 1001 1002 1003" "$(sed -n 's/^control \([-0-9]*\) .*/\1/p' <<<"$out" | xargs)"
check "one column" 1 "$(gui_value columns "$out")"
check "column heading" "文件名" "$(gui_value column0.text "$out")"
check "column width" 475 "$(gui_value column0.width "$out")"
check "column left-aligned" 0 "$(gui_value column0.format "$out")"
check "focus on the list" 1000 "$(gui_value focus "$out")"

idle=$(drv state)
check "idle state" $'start=1\nstop=0\nrows=0\nstatus=' "$idle"
drv click stop >/dev/null   # a stop while idle changes nothing
check "stop while idle" "$idle" "$(drv state)"

# ---- first scan, started by two presses in quick succession ------------------------------------
threads_idle=$(gui_value threads "$(drv threads)")
drv press-start-twice >/dev/null
out=$(drv wait-status-not 检测并清除了 30000)
most=0
for _ in 1 2 3 4 5; do
  n=$(gui_value threads "$(drv threads)")
  [ "$n" -gt "$most" ] && most=$n
done
check "one worker thread for two presses" $((threads_idle + 1)) "$most"
scanning=$(drv state)
check "buttons while scanning" $'start=0\nstop=1' "$(head -n2 <<<"$scanning")"

out=$(drv wait-status 检测并清除了 300000)
check "first summary" "检测并清除了4个文件，2个文件未能清除" "$(gui_value status "$out")"
check "buttons after the scan" $'start=1\nstop=0' "$(drv state | head -n2)"
expected_rows=$'（未能清除）C:\\Samples\\感染\\My Tools\\lib\\deeper\\stuck.dll\nC:\\Samples\\感染\\My Tools\\lib\\ABC.DLL\nC:\\Samples\\感染\\My Tools\\RtlBuild.exe\nC:\\Samples\\感染\\Setup.Exe\n（未能清除）C:\\Samples\\'"$readonly_name"$'\nC:\\kessra-root.exe'
check "rows, newest first" "$expected_rows" "$(drv rows)"
shown=$(gui_value shown "$(drv shown-start 4)")
[ "$shown" != "$(sed -n 5p <<<"$expected_rows")" ] || gui_fail "the long row is not cut: the test shows nothing"
case "$shown" in
  （未能清除）C:*) gui_log "ok: a row cut by the column still shows its verdict: [$shown...]" ;;
  *) gui_fail "the long row's verdict is hidden: the column shows [$shown...]" ;;
esac
for f in "${infected_files[@]}"; do cmp "$f" "$(cleaned_of "$f")" || gui_fail "not cleaned as expected: $f"; done
for f in "${untouched[@]}"; do cmp "$f" "$(kept_of "$f")" || gui_fail "changed: $f"; done
gui_log "ok: files on disk byte for byte"
code=$(run_exit "$delphi_tool_win")
[ "$code" != 0 ] || gui_fail "the cleaned Delphi-style tool still exits 0"
gui_log "ok: the cleaned Delphi-style tool no longer runs correctly (exit $code)"
quarantine=$c/QuarrowQuarantine
check "one manifest line per cleaned file" $((${#infected_files[@]} + 1)) "$(wc -l <"$quarantine/%manifest.jsonl")"

mkdir -p "$shots"
gui_screenshot "$shots/gui-scan.png"
gui_log "screenshot: $shots/gui-scan.png"

# ---- second scan through the real button: new rows on top, the summary counts all -------------
second="$c/Samples/感染/My Tools/lib/deeper/第二次/new.exe"
infect "$second"
keep "$second"
drv click start >/dev/null
drv wait-status-not 检测并清除了 30000 >/dev/null
out=$(drv wait-status 检测并清除了 300000)
check "second summary counts all rows" "检测并清除了5个文件，4个文件未能清除" "$(gui_value status "$out")"
second_rows=$'C:\\Samples\\感染\\My Tools\\lib\\deeper\\第二次\\new.exe\n（未能清除）C:\\Samples\\感染\\My Tools\\lib\\deeper\\stuck.dll\n（未能清除）C:\\Samples\\'"$readonly_name"$''
check "second scan's rows on top" "$second_rows"$'\n'"$expected_rows" "$(drv rows)"
for f in "${untouched[@]}"; do cmp "$f" "$(kept_of "$f")" || gui_fail "changed by the second scan: $f"; done
cmp "$second" "$(cleaned_of "$second")" || gui_fail "second scan did not clean $second"
for f in "${infected_files[@]}"; do cmp "$f" "$(cleaned_of "$f")" || gui_fail "changed by the second scan: $f"; done

# ---- closing while idle ends the program at once (no grace) ----------------------------------
# A grace would keep the window: its going tells, not the process's end, which on a loaded
# machine was seen to take 1.7 s of Wine's own teardown.
out=$(drv close esc 60000)
gone=$(gui_value window_gone_ms "$out")
end=$(gui_value process_end_ms "$out")
[ -n "$end" ] || gui_fail "the program did not end: $out"
[ "$gone" -lt 1000 ] || gui_fail "idle close: the window went after $gone ms (a grace is only for a running scan)"
wait "$gui_app_pid" || true
gui_log "ok: idle close: window gone after $gone ms, program ended after $end ms"

# ---- the scanner puts back every original the dialog rewrote ---------------------------------
# The second scan left the quarantine as it was, and added the one file it cleaned.
check "manifest after the second scan" $((${#infected_files[@]} + 2)) "$(wc -l <"$quarantine/%manifest.jsonl")"
# No backup holds the four texts: no scanner that knows the family takes one for the virus.
find "$quarantine" "$c/scanner-backups" -type f -print0 | xargs -0 "$(dirname "$0")/../no-marker-texts" ||
  gui_fail "a backup holds a marker text"
# A scanner's look at them, and at the files beside them, finds none of them infected. (The whole
# of C: would add Wine's own libraries and 20 s.)
scan_with -n 'C:\QuarrowQuarantine' 'C:\scanner-backups' 'C:\Samples' >/dev/null
if tr -d '\r' <"$WINEPREFIX/cd/scan.out" | grep -e QuarrowQuarantine -e scanner-backups; then
  gui_fail "the scanner takes a backup for an infected file"
fi
grep -q 'stuck.dll: infected' "$WINEPREFIX/cd/scan.out" || gui_fail "the scanner's look saw nothing"
for folder in 'C:\QuarrowQuarantine' 'C:\scanner-backups'; do
  code=$(scan_with --restore "$folder")
  [ "$code" = 0 ] || gui_fail "restore of $folder exited $code: $(cat "$WINEPREFIX/cd/scan.out" "$WINEPREFIX/cd/scan.err" | tr -d '\r' | tail -n 8)"
done
for f in "${infected_files[@]}" "$second" "${scanner_cleaned[@]}"; do
  cmp "$f" "$(kept_of "$f")" || gui_fail "not restored byte for byte: $f"
done
for f in "${untouched[@]}"; do cmp "$f" "$(kept_of "$f")" || gui_fail "changed by the restore: $f"; done
check "the restored Delphi-style tool runs again" 0 "$(run_exit "$delphi_tool_win")"
gui_log "ok: every original back byte for byte"
echo "PASS"
