#!/usr/bin/env bash
# quarrow-scan.exe under Wine over Unix names Wine cannot keep or open (make-wine-names), judged
# from the Linux side: a name that is not UTF-8 keeps its bytes and its infection (not cleaned,
# with the reason), a name that opens nothing is named as unreadable (exit 2 where nothing else is
# found), and the rest is cleaned.
#   wine-names.sh QUARROW-SCAN.EXE
set -euo pipefail
source "$(dirname "$0")/env.sh"
here=$(cd "$(dirname "$0")" && pwd)
template=$("$here/make-template" "${QUARROW_WINE_ARCH:-win64}")
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quarrow-prefix.XXXXXX")
cleanup() {
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  if [ "${QUARROW_KEEP_PREFIX:-0}" = 1 ]; then echo "prefix kept: $prefix" >&2; else rm -rf "$prefix"; fi
}
trap cleanup EXIT
quarrow_prefix_from_template "$template" "$prefix"
rm -f "$prefix/dosdevices/z:"
"$here/make-wine-names" "$prefix/drive_c/quarrow-names"
mkdir -p "$prefix/drive_c/quarrow-test"
cp "$1" "$prefix/drive_c/quarrow-test/"
name=$(basename "$1")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8
wineserver -p5 </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
out=$prefix/out
mkdir -p "$out"
# Output to files, not pipes: Wine's services would hold a pipe open.
cd "$prefix/drive_c/quarrow-test"
set +e
wine "C:\\quarrow-test\\$name" 'C:\quarrow-names' >"$out/all.out" 2>"$out/all.err" </dev/null
echo $? >"$out/all.rc"
wine "C:\\quarrow-test\\$name" --json 'C:\quarrow-names\unopenable' >"$out/json.out" 2>"$out/json.err" </dev/null
echo $? >"$out/json.rc"
set -e
python3 - "$prefix/drive_c/quarrow-names" "$out" <<'PY'
import json, os, sys
root, out = os.fsencode(sys.argv[1]), sys.argv[2]
def read(name):
    with open(os.path.join(out, name), "rb") as f:
        return f.read()
failures = []
def check(ok, what):
    print(("ok:   " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)

def state(*parts):
    with open(os.path.join(root, *parts), "rb") as f:
        image = f.read()
    infected = b"uses windows" in image and b"sysconst" in image
    cleaned = not infected and image[1000:1650] == bytes(650) and image[1700:1705] == b"\x90" * 5
    return "infected" if infected else "cleaned" if cleaned else "damaged"

# A file takes the text with CRLF line ends.
rc, stdout, stderr = int(read("all.rc")), read("all.out").decode().replace("\r\n", "\n"), read("all.err").decode().replace("\r\n", "\n")
check(rc == 1, "a tree with infected files gives exit 1 (got %d)" % rc)
T = "C:\\quarrow-names\\"
# The text reaches a file in the OEM code page, 437 here, which has no U+FFFD: it is escaped.
check(T + "renamed\\lat\\u{FFFD}.exe: infected, not cleaned" in stdout.splitlines(), "not UTF-8: infected, not cleaned")
check(T + "renamed\\lat\\u{FFFD}.exe: not cleaned: under Wine its Unix name is not UTF-8" in stderr,
      "not UTF-8: the reason is said")
for n in ("real\\u{FFFD}.exe", "plain.exe"):
    check(T + "renamed\\" + n + ": cleaned" in stdout.splitlines(), n + " cleaned")
unopenable = ["star*.exe", "what?.exe", 'quo"te.exe', "less<.exe", "more>.dll", "pipe|.exe", "back\\slash.exe",
              "bell\\u{7}.exe", "new\\u{A}line.exe"]
for n in unopenable:
    check(T + "unopenable\\" + n + ": cannot read (listed, but the system opens no file by this name" in stderr,
          n + " named as unreadable")
check("unreadable: %d\n" % len(unopenable) in stderr, "every one counted as unreadable")
check("readme" not in stdout + stderr, "readme*.txt, no program, is not named")

# The Linux side: names and bytes.
renamed = sorted(os.listdir(os.path.join(root, b"renamed")))
check(renamed == sorted([b"lat\xe9.exe", "real\ufffd".encode() + b".exe", b"plain.exe"]),
      "no name changed, none added: %r" % renamed)
check(state(b"renamed", b"lat\xe9.exe") == "infected", "lat\\xe9.exe keeps its bytes")
check(state(b"renamed", "real\ufffd.exe".encode()) == "cleaned", "real\\u{FFFD}.exe is cleaned")
check(state(b"renamed", b"plain.exe") == "cleaned", "plain.exe is cleaned")
for n in os.listdir(os.path.join(root, b"unopenable")):
    check(state(b"unopenable", n) == "infected", "%r left as it was" % n)

rc = int(read("json.rc"))
check(rc == 2, "files that cannot be opened alone give exit 2 (got %d)" % rc)
records = [json.loads(line) for line in read("json.err").splitlines() if line.strip()]
named = [r for r in records if r.get("result") == "cannot read"]
check(len(named) == len(unopenable), "JSON names each one (%d)" % len(named))
check(read("json.out") == b"", "nothing on standard output")
sys.exit(1 if failures else 0)
PY
