#!/usr/bin/env bash
# The 32-bit programs on a processor without SSE2, as many XP-era machines are: the detect tests
# that pass through the search, and a whole scan by the 32-bit scanner, cleaned byte for byte, all on the scalar search path.
# Only qemu's emulator offers such a processor here, so where 32-bit code runs natively the test
# is skipped (exit 77) and says why.
# usage: no-sse2.sh QUARROW-SCAN32.EXE DETECT_TESTS.EXE MAKE-SAMPLES
set -euo pipefail
scanner=$1 detect_tests=$2 samples=$3
here=$(cd "$(dirname "$0")" && pwd)

if [ ! -e /proc/sys/fs/binfmt_misc/quarrow-i386-dyn ]; then
  echo "skipped: 32-bit code runs natively here, and only qemu's emulator offers a processor without SSE2"
  exit 77
fi
# Read by qemu in each 32-bit process, which Wine starts with its parent's environment.
export QEMU_CPU=pentium3 QUARROW_EXPECT_NO_SSE2=1

# The suites whose answers pass through the search: the matcher, the markers, the neutralisation
# and the file check's images. Left out are those that do not depend on the processor (rewrite
# faults, allocation failures, writers, the 4 GiB file) and the long comparison of the window
# searches, whose emulated scalar run alone would take many minutes; every path cap but one gives
# the scalar path here, so one (Best) stands for them.
suites='Matcher*:Edges/*:Profiles/MatcherDifferential.*Best:MatcherDifferentialWindow.*:MatchVectorLevel.*'
suites+=':Markers*:Texts/*:CleanCorpus.*:Layouts/*:NeutralizeArguments.*:Images/*:FindFirstFrom.*:FindLastPrologue.*'
echo "== the detect suite's search-dependent tests on a pentium3"
"$here/run-in-prefix" "$detect_tests" --gtest_filter="$suites"

echo "== a scan by $(basename "$scanner") on a pentium3"
. "$here/../app/gui-lib.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/quarrow-no-sse2.XXXXXX")
trap 'gui_cleanup; rm -rf "$work"' EXIT
gui_make_prefix "$work/prefix"
cp "$scanner" "$WINEPREFIX/cd/"
c=$WINEPREFIX/drive_c
tree=$c/样本 expect=$work/expect
mkdir -p "$tree/lib" "$tree/大" "$expect"
"$samples" infected "$tree/app.exe" "$expect/app.exe"
"$samples" infected "$tree/lib/Tool.DLL" "$expect/Tool.DLL" 2
# Many copies in the largest image examined: the scalar pass over 32 MiB.
"$samples" infected "$tree/大/big.exe" "$expect/big.exe" 64 33554432
"$samples" clean "$tree/clean.exe" 20000
cp "$tree/clean.exe" "$expect/clean.exe"

code=0
out=$(wine "D:\\$(basename "$scanner")" -q 'C:\样本' </dev/null 2>"$work/err" | tr -d '\r' | sort) || code=$?
[ "$code" = 1 ] || { echo "FAIL: exit code $code, expected 1 (infected found): $(cat "$work/err")"; exit 1; }
# A pipe takes the text in the OEM code page, 437 under this locale: each Chinese letter as \u{XXXX}.
want=$(printf '%s\n' 'C:\样本\app.exe: cleaned' 'C:\样本\lib\Tool.DLL: cleaned' 'C:\样本\大\big.exe: cleaned' |
  python3 -c 'import sys; sys.stdout.write("".join(c if ord(c) < 128 else "\\u{%X}" % ord(c) for c in sys.stdin.read()))' | sort)
[ "$out" = "$want" ] || { echo "FAIL: lines [$out], expected [$want]"; exit 1; }
for f in app.exe lib/Tool.DLL 大/big.exe clean.exe; do
  cmp "$tree/$f" "$expect/$(basename "$f")" || { echo "FAIL: $f not as expected on disk"; exit 1; }
done
echo "ok: three infected files cleaned byte for byte, the clean one left as it was"
echo "PASS"
