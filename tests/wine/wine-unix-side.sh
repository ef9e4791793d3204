#!/usr/bin/env bash
# quarrow-scan.exe under Wine, judged from the Linux side, over what only the Linux side sees:
#   rights  C:\quarrow-rights holds infected programs of Unix modes 0600/0640/4755, an owner and
#           group not Wine's (as root), an ACL, a user.* and (as root) a trusted.* attribute and
#           the nodump flag; after a clean each is byte for byte and attribute for attribute as it
#           was, or cleaned with every attribute kept
#   drives  Z: maps / (as in a default prefix), E: a folder outside the prefix, D: one inside it:
#           the scan without PATH walks C: and D: only and names Z: and E: as passed over; a PATH
#           on Z: named by the user is scanned
#   wine-unix-side.sh rights|drives QUARROW-SCAN.EXE MAKE-SAMPLES
set -euo pipefail
source "$(dirname "$0")/env.sh"
mode=$1 exe=$2 samples=$3
here=$(cd "$(dirname "$0")" && pwd)
template=$("$here/make-template" "${QUARROW_WINE_ARCH:-win64}")
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quarrow-prefix.XXXXXX")
outside=$(mktemp -d "${TMPDIR:-/tmp}/quarrow-outside.XXXXXX")
cleanup() {
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  if [ "${QUARROW_KEEP_PREFIX:-0}" = 1 ]; then echo "prefix kept: $prefix" >&2; else rm -rf "$prefix"; fi
  rm -rf "$outside"
}
trap cleanup EXIT
quarrow_prefix_from_template "$template" "$prefix"
out=$prefix/out
mkdir -p "$out" "$prefix/drive_c/quarrow-test"
cp "$exe" "$prefix/drive_c/quarrow-test/"
name=$(basename "$exe")
"$samples" infected "$out/infected.exe" "$out/cleaned.exe"

case $mode in
  rights)
    rm -f "$prefix/dosdevices/z:"
    python3 "$here/unix_side.py" make-rights "$prefix/drive_c/quarrow-rights" "$out" ;;
  drives)
    # The template's own Z: (the Unix root) stays; E: leads out of the prefix, D: stays in it.
    [ "$(readlink "$prefix/dosdevices/z:")" = / ] || ln -sfn / "$prefix/dosdevices/z:"
    mkdir -p "$prefix/drive-d" "$prefix/drive_c/quarrow-drive"
    ln -sfn "$outside" "$prefix/dosdevices/e:"
    ln -sfn ../drive-d "$prefix/dosdevices/d:"
    cp "$out/infected.exe" "$outside/outside.exe"
    cp "$out/infected.exe" "$prefix/drive-d/inside.exe"
    cp "$out/infected.exe" "$prefix/drive_c/quarrow-drive/c.exe" ;;
  *) echo "wine-unix-side.sh: unknown case $mode" >&2; exit 2 ;;
esac

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8
wineserver -p5 </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
cd "$prefix/drive_c/quarrow-test"
# Output to files, not pipes: Wine's services would hold a pipe open.
run() {
  local tag=$1; shift
  set +e
  wine "C:\\quarrow-test\\$name" "$@" >"$out/$tag.out" 2>"$out/$tag.err" </dev/null
  echo $? >"$out/$tag.rc"
  set -e
}
case $mode in
  rights)
    run rights 'C:\quarrow-rights'
    python3 "$here/unix_side.py" check-rights "$prefix/drive_c/quarrow-rights" "$out" ;;
  drives)
    run all -n
    run json -n --json
    run named -n "Z:$(echo "$outside" | tr / '\\')"
    python3 "$here/unix_side.py" check-drives "$outside" "$out" ;;
esac
