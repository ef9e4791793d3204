#!/usr/bin/env bash
# The console scanner with a kernel32 as XP has it (see make-standin-kernel32): it must really load
# it, clean a sample tree byte for byte, and keep the case-twin rule (two files whose
# names differ only in case are both left as they are).
# usage: scan-with-xp-kernel32.sh win64|win32 QUARROW-SCAN.EXE MAKE-SAMPLES
set -euo pipefail
arch=$1 scanner=$2 samples=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../wine/env.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quarrow-xp-scan.XXXXXX")
prefix=$work/prefix
trap 'WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
template=$("$here/../wine/make-template")
quarrow_prefix_from_template "$template" "$prefix"
rm -f "$prefix/dosdevices/z:"
c=$prefix/drive_c
name=$(basename "$scanner")
mkdir -p "$c/xp" "$work/expect"
"$here/make-standin-kernel32" "$arch" "$c/xp" "$scanner"
for vista in CompareStringOrdinal SetFileInformationByHandle GetTickCount64; do
  ! objdump -p "$c/xp/kernxp32.dll" | grep -qw "$vista" || fail "the stand-in kernel32 exports $vista"
done

# The sample tree: infected programs with their expected cleaned bytes, clean ones, and a case twin.
mkdir -p "$c/Samples/sub" "$c/Samples/twins"
for i in 1 2 3; do
  "$samples" infected "$c/Samples/sub/app$i.exe" "$work/expect/app$i.cleaned" "$i" 65536
done
"$samples" clean "$c/Samples/plain.exe" 65536 7
cp "$c/Samples/plain.exe" "$work/expect/plain.exe"
"$samples" infected "$c/Samples/twins/UPPER.EXE" "$work/expect/twin.cleaned" 1 65536
cp "$c/Samples/twins/UPPER.EXE" "$c/Samples/twins/upper.exe"
cp "$c/Samples/twins/UPPER.EXE" "$work/expect/twin.original"

export WINEPREFIX=$prefix LANG=C.UTF-8 LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -p5 </dev/null >/dev/null 2>&1
WINEDEBUG=-all wine cmd /c exit </dev/null >/dev/null 2>&1 || true
cd "$c/xp"
set +e
WINEDEBUG=+loaddll wine "C:\\xp\\$name" 'C:\Samples' >"$work/out.txt" 2>"$work/err.txt"
rc=$?
set -e
tr -d '\r' <"$work/out.txt"
grep -q 'Loaded L"C:\\\\xp\\\\kernxp32.dll" .*: native' "$work/err.txt" ||
  fail "the scanner did not load the stand-in kernel32: $(grep -i 'kernel32' "$work/err.txt" | head -n3)"
echo "ok: the scanner ran with the stand-in kernel32 (no GetTickCount64, CompareStringOrdinal, SetFileInformationByHandle)"
[ "$rc" = 1 ] || fail "exit code $rc, expected 1 (infected files found)"
for i in 1 2 3; do
  cmp "$c/Samples/sub/app$i.exe" "$work/expect/app$i.cleaned" || fail "app$i.exe is not cleaned byte for byte"
done
cmp "$c/Samples/plain.exe" "$work/expect/plain.exe" || fail "plain.exe changed"
echo "ok: every infected sample cleaned byte for byte, the clean one untouched"
for twin in UPPER.EXE upper.exe; do
  cmp "$c/Samples/twins/$twin" "$work/expect/twin.original" || fail "case twin $twin was rewritten"
done
[ "$(ls -A "$c/Samples/twins" | sort | xargs)" = "UPPER.EXE upper.exe" ] || fail "twins folder: $(ls -A "$c/Samples/twins")"
[ -z "$(find "$c/Samples" -name '.quarrow-*')" ] || fail "temporary files left: $(find "$c/Samples" -name '.quarrow-*')"
echo "ok: both case twins left as they were, no temporary file left"
echo PASS
