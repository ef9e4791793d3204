#!/usr/bin/env bash
# The release's .deb as an administrator meets it: lintian finds no error in it; unpacked into a
# scratch root (dpkg -x) its quarrow-scan finds and cleans a small infected tree, and reads a list
# of names from find; its manual page renders without a warning and holds every option of --help;
# its bash completion loads and completes an option.
# usage: deb-installed.sh DEB MAKE_SAMPLES
set -euo pipefail
deb=$1 make_samples=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/quarrow-deb-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
ok() { echo "ok: $*" >&2; }

lintian --no-tag-display-limit "$deb" >"$work/lintian" 2>&1 || true
if grep -q '^E: ' "$work/lintian"; then cat "$work/lintian" >&2; fail "lintian reports errors"; fi
ok "lintian: no error ($(grep -c '^[WIN]: ' "$work/lintian" || true) warnings or notes)"

root=$work/root
dpkg -x "$deb" "$root"
for f in usr/bin/quarrow-scan usr/share/man/man1/quarrow-scan.1.gz usr/share/bash-completion/completions/quarrow-scan \
  usr/share/doc/quarrow-scan/copyright usr/share/doc/quarrow-scan/changelog.gz; do
  [ -f "$root/$f" ] || fail "the package has no /$f"
done
scan=$root/usr/bin/quarrow-scan
version=$(dpkg-deb -f "$deb" Version)
[ "$("$scan" --version)" = "quarrow-scan $version" ] || fail "the installed program is not version $version"

tree=$work/tree
mkdir -p "$tree/sub" "$tree/.snapshot"
"$make_samples" infected "$tree/sub/app.exe" "$work/app.cleaned" >/dev/null
cp "$tree/sub/app.exe" "$tree/.snapshot/app.exe"
cp "$tree/sub/app.exe" "$work/infected.exe"
code=0
"$scan" -n "$tree" >"$work/dry" 2>/dev/null || code=$?
[ "$code" = 1 ] && [ "$(wc -l <"$work/dry")" = 2 ] || fail "a dry run over the infected tree: exit $code, $(cat "$work/dry")"
code=0
"$scan" --exclude-dir .snapshot "$tree" >"$work/clean" 2>/dev/null || code=$?
[ "$code" = 1 ] && [ "$(cat "$work/clean")" = "$tree/sub/app.exe: cleaned" ] || fail "the clean: exit $code, $(cat "$work/clean")"
cmp -s "$tree/sub/app.exe" "$work/app.cleaned" || fail "the cleaned file is not its cleaned form"
cmp -s "$tree/.snapshot/app.exe" "$work/infected.exe" || fail "a folder left out was changed"
code=0
find "$tree" -type f -print0 | "$scan" -n -0 --files-from - >"$work/list" 2>/dev/null || code=$?
[ "$code" = 1 ] && [ "$(cat "$work/list")" = "$tree/.snapshot/app.exe: infected" ] || fail "the list from find: exit $code, $(cat "$work/list")"
ok "the installed quarrow-scan finds, cleans and leaves out as it should"

page=$root/usr/share/man/man1/quarrow-scan.1.gz
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >"$work/page" 2>"$work/page.warnings" || fail "man -l failed"
[ ! -s "$work/page.warnings" ] || { cat "$work/page.warnings" >&2; fail "the manual page renders with warnings"; }
for option in $("$scan" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
  grep -q -- "$option" "$work/page" || fail "the manual page does not mention $option"
done
grep -q '^OPTIONS' "$work/page" && grep -q '^DETAILS' "$work/page" || fail "the manual page lacks OPTIONS or DETAILS"
ok "man -l renders the page without a warning, every option of --help in it"

completion=$root/usr/share/bash-completion/completions/quarrow-scan
result=$(bash --norc --noprofile -c '
  source "$1" || exit 3
  complete -p quarrow-scan >/dev/null || exit 4
  COMP_WORDS=(quarrow-scan --files-f); COMP_CWORD=1; _quarrow_scan; echo "${COMPREPLY[*]}"
  COMP_WORDS=(quarrow-scan --one); COMP_CWORD=1; _quarrow_scan; echo "${COMPREPLY[*]}"
  COMP_WORDS=(quarrow-scan --backup "$2/s"); COMP_CWORD=2; _quarrow_scan; echo "${COMPREPLY[*]}"' bash "$completion" "$tree") ||
  fail "the completion does not load in bash ($?)"
[ "$result" = "--files-from
--one-file-system
$tree/sub" ] || fail "the completion gave: $result"
ok "the bash completion loads (complete -p quarrow-scan) and completes options and folders"
