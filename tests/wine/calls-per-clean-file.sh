#!/usr/bin/env bash
# What a clean file costs the console scanner under Wine, counted from Wine's relay trace: two
# scans of a folder of clean files, one with 10 more than the other, and the difference in each
# call divided by 10. A clean file costs one open, one query, its read and the close; the calls
# that tell the file's identity belong to the rewrite only.
# usage: calls-per-clean-file.sh QUARROW-SCAN.EXE MAKE-SAMPLES
set -euo pipefail
scanner=$1 samples=$2
source "$(dirname "$0")/env.sh"

quarrow_scratch_prefix calls
extra=10
mkdir -p "$c/fewer" "$c/more"
for i in $(seq 1 $((5 + extra))); do
  "$samples" clean "$c/more/clean$i.exe" 65536 "$i"
  [ "$i" -le 5 ] && cp "$c/more/clean$i.exe" "$c/fewer/"
done
quarrow_scanner_in_prefix "$scanner"
for folder in fewer more; do
  set +e
  WINEDEBUG=+relay wine "C:\\$name" -n -q -j 1 "C:\\$folder" >"$work/$folder.out" 2>"$work/$folder.relay"
  rc=$?
  set -e
  [ "$rc" = 0 ] || fail "scan of C:\\$folder: exit code $rc, expected 0 (clean)"
done

count() { grep -c "Call $1(" "$work/$2.relay" || true; }
per_file() {
  local call=$1 expected=$2 fewer more
  fewer=$(count "$call" fewer)
  more=$(count "$call" more)
  local difference=$((more - fewer))
  [ $((difference % extra)) = 0 ] || fail "$call: $difference more calls for $extra more files"
  [ $((difference / extra)) = "$expected" ] || fail "$call: $((difference / extra)) per clean file, expected $expected"
  echo "ok: $call $expected per clean file"
}
per_file KERNEL32.CreateFileW 1
per_file ntdll.NtCreateFile 1
per_file ntdll.NtQueryInformationFile 1
per_file KERNEL32.ReadFile 1
per_file KERNEL32.CloseHandle 1
per_file KERNEL32.GetFileInformationByHandle 0
per_file KERNEL32.GetFileSizeEx 0
per_file ntdll.NtQueryVolumeInformationFile 0
per_file KERNEL32.GetFileAttributesW 0
per_file KERNEL32.FindFirstFileExW 0
echo PASS
