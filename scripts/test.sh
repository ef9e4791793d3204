#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test: natively, with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows build under Wine. The 32-bit
# Windows build is compiled only (this machine cannot run 32-bit code).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
for preset in linux linux-asan win64 win32; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

tests/wine/make-template >/dev/null
for preset in linux linux-asan win64; do
  echo "== test $preset"
  ctest --preset "$preset" -j "$jobs"
done
echo "== all tests passed"
