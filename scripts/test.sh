#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test: natively, with
# AddressSanitizer and UndefinedBehaviorSanitizer, both Windows builds under Wine, and the
# release: reproducible from two fresh clones, and run under Wine from its unpacked zip, its
# restore script in a Chinese Windows of either kind; its .deb installed into a scratch root.
# The 32-bit build runs in a 64-bit Windows with its 32-bit side (WoW64) and its core suites in a
# plain 32-bit Windows, on every machine: where the kernel runs no 32-bit code, setup.sh has
# registered a qemu under which a 32-bit process starts as quickly as a 64-bit one.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
for preset in linux linux-asan win64 win32; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

tests/wine/make-template win64 >/dev/null
tests/wine/make-template win32 >/dev/null
# The win32 preset runs the tests labelled all32: every test of the 32-bit build carries it.
for preset in linux linux-asan win64 win32; do
  echo "== test $preset"
  ctest --preset "$preset" -j "$jobs"
done
echo "== test the usage notes (each statement names the tests that show it, and those exist)"
python3 tests/release/notes_claims.py build
echo "== test release (two fresh clones give the same bytes; the unpacked zip and its restore script run under Wine)"
release_out=$(mktemp -d "${TMPDIR:-/tmp}/quarrow-release-out.XXXXXX")
trap 'rm -rf "$release_out"' EXIT
zip=$(tests/release/reproducible.sh "$release_out")
# The programs that the tests above ran are the very bytes that the release ships.
if [ -z "$(git status --porcelain)" ]; then
  top=$(basename "$zip" .zip)
  for f in win64/bin/quarrow.exe win64/bin/quarrow-scan.exe win32/bin/quarrow32.exe win32/bin/quarrow-scan32.exe; do
    unzip -p "$zip" "$top/${f##*/}" | cmp - "build/$f" || { echo "FAIL: the release's ${f##*/} is not the tested one" >&2; exit 1; }
  done
  echo "ok: the release holds the very programs that were tested"
fi
tests/release/wine-unpacked.sh "$zip" "$release_out/SHA256SUMS" build/win64/tests/app/quarrow-driver.exe \
  build/win64/make-samples
tests/release/wine-restore.sh "$zip" build/win64/make-samples
echo "== test the .deb (lintian; installed in a scratch root: a scan, its manual page, its completion)"
tests/release/deb-installed.sh "$(dirname "$zip")/quarrow-scan_$(tr -d '[:space:]' <VERSION)_amd64.deb" \
  build/linux/tools/make-samples/make-samples
echo "== all tests passed"
