#!/usr/bin/env bash
# The console scanner under Wine over zip archives: a Python-made zip and a self-extracting
# program holding infected programs (one stored, one deflated, one in a nested zip) are named
# ARCHIVE!MEMBER and cleaned; afterwards each passes unzip -t and zipfile's test, every other
# member is byte for byte what it was, and a second scan finds nothing.
# usage: wine-archives.sh QUARROW-SCAN.EXE MAKE-SAMPLES
set -euo pipefail
scanner=$1 samples=$2
source "$(dirname "$0")/env.sh"

quarrow_scratch_prefix archives
mkdir -p "$c/zips" "$work/src"
"$samples" infected "$work/src/prog.exe" "$work/src/prog.cleaned" 1 100000 >/dev/null
"$samples" clean "$work/src/ok.exe" 50000 3 >/dev/null
"$samples" clean "$work/src/stub.exe" 20000 4 >/dev/null
python3 - "$work/src" "$c/zips" <<'PY'
import sys, zipfile
src, out = sys.argv[1], sys.argv[2]
read = lambda n: open(src + "/" + n, "rb").read()
with zipfile.ZipFile(out + "/inner.tmp", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("deep/prog.exe", read("prog.exe"))
with zipfile.ZipFile(out + "/release.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.comment = b"release"
    z.writestr("bin/prog.exe", read("prog.exe"))
    z.writestr(zipfile.ZipInfo("bin/ok.exe"), read("ok.exe"))
    z.writestr("stored/prog.dll", read("prog.exe"), zipfile.ZIP_STORED)
    z.write(out + "/inner.tmp", "inner.zip")
with open(out + "/setup.exe", "wb") as f:
    f.write(read("stub.exe") + open(out + "/release.zip", "rb").read())
PY
rm "$c/zips/inner.tmp"
# A program made on the Unix side gets the mode Wine gives a .exe it makes itself (x where r is);
# any other mode of a program is one a rewrite under Wine could not keep, and it is left.
chmod 0755 "$c/zips/setup.exe"
cp -r "$c/zips" "$work/before"
quarrow_scanner_in_prefix "$scanner"
set +e
WINEDEBUG=-all wine "C:\\$name" -q "C:\\zips" >"$work/out" 2>"$work/err"
rc=$?
set -e
[ "$rc" = 1 ] || fail "exit code $rc, expected 1 (infected, cleaned): $(cat "$work/err")"
tr -d '\r' <"$work/out" | sort >"$work/lines"
for archive in release.zip setup.exe; do
  for member in bin/prog.exe stored/prog.dll inner.zip!deep/prog.exe; do
    grep -qxF "C:\\zips\\$archive!$member: cleaned" "$work/lines" || fail "no line for $archive!$member: $(cat "$work/lines")"
  done
done
[ "$(wc -l <"$work/lines")" = 6 ] || fail "expected 6 lines: $(cat "$work/lines")"
python3 - "$work/before" "$c/zips" "$work/src/prog.cleaned" <<'PY' || fail "the archives after the clean"
import struct, subprocess, sys, zipfile
before, after, cleaned = sys.argv[1], sys.argv[2], open(sys.argv[3], "rb").read()
def raw(path, name):
    data = open(path, "rb").read()
    with zipfile.ZipFile(path) as z:
        i = z.getinfo(name)
        at = data.find(b"PK\x03\x04") if not data.startswith(b"PK") else 0
        at += i.header_offset - (z.infolist()[0].header_offset if at else 0)
        n, m = struct.unpack("<HH", data[at + 26:at + 30])
        return data[at:at + 30 + n + m + i.compress_size]
for archive in ("release.zip", "setup.exe"):
    path = after + "/" + archive
    assert subprocess.run(["unzip", "-tqq", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode in (0, 1)
    with zipfile.ZipFile(path) as z:
        assert z.testzip() is None, archive
        assert z.read("bin/prog.exe") == cleaned and z.read("stored/prog.dll") == cleaned, archive
        inner = zipfile.ZipFile(__import__("io").BytesIO(z.read("inner.zip")))
        assert inner.read("deep/prog.exe") == cleaned
    assert raw(path, "bin/ok.exe") == raw(before + "/" + archive, "bin/ok.exe"), archive
    print(archive, "ok")
PY
set +e
WINEDEBUG=-all wine "C:\\$name" -q "C:\\zips" >"$work/out2" 2>"$work/err2"
rc=$?
set -e
[ "$rc" = 0 ] || fail "second scan: exit code $rc, expected 0: $(cat "$work/out2" "$work/err2")"
echo PASS
