#!/usr/bin/env bash
# Builds the release from a clean checkout: dist/quarrow-VERSION-windows.zip with the four Windows
# programs, the restore script, the usage notes and the licence; dist/quarrow-scan_VERSION_amd64.deb
# with the Linux console scanner, its manual page and bash completion; dist/SHA256SUMS of both.
# The same commit gives the same bytes on any machine with the same Debian 12 packages: no time in
# the programs, the zip's times from the commit (SOURCE_DATE_EPOCH), a fixed order of files.
# usage: scripts/release.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

fail() { echo "release: $*" >&2; exit 2; }
git rev-parse --git-dir >/dev/null 2>&1 || fail "not a git checkout: the release takes its time from the commit"
[ -z "$(git status --porcelain)" ] || fail "the checkout has changes; a release is built from a clean checkout"

scripts/setup.sh --release

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export LC_ALL=C.UTF-8 TZ=UTC
umask 022
version=$(tr -d '[:space:]' <VERSION)
name=quarrow-$version-windows
python=/usr/bin/python3  # Debian's, with Debian's zlib: the same deflated bytes everywhere

for arch in win64 win32 linux; do
  flags=()
  case $arch in
    win64) flags=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake") ;;
    win32) flags=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake") ;;
    # Debian's hardening, and no symbols in what is installed (as lintian asks of a package).
    linux) flags=(-DCMAKE_CXX_FLAGS="-D_FORTIFY_SOURCE=2 -fstack-protector-strong"
                  -DCMAKE_EXE_LINKER_FLAGS="-s -Wl,-z,relro,-z,now") ;;
  esac
  build=build/release/$arch
  rm -rf "$build"
  echo "== release build $arch"
  cmake -S . -B "$build" -G Ninja "${flags[@]}" -DCMAKE_BUILD_TYPE=Release -DQUARROW_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
done

rm -rf dist
stage=dist/$name
mkdir -p "$stage"
cp build/release/win64/bin/quarrow.exe build/release/win32/bin/quarrow32.exe \
  build/release/win64/bin/quarrow-scan.exe build/release/win32/bin/quarrow-scan32.exe "$stage/"

# The notes as Notepad on any Windows shows them: UTF-8 with a byte order mark, CRLF lines.
notepad_text() {  # notepad_text SOURCE TARGET
  { printf '\xef\xbb\xbf'; sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' "$1"; } >"$2"
}
notepad_text release/使用说明.txt "$stage/使用说明.txt"
notepad_text release/README.txt "$stage/README.txt"
notepad_text LICENSE "$stage/LICENSE.txt"
# The restore script as cmd on Chinese Windows reads it: code page 936, CRLF lines.
$python scripts/cmd_text.py release/恢复备份.cmd "$stage/恢复备份.cmd"

# Whatever runs is listed in SHA256SUMS: the programs and the script.
runnable=(quarrow.exe quarrow32.exe quarrow-scan.exe quarrow-scan32.exe 恢复备份.cmd)
$python scripts/release_zip.py "dist/$name.zip" "$SOURCE_DATE_EPOCH" "$stage" \
  "${runnable[@]}" 使用说明.txt README.txt LICENSE.txt

deb=$(scripts/make_deb.sh build/release/linux/tools/quarrow-scan/quarrow-scan "$version" dist)

# CRLF lines, so Notepad shows them; sha256sum -c reads them as well (the script's name in UTF-8).
(cd dist && sha256sum "$name.zip" "${runnable[@]/#/$name/}" "${deb#dist/}") | sed 's/$/\r/' >dist/SHA256SUMS

echo "== release $version ($(git rev-parse --short HEAD), SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH)"
echo "$root/dist/$name.zip"
echo "$root/$deb"
echo "$root/dist/SHA256SUMS"
tr -d '\r' <dist/SHA256SUMS
