#!/usr/bin/env bash
# Stopping and closing during a long scan: the stop button gives the buttons back and writes the
# summary, which says the scan was stopped; every way of closing (close box, Alt+F4, Enter, Esc) takes the window away once the
# worker has stopped, at the latest when the one-second grace is over; a worker still busy with a
# big file when the grace is over finishes that file whole after the window is gone; no file is
# ever left half-written and no temporary file stays.
# usage: gui-stop-close.sh QUARROW.EXE DRIVER.EXE MAKE-SAMPLES SHOT-FOLDER
set -euo pipefail
app=$1 driver=$2 samples=$3
. "$(dirname "$0")/gui-lib.sh"

gui_begin_test gui-stop

check() {
  [ "$2" = "$3" ] || gui_fail "$1: expected [$2], got [$3]"
  gui_log "ok: $1"
}
below() {  # below WHAT LIMIT VALUE
  [ -n "$3" ] && [ "$3" -ge 0 ] && [ "$3" -lt "$2" ] || gui_fail "$1: $3 ms, limit $2 ms"
  gui_log "ok: $1 ($3 ms)"
}
# The driver's times run from its close message, so they hold the dialog's delay in taking the
# message and the window's in going, besides the grace: on a loaded machine these have been seen
# to add 150 ms. The limit leaves the grace twice that again, and still tells a grace of one
# second from none, or from one that waits for the worker.
grace_limit=3000

# A long scan: thousands of small files besides Wine's own C:\windows.
"$samples" many "$c/Bulk" 3000
# Infected files that every run may meet mid-way: each must always be whole, infected or cleaned.
for i in 1 2 3 4 5 6; do
  mkdir -p "$c/Infected/set$i"
  "$samples" infected "$c/Infected/set$i/app$i.exe" "$expect/app$i.cleaned" 3 1048576
  cp "$c/Infected/set$i/app$i.exe" "$expect/app$i.original"
done
files_whole() {
  for i in 1 2 3 4 5 6; do
    f=$c/Infected/set$i/app$i.exe
    cmp -s "$f" "$expect/app$i.original" || cmp -s "$f" "$expect/app$i.cleaned" ||
      gui_fail "half-written or damaged: $f"
    [ "$(ls -A "$c/Infected/set$i" | xargs)" = "app$i.exe" ] || gui_fail "stray files: $(ls -A "$c/Infected/set$i")"
  done
  gui_log "ok: every infected sample whole (infected or cleaned), no stray files"
}
gui_registry
gui_hold_desktop

start_scanning() {
  gui_start_app "D:\\$(basename "$app")"
  drv wait-window 600000 >/dev/null || gui_fail "no window"
  drv click start >/dev/null
  drv wait-status-not 检测并清除了 30000 >/dev/null || gui_fail "the scan did not start"
  check "buttons while scanning" $'start=0\nstop=1' "$(drv state | head -n2)"
}

# ---- stop during a long scan ----------------------------------------------------------------
gui_start_app "D:\\$(basename "$app")"
drv wait-window 600000 >/dev/null
threads_idle=$(gui_value threads "$(drv threads)")
drv click start >/dev/null
drv wait-status-not 检测并清除了 30000 >/dev/null
check "buttons while scanning" $'start=0\nstop=1' "$(drv state | head -n2)"
drv click stop >/dev/null
out=$(drv wait-status 检测并清除了 60000) || gui_fail "no summary after stop: $out"
state=$(drv state)
check "buttons after stop" $'start=1\nstop=0' "$(head -n2 <<<"$state")"
rows=$(gui_value rows "$state")
# The walk ended on the stop, long before its end: the summary says the scan was stopped.
check "summary counts the rows and says stopped" "检测并清除了${rows}个文件（扫描已终止）" "$(gui_value status "$state")"
# The worker has really ended: its thread goes, and no more paths come to the status box.
out=$(drv wait-threads "$threads_idle" 60000) || gui_fail "the worker thread did not end: $out"
gui_log "ok: worker thread gone"
check "status stays the summary" "检测并清除了${rows}个文件（扫描已终止）" "$(gui_value status "$(drv state)")"
files_whole
# No grace when idle: the window goes at once (the process's end may take longer when loaded).
out=$(drv close closebox 60000)
[ -n "$(gui_value process_end_ms "$out")" ] || gui_fail "idle close: the program did not end ($out)"
below "idle close: window gone" 1000 "$(gui_value window_gone_ms "$out")"
wait "$gui_app_pid" || true

# ---- every way of closing during a scan -----------------------------------------------------
for how in closebox altf4 enter esc; do
  start_scanning
  # The press put the focus on the start button; Enter reaches the dialog only from elsewhere.
  [ "$how" = enter ] && drv focus-list >/dev/null
  out=$(drv close "$how" 60000)
  gone=$(gui_value window_gone_ms "$out")
  end=$(gui_value process_end_ms "$out")
  [ -n "$end" ] || gui_fail "close by $how during a scan: the program did not end ($out)"
  # The worker stops at its next checkpoint, mostly well within the grace; on a loaded machine
  # the file in hand may keep it longer, and the window goes when the grace is over.
  below "close by $how during a scan: window gone" "$grace_limit" "$gone"
  [ "$end" -ge "$gone" ] || gui_fail "close by $how: the program ended ($end ms) before its window went ($gone ms)"
  gui_log "ok: close by $how during a scan: program ended ($end ms)"
  wait "$gui_app_pid" || true
  files_whole
done

# ---- a worker still inside a big file when the grace is over --------------------------------
# A 32 MiB file with many copies of the virus takes the file check longer than the grace: the
# window goes after the grace, the file in hand is finished whole, then the program ends. How
# long the check takes depends on the machine and the engine, so a worker that still made it
# within the grace gets a slower file (more copies) next time.
mkdir -p "$c/Slow"
copies=64
while :; do
  # Each try is another infection under the same name, whose backup name the last try's backup
  # holds (the dialog then refuses to clean it): each try begins without that quarantine.
  rm -rf "$c/QuarrowQuarantine"
  "$samples" infected "$c/Slow/big.exe" "$expect/big.cleaned" "$copies" 33554432
  gui_start_app "D:\\$(basename "$app")"
  drv wait-window 600000 >/dev/null
  drv click start >/dev/null
  if ! out=$(drv close wmclose 600000 'C:\Slow\big.exe'); then
    alive=no; kill -0 "$gui_app_pid" 2>/dev/null && alive=yes
    code=0; [ "$alive" = yes ] || wait "$gui_app_pid" || code=$?
    gui_fail "close while on big.exe ($copies copies): $out (program running: $alive, exit code $code)"
  fi
  gone=$(gui_value window_gone_ms "$out")
  end=$(gui_value process_end_ms "$out")
  [ -n "$end" ] || gui_fail "the program did not end after the grace ($out)"
  wait "$gui_app_pid" || true
  cmp "$c/Slow/big.exe" "$expect/big.cleaned" || gui_fail "big.exe ($copies copies) is not the cleaned file"
  check "no temporary file beside big.exe" "big.exe" "$(ls -A "$c/Slow" | xargs)"
  [ "$gone" -ge 1000 ] && break
  gui_log "the worker cleaned $copies copies within the grace ($gone ms); trying a slower file"
  [ "$copies" -lt 8192 ] || break
  copies=$((copies * 8 > 8192 ? 8192 : copies * 8))
done
if [ "$gone" -ge 1000 ]; then
  below "window gone soon after the grace" "$grace_limit" "$gone"
  [ "$end" -ge "$gone" ] || gui_fail "the program ended ($end ms) before its window went ($gone ms)"
  gui_log "busy worker ($copies copies): window gone after $gone ms, program ended after $end ms"
else
  # The neutralisation costs about the bytes up to each answer: even 8192 copies in 32 MiB are
  # cleaned within the grace here, and only a slow disk would keep the worker longer.
  below "window gone within the grace" 1000 "$gone"
  gui_log "skipped: no file kept the worker busy through the grace (8192 copies took $gone ms)"
fi
files_whole
echo "PASS"
