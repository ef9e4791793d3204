#!/usr/bin/env bash
# Two runs of scripts/release.sh, in two fresh clones of this commit at different paths, at
# different times, under different time zones and umasks, give byte-identical programs, zip and
# SHA256SUMS; the release holds what it must (check-release.py); a checkout with changes is
# refused. Leaves the release in OUT for the tests that run it under Wine and install the .deb.
# usage: reproducible.sh OUT
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
repo=$(git -C "$here" rev-parse --show-toplevel)
work=$(mktemp -d "${TMPDIR:-/tmp}/quarrow-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
log() { echo "[$(date +%H:%M:%S)] $*" >&2; }
fail() { echo "FAIL: $*" >&2; exit 1; }

commit=$(git -C "$repo" rev-parse HEAD)
[ -z "$(git -C "$repo" status --porcelain)" ] ||
  log "note: the working tree has changes; the release is built from the commit $commit"

release_in() {  # release_in CLONE TZ UMASK
  mkdir -p "$(dirname "$1")"
  (umask "$3" && git clone -q --no-hardlinks "$repo" "$1" && git -C "$1" checkout -q "$commit" &&
    cd "$1" && TZ=$2 scripts/release.sh) >"$1.log" 2>&1 || { cat "$1.log" >&2; fail "release.sh in $1"; }
}
release_in "$work/first" UTC 022
sleep 2  # a second later on the clock: nothing of the build time may reach the bytes
release_in "$work/a/much/deeper/second clone" Asia/Shanghai 077
second="$work/a/much/deeper/second clone"

version=$(tr -d '[:space:]' <"$work/first/VERSION")
name=quarrow-$version-windows
deb=quarrow-scan_${version}_amd64.deb
for f in "$name.zip" "$deb" SHA256SUMS "${name}/quarrow.exe" "${name}/quarrow32.exe" "${name}/quarrow-scan.exe" \
  "${name}/quarrow-scan32.exe"; do
  cmp "$work/first/dist/$f" "$second/dist/$f" || fail "$f differs between the two clones"
done
log "ok: two clones give the same zip, .deb, SHA256SUMS and programs ($(sha256sum <"$work/first/dist/$name.zip" | cut -c1-16)…)"

/usr/bin/python3 "$here/check-release.py" "$work/first/dist" "$version" "$(git -C "$repo" log -1 --format=%ct "$commit")" >&2 ||
  fail "the release does not hold what it must"
(cd "$work/first/dist" && tr -d '\r' <SHA256SUMS | sha256sum -c --quiet) || fail "sha256sum -c SHA256SUMS"
log "ok: sha256sum -c SHA256SUMS"

echo "changed" >>"$work/first/README.md"
code=0
(cd "$work/first" && scripts/release.sh) >"$work/dirty.log" 2>&1 || code=$?
[ "$code" = 2 ] && grep -q "clean checkout" "$work/dirty.log" || fail "a checkout with changes was not refused ($code)"
log "ok: a checkout with changes is refused"

mkdir -p "$out"
cp "$work/first/dist/$name.zip" "$work/first/dist/$deb" "$work/first/dist/SHA256SUMS" "$out/"
echo "$out/$name.zip"
