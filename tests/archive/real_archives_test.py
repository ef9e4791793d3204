#!/usr/bin/env python3
# quarrow-scan over archives that real archivers write (Info-ZIP zip, Python's zipfile, 7-Zip):
# deflate and store, UTF-8 and code page 936 names, comments, data descriptors, self-extracting
# programs, nested zips. After a clean every archive passes unzip -t, 7z t and zipfile's test,
# and every member but the cleaned ones is byte for byte its old local header and data.
#
#   real_archives_test.py QUARROW_SCAN MAKE_SAMPLES
import base64
import hashlib
import io
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

SCANNER = ""
MAKE_SAMPLES = ""
LIMIT = 120
GBK_NAME = "程序.exe".encode("gbk")


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def run(args, cwd):
    return subprocess.run([SCANNER] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=LIMIT)


def slices(path):
    """Each member's raw local header, data and descriptor, by name bytes."""
    with open(path, "rb") as f:
        data = f.read()
    out = {}
    with zipfile.ZipFile(path) as z:
        base = 0
        infos = z.infolist()
        # zipfile reports offsets as the archive counts them; a stub in front shifts them.
        ends = sorted(i.header_offset for i in infos)
        if ends and data[ends[0]:ends[0] + 4] != b"PK\x03\x04":
            base = data.find(b"PK\x03\x04")
            base -= ends[0]
        for i in infos:
            at = i.header_offset + base
            n, m = struct.unpack("<HH", data[at + 26:at + 30])
            end = at + 30 + n + m + i.compress_size
            if i.flag_bits & 8:
                end += 16 if data[end:end + 4] == b"PK\x07\x08" else 12
            raw = i.orig_filename.encode("utf-8" if i.flag_bits & 0x800 else "cp437")
            out[raw] = data[at:end]
    return out


def inflated(path, raw_name):
    with zipfile.ZipFile(path) as z:
        for i in z.infolist():
            if i.orig_filename.encode("utf-8" if i.flag_bits & 0x800 else "cp437") == raw_name:
                return z.read(i)
    raise KeyError(raw_name)


def archive_ok(test, path):
    """unzip -t, 7z t and zipfile's test each find the archive whole, with no warning."""
    r = subprocess.run(["unzip", "-tq", path], capture_output=True, text=True)
    # A stub in front is worth a warning to unzip (exit 1) only where the offsets were not adjusted.
    test.assertIn(r.returncode, (0, 1) if path.endswith(".exe") else (0,), r.stdout + r.stderr)
    test.assertIn("No errors detected", r.stdout, path)
    # Told the type, so that a stub of ours, no whole PE, is not a warning of its own.
    r = subprocess.run(["7z", "t", "-tzip", path], capture_output=True, text=True)
    test.assertEqual(r.returncode, 0, r.stdout)
    test.assertIn("Everything is Ok", r.stdout, path)
    test.assertNotIn("Error", r.stdout, path)
    test.assertNotIn("Warning", r.stdout, path)
    with zipfile.ZipFile(path) as z:
        test.assertIsNone(z.testzip(), path)


class RealArchives(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="quarrow-real-archives-")
        self.src = os.path.join(self.tmp, "src")
        self.tree = os.path.join(self.tmp, "tree")
        os.makedirs(self.src)
        os.makedirs(self.tree)
        s = lambda name: os.path.join(self.src, name)
        subprocess.run([MAKE_SAMPLES, "infected", s("prog.exe"), s("prog.cleaned"), "1", "200000"], check=True)
        subprocess.run([MAKE_SAMPLES, "infected", s("lib.dll"), s("lib.cleaned"), "1", "50000"], check=True)
        subprocess.run([MAKE_SAMPLES, "clean", s("ok.exe"), "90000"], check=True)
        subprocess.run([MAKE_SAMPLES, "clean", s("stub.exe"), "30000", "7"], check=True)
        with open(s("readme.txt"), "w") as f:
            f.write("read me\n" * 500)
        self.read = lambda name: read_file(s(name))
        self.expected = {}  # archive file name -> {member text: raw name bytes to check cleaned}
        self.make_archives()

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def make_archives(self):
        t = lambda name: os.path.join(self.tree, name)
        zip_tool = lambda args: subprocess.run(["zip", "-q"] + args, cwd=self.src, check=True,
                                               input=b"an archive comment\n")
        zip_tool(["-z", t("infozip.zip"), "prog.exe", "ok.exe", "readme.txt", "lib.dll"])
        zip_tool(["-0", t("infozip-stored.zip"), "prog.exe", "readme.txt"])
        self.expected["infozip.zip"] = [b"prog.exe", b"lib.dll"]
        self.expected["infozip-stored.zip"] = [b"prog.exe"]
        subprocess.run(["7z", "a", "-tzip", "-mx=5", t("7z.zip"), "prog.exe", "ok.exe", "lib.dll"], cwd=self.src,
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["7z", "a", "-tzip", "-mx=0", t("7z-stored.zip"), "lib.dll", "readme.txt"], cwd=self.src,
                       check=True, stdout=subprocess.DEVNULL)
        self.expected["7z.zip"] = [b"prog.exe", b"lib.dll"]
        self.expected["7z-stored.zip"] = [b"lib.dll"]
        # Python: member comments, a UTF-8 name, and data descriptors (an unseekable stream).
        with zipfile.ZipFile(t("python.zip"), "w", zipfile.ZIP_DEFLATED) as z:
            z.comment = b"python's archive"
            z.writestr("readme.txt", self.read("readme.txt"))
            info = zipfile.ZipInfo("发布/程序.exe", (2020, 1, 2, 3, 4, 6))
            info.comment = b"the program"
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, self.read("prog.exe"))
            z.writestr(zipfile.ZipInfo("ok.exe"), self.read("ok.exe"))
        self.expected["python.zip"] = ["发布/程序.exe".encode()]

        class Unseekable(io.RawIOBase):
            def __init__(self, f):
                self.f = f

            def writable(self):
                return True

            def write(self, b):
                return self.f.write(b)
        with open(t("streamed.zip"), "wb") as raw:
            with zipfile.ZipFile(Unseekable(raw), "w", zipfile.ZIP_DEFLATED) as z:
                z.writestr("a/lib.dll", self.read("lib.dll"))
                z.writestr("a/ok.exe", self.read("ok.exe"))
        self.expected["streamed.zip"] = [b"a/lib.dll"]
        # Sizes in the local header's zip64 field, as zipfile writes a member it is told may be large.
        with zipfile.ZipFile(t("zip64-local.zip"), "w", zipfile.ZIP_DEFLATED) as z:
            with z.open("prog.exe", "w", force_zip64=True) as f:
                f.write(self.read("prog.exe"))
            z.writestr("readme.txt", self.read("readme.txt"))
        self.expected["zip64-local.zip"] = [b"prog.exe"]
        # A code page 936 name, as a Chinese Windows archiver writes it: no UTF-8 flag.
        with zipfile.ZipFile(t("cp936.zip"), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("abcd.exe", self.read("prog.exe"))
        data = read_file(t("cp936.zip")).replace(b"abcd.exe", GBK_NAME)
        with open(t("cp936.zip"), "wb") as f:
            f.write(data)
        self.expected["cp936.zip"] = [GBK_NAME]
        # Nested: an Info-ZIP archive and a 7-Zip one inside a Python one.
        with zipfile.ZipFile(t("nested.zip"), "w", zipfile.ZIP_DEFLATED) as z:
            z.write(t("infozip.zip"), "inner/infozip.zip")
            z.write(t("7z-stored.zip"), "7z-stored.zip", zipfile.ZIP_STORED)
            z.writestr("readme.txt", self.read("readme.txt"))
        self.expected["nested.zip"] = [b"inner/infozip.zip", b"7z-stored.zip"]
        # Self-extracting: a stub of our own with a zip after it, as appended and as zip -A adjusts.
        for name, stub in (("setup.exe", "stub.exe"), ("setup-infected-stub.exe", "prog.exe")):
            with open(t(name), "wb") as f:
                f.write(self.read(stub) + read_file(t("infozip.zip")))
            self.expected[name] = [b"prog.exe", b"lib.dll"]
        shutil.copy(t("setup.exe"), t("setup-adjusted.exe"))
        subprocess.run(["zip", "-q", "-A", t("setup-adjusted.exe")], check=True)
        self.expected["setup-adjusted.exe"] = [b"prog.exe", b"lib.dll"]

    def findings(self, out):
        lines = [json.loads(l) for l in out.decode().splitlines() if l]
        return {(os.path.basename(l["path"]), l.get("member")): l for l in lines}

    def test_found_named_cleaned_and_valid(self):
        before = {name: slices(os.path.join(self.tree, name)) for name in self.expected}
        dry = run(["-n", "--json", "."], self.tree)
        self.assertEqual(dry.returncode, 1, dry.stderr)
        found = self.findings(dry.stdout)
        cp936 = found[("cp936.zip", "│╠╨≥.exe")]
        self.assertEqual(base64.b64decode(cp936["member_bytes"]), GBK_NAME)
        self.assertNotIn("member_bytes", found[("python.zip", "发布/程序.exe")])
        self.assertIn(("nested.zip", "inner/infozip.zip!prog.exe"), found)
        self.assertIn(("nested.zip", "7z-stored.zip!lib.dll"), found)
        self.assertIn(("setup-infected-stub.exe", None), found)  # the stub: the program itself
        for name in ("infozip.zip", "7z.zip", "setup.exe", "setup-adjusted.exe"):
            self.assertIn((name, "prog.exe"), found)
            self.assertIn((name, "lib.dll"), found)
        self.assertNotIn(("infozip.zip", "ok.exe"), found)
        self.assertEqual(len(found), 20, sorted(map(str, found)))
        for name in self.expected:
            self.assertEqual(slices(os.path.join(self.tree, name)), before[name], name)  # a dry run writes nothing

        text = run(["-q", "."], self.tree)
        self.assertEqual(text.returncode, 1, text.stderr)
        lines = set(text.stdout.decode().splitlines())
        self.assertIn("./nested.zip!inner/infozip.zip!prog.exe: cleaned", lines)
        self.assertIn("./python.zip!发布/程序.exe: cleaned", lines)
        self.assertIn("./setup-infected-stub.exe: cleaned", lines)
        self.assertEqual(len(lines), 20, sorted(lines))
        self.assertTrue(all(l.endswith(": cleaned") for l in lines), lines)

        cleaned = {b"prog.exe": self.read("prog.cleaned"), b"lib.dll": self.read("lib.cleaned")}
        for name, members in self.expected.items():
            path = os.path.join(self.tree, name)
            with self.subTest(archive=name):
                archive_ok(self, path)
                after = slices(path)
                self.assertEqual(list(after), list(before[name]))  # the same members, in order
                for raw, old in before[name].items():
                    if raw in members:
                        self.assertNotEqual(after[raw], old)
                    else:
                        self.assertEqual(after[raw], old, raw)
                for raw in members:
                    key = os.path.basename(raw.decode("utf-8", "replace"))
                    want = cleaned.get(raw.rsplit(b"/", 1)[-1], cleaned[b"prog.exe"])
                    if raw.endswith(b".zip"):
                        continue
                    self.assertEqual(inflated(path, raw), want, key)
        stub = read_file(os.path.join(self.tree, "setup-infected-stub.exe"))
        self.assertEqual(stub[:len(self.read("prog.cleaned"))], self.read("prog.cleaned"))
        again = run(["-q", "."], self.tree)
        self.assertEqual((again.returncode, again.stdout), (0, b""), again.stderr)

    def test_backup_keeps_the_whole_archive(self):
        for name in ("7z.zip", "setup-infected-stub.exe"):
            with self.subTest(archive=name):
                path = os.path.join(self.tree, name)
                original = read_file(path)
                backups = os.path.join(self.tmp, "bk-" + name)
                r = run(["-q", "--backup", backups, path], self.tree)
                self.assertEqual(r.returncode, 1, r.stderr)
                with open(os.path.join(backups, "%manifest.jsonl")) as f:
                    lines = [json.loads(l) for l in f if l.strip()]
                self.assertEqual(len(lines), 1)
                self.assertEqual(lines[0]["sha256_before"], hashlib.sha256(original).hexdigest())
                self.assertEqual(lines[0]["sha256_after"], hashlib.sha256(read_file(path)).hexdigest())
                self.assertNotEqual(read_file(path), original)
                # The restore works the rebuild out anew and puts the archive back only where it matches.
                r = run(["--restore", backups], self.tree)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(read_file(path), original)

    def test_endings_and_all_files_inside_archives(self):
        """Members take the scanner's endings; with --all-files every member that begins "MZ"."""
        names = ["ctl.OCX", "app.cpl", "saver.scr", "pkg.bpl", "drv.sys", "noending", "prog.exe.bak"]
        for name in names:
            shutil.copy(os.path.join(self.src, "prog.exe"), os.path.join(self.src, name))
        path = os.path.join(self.tmp, "endings.zip")
        subprocess.run(["zip", "-q", path] + names + ["readme.txt"], cwd=self.src, check=True)
        for args, expected in ((["-n"], names[:4]), (["-n", "--all-files"], names)):
            with self.subTest(args=args):
                r = run(args + [path], self.tmp)
                self.assertEqual(r.returncode, 1, r.stderr)
                found = sorted(l.split(": ")[0] for l in r.stdout.decode().splitlines())
                self.assertEqual(found, sorted(path + "!" + n for n in expected), r.stderr)
        r = run(["-q", "--all-files", path], self.tmp)
        self.assertEqual(r.returncode, 1, r.stderr)
        archive_ok(self, path)
        for name in names:
            self.assertEqual(inflated(path, name.encode()), self.read("prog.cleaned"), name)

    def test_hostile_archives_named(self):
        t = lambda name: os.path.join(self.tree, name)
        good = read_file(t("infozip.zip"))
        for name in os.listdir(self.tree):
            os.unlink(t(name))
        with open(t("truncated.zip"), "wb") as f:
            f.write(good[:len(good) // 2])
        with open(t("garbage.zip"), "wb") as f:
            f.write(b"not a zip at all" * 100)
        with zipfile.ZipFile(t("bomb.zip"), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("big.exe", b"MZ" + bytes(40 << 20))
            z.writestr("ratio.exe", b"MZ" + bytes(8 << 20))
        r = run(["--json", "."], self.tree)
        self.assertEqual(r.returncode, 2, r.stderr)
        notes = {(os.path.basename(l["path"]), l.get("member")): l for l in map(json.loads, r.stderr.decode().splitlines())
                 if "path" in l}
        self.assertEqual(notes[("truncated.zip", None)]["result"], "cannot read")
        self.assertEqual(notes[("garbage.zip", None)]["result"], "cannot read")
        self.assertEqual(notes[("bomb.zip", "big.exe")]["skipped"], "over 32 MiB")
        self.assertIn("1000 times", notes[("bomb.zip", "ratio.exe")]["skipped"])
        self.assertEqual(r.stdout, b"")


if __name__ == "__main__":
    SCANNER, MAKE_SAMPLES = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
