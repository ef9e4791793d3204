#!/usr/bin/env python3
# The quarrow-scan program itself on Linux, as a user or a script meets it: stop signals at any
# moment, a report that cannot be written, hostile names read back from JSON, and threads that
# a process limit refuses.
#
#   scan_program_test.py QUARROW_SCAN MAKE_SAMPLES
import base64
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SCANNER = ""
MAKE_SAMPLES = ""
LIMIT = 120  # seconds any one run may take, far above what a loaded machine needs


def make_sample(folder):
    """An infected program and the bytes it holds once cleaned."""
    infected = os.path.join(folder, "sample.exe")
    cleaned = os.path.join(folder, "sample.cleaned")
    subprocess.run([MAKE_SAMPLES, "infected", infected, cleaned], check=True)
    with open(infected, "rb") as f:
        infected_bytes = f.read()
    with open(cleaned, "rb") as f:
        cleaned_bytes = f.read()
    os.unlink(infected)
    os.unlink(cleaned)
    return infected_bytes, cleaned_bytes


def run(args, stdout=subprocess.PIPE):
    return subprocess.run([SCANNER] + args, stdout=stdout, stderr=subprocess.PIPE, timeout=LIMIT)


def read_line(stream):
    """One line from an unbuffered pipe, nothing past it taken."""
    line = b""
    while not line.endswith(b"\n"):
        byte = stream.read(1)
        if not byte:
            break
        line += byte
    return line


def text_lines(data):
    return [line for line in data.split(b"\n") if line]


def named_on_stderr(stderr, as_json, result):
    """The paths standard error names with this result ("cleaned", "restored"), as text or JSON."""
    named = set()
    for line in text_lines(stderr):
        if as_json:
            record = json.loads(line)
            if record.get("result") == result:
                named.add(record["path"].encode())
        elif line.endswith(b": " + result.encode()):
            named.add(line[: -len(b": " + result.encode())])
    return named


class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="quarrow-scan-program-")
        self.infected, self.cleaned = make_sample(self.tmp)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def tree(self, name, count, width=10):
        """count infected files in width folders; their paths as bytes."""
        root = os.path.join(self.tmp, name)
        paths = []
        for i in range(count):
            folder = os.path.join(root, "d%02d" % (i % width))
            os.makedirs(folder, exist_ok=True)
            path = os.path.join(folder, "f%04d.exe" % i)
            with open(path, "wb") as f:
                f.write(self.infected)
            paths.append(os.fsencode(path))
        return os.fsencode(root), paths

    def on_ramfs(self):
        """The scratch folder on a ramfs: user 65534 cannot see trusted.* attributes, so it cleans
        only on a file system that keeps none."""
        if subprocess.run(["mount", "-t", "ramfs", "none", self.tmp], capture_output=True).returncode != 0:
            self.skipTest("no ramfs can be mounted here, and user 65534 cleans nothing elsewhere")
        self.addCleanup(subprocess.run, ["umount", "-l", self.tmp], capture_output=True)
        os.chmod(self.tmp, 0o755)

    def changed(self, paths):
        """The files no longer as they were, each checked to be whole: infected or cleaned."""
        out = set()
        for path in paths:
            with open(path, "rb") as f:
                now = f.read()
            self.assertIn(now, (self.infected, self.cleaned), path)
            if now != self.infected:
                out.add(path)
        return out

    # ---- stop signals -------------------------------------------------------------------------

    def test_stop_signal_at_any_moment_lists_every_file_it_changed(self):
        rounds = [(signal.SIGTERM, "-j1"), (signal.SIGTERM, "-j2"), (signal.SIGTERM, "-j8"),
                  (signal.SIGHUP, "-j2"), (signal.SIGINT, "-j2"), (signal.SIGTERM, "-j1"),
                  (signal.SIGTERM, "-j2"), (signal.SIGHUP, "-j1")]
        rng = random.Random(os.getpid())
        stopped = 0
        for number, (sig, jobs) in enumerate(rounds):
            with self.subTest(round=number, signal=sig.name, jobs=jobs):
                root, paths = self.tree("sig%d" % number, 400)
                process = subprocess.Popen([SCANNER, jobs, root], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           bufsize=0)
                # Sent once the scanner's first line shows it is at work, then after a random
                # pause: sometimes early, sometimes late in the walk, sometimes after its end.
                first = read_line(process.stdout)
                time.sleep(rng.uniform(0, 0.4))
                process.send_signal(sig)
                rest, err = process.communicate(timeout=LIMIT)
                listed = set()
                for line in text_lines(first + rest):
                    self.assertTrue(line.endswith(b": cleaned"), line)
                    listed.add(line[: -len(b": cleaned")])
                self.assertEqual(self.changed(paths), listed)
                self.assertIn(b"files seen: ", err)
                stopped += b"stopped: the scan is incomplete" in err
                self.assertIn(("cleaned: %d\n" % len(listed)).encode(), err)
                # The exit code keeps its rule: a finding gives 1, stopped or not.
                self.assertEqual(process.returncode, 1, err)
        print("\n  %d of %d rounds stopped before the walk's end" % (stopped, len(rounds)), file=sys.stderr)

    # ---- a report that cannot be written --------------------------------------------------------

    def test_a_full_device_for_the_report_fails_the_run(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full here")
        root, paths = self.tree("full", 200)
        with open("/dev/full", "wb") as full:
            scan = run(["-j1", root], stdout=full)
            self.assertEqual(scan.returncode, 2, scan.stderr)
            self.assertIn(b"quarrow-scan: the report could not be written (No space left on device)", scan.stderr)
            self.assertIn(b"files seen: ", scan.stderr)
            # Stopped at the next file: only the one whose line failed was changed.
            self.assertEqual(len(self.changed(paths)), 1)
            for option in ("--version", "--help"):
                self.assertEqual(run([option], stdout=full).returncode, 2, option)
            json_scan = run(["--json", "-n", root], stdout=full)
            self.assertEqual(json_scan.returncode, 2)
            for line in text_lines(json_scan.stderr):
                json.loads(line)

    def test_every_file_changed_is_named_when_the_report_fails(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full here")
        # Threads finish the files in hand after the report fails: each of those is named on
        # standard error, as text or as JSON.
        rounds = [("-j4", False), ("-j4", True), ("-j2", False), ("-j8", True), ("-j1", False)]
        for number, (jobs, as_json) in enumerate(rounds):
            with self.subTest(jobs=jobs, json=as_json):
                root, paths = self.tree("named%d" % number, 40, width=4)
                with open("/dev/full", "wb") as full:
                    scan = run([jobs] + (["--json"] if as_json else []) + [root], stdout=full)
                self.assertEqual(scan.returncode, 2, scan.stderr)
                named = named_on_stderr(scan.stderr, as_json, "cleaned")
                changed = self.changed(paths)
                self.assertTrue(changed, scan.stderr)
                self.assertEqual(named, changed, scan.stderr)
                self.assertIn(b"naming here each file it changed", scan.stderr)
                print("\n  %s%s: %d of %d files changed, all named on standard error" %
                      (jobs, " --json" if as_json else "", len(changed), len(paths)), file=sys.stderr)

    def test_every_file_a_restore_changed_is_named_when_its_report_fails(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full here")
        for number, as_json in enumerate((False, True)):
            with self.subTest(json=as_json):
                root, paths = self.tree("restore-full%d" % number, 20, width=4)
                backups = os.path.join(self.tmp, "restore-full-bk%d" % number)
                self.assertEqual(run(["--backup", backups, root]).returncode, 1)
                self.assertEqual(self.changed(paths), set(paths))
                with open("/dev/full", "wb") as full:
                    restore = run((["--json"] if as_json else []) + ["--restore", backups], stdout=full)
                self.assertEqual(restore.returncode, 2, restore.stderr)
                self.assertIn(b"the report could not be written (No space left on device); the restore stops, "
                              b"naming here each file it changed", restore.stderr)
                named = named_on_stderr(restore.stderr, as_json, "restored")
                # Put back is what is no longer cleaned: the restore stops at the next file.
                put_back = set(paths) - self.changed(paths)
                self.assertEqual(len(put_back), 1, restore.stderr)
                self.assertEqual(named, put_back, restore.stderr)

    def test_a_closed_pipe_is_a_failed_write_not_a_silent_end(self):
        root, paths = self.tree("pipe", 100)
        reader, writer = os.pipe()
        os.close(reader)
        try:
            scan = run(["-j1", root], stdout=writer)
        finally:
            os.close(writer)
        self.assertEqual(scan.returncode, 2, scan.stderr)
        self.assertIn(b"the report could not be written", scan.stderr)
        self.assertEqual(len(self.changed(paths)), 1)

    # ---- names --------------------------------------------------------------------------------

    HOSTILE = [
        ("escape byte", b"\x1b.exe"),
        ("the four characters of its escape", b"\\x1B.exe"),
        ("right-to-left override", "\u202eexe.txt.exe".encode()),
        ("its escape spelled out", b"\\u{202E}exe.txt.exe"),
        ("isolates and marks", "a\u2066b\u2069\u200e\u200f.exe".encode()),
        ("newline", b"a\nb.exe"),
        ("quote and backslash", b'q"\\.exe'),
        ("not utf-8", b"\xff\xfe.exe"),
        ("lone surrogate bytes", b"\xed\xa0\x80.exe"),
        ("chinese", "程序.exe".encode()),
        ("control and byte", b"\x07\x80.dll"),
        ("line and paragraph separators", "a\u2028b\u2029c.exe".encode()),
    ]

    def hostile_tree(self):
        root = os.path.join(os.fsencode(self.tmp), b"names")
        os.makedirs(root)
        paths = {}
        for case, name in self.HOSTILE:
            path = os.path.join(root, name)
            with open(path, "wb") as f:
                f.write(self.infected)
            paths[path] = case
        return root, paths

    def test_every_json_line_names_an_existing_file_exactly(self):
        root, paths = self.hostile_tree()
        os.makedirs(os.path.join(root, b"locked\x1b"))
        os.chmod(os.path.join(root, b"locked\x1b"), 0)  # unreadable, unless by the superuser
        for args in (["--json", "-n"], ["--json"]):
            with self.subTest(args=args):
                scan = run(args + [root])
                named = []
                for stream in (scan.stdout, scan.stderr):
                    for line in text_lines(stream):
                        record = json.loads(line)  # every line on both streams
                        if "path" not in record:
                            continue
                        if "path_bytes" in record:
                            exact = base64.b64decode(record["path_bytes"], validate=True)
                        else:
                            exact = record["path"].encode("utf-8")
                        self.assertTrue(os.path.lexists(exact), record)
                        if "result" in record and record["result"] != "cannot read":
                            named.append(exact)
                self.assertEqual(sorted(named), sorted(paths))
                self.assertEqual(scan.returncode, 1)
        os.chmod(os.path.join(root, b"locked\x1b"), 0o700)

    def test_text_lines_of_look_alike_names_differ(self):
        root, paths = self.hostile_tree()
        scan = run(["-n", root])
        lines = text_lines(scan.stdout)
        self.assertEqual(len(lines), len(paths))
        self.assertEqual(len(set(lines)), len(lines), lines)
        for line in lines:
            self.assertNotIn(b"\x1b", line)
            for hidden in ("\u202e", "\u2028", "\u2029"):
                self.assertNotIn(hidden.encode(), line)
            line.decode("utf-8")  # whatever the name, the line is text
        self.assertIn(os.path.join(root, b"\\\\x1B.exe: infected"), lines)
        self.assertIn(os.path.join(root, b"\\x1B.exe: infected"), lines)
        self.assertIn(os.path.join(root, b"\\u{202E}exe.txt.exe: infected"), lines)
        self.assertIn(os.path.join(root, b"a\\u{2028}b\\u{2029}c.exe: infected"), lines)

    # ---- threads a process limit refuses --------------------------------------------------------

    # ---- backups --------------------------------------------------------------------------------

    def backups_in(self, folder):
        """Every backup file below folder with the original it holds, decoded here by the stored
        form's own rule (header QRQ1, key, size; xorshift32 keystream), not by the scanner."""
        kept = {}
        for where, _, files in os.walk(folder):
            for name in files:
                # A kill can leave the temporary name of a backup being written (encoded already).
                if name == "%manifest.jsonl" or (name.startswith(".qb-") and name.endswith(".tmp")):
                    continue
                self.assertTrue(name.endswith(".qrq"), name)
                with open(os.path.join(where, name), "rb") as f:
                    data = f.read()
                self.assertEqual(data[:4], b"QRQ1")
                key = int.from_bytes(data[4:8], "little")
                size = int.from_bytes(data[8:16], "little")
                self.assertNotEqual(key, 0)
                self.assertEqual(size, len(data) - 16)
                stream = bytearray()
                state = key
                while len(stream) < size:
                    state ^= (state << 13) & 0xFFFFFFFF
                    state ^= state >> 17
                    state ^= (state << 5) & 0xFFFFFFFF
                    stream += state.to_bytes(4, "little")
                kept[os.path.join(where, name)] = bytes(a ^ b for a, b in zip(data[16:], stream))
        return kept

    def test_a_killed_backup_run_is_finished_by_the_next_and_undone_by_the_restore(self):
        rng = random.Random(os.getpid())
        reused = 0
        for number in range(3):
            with self.subTest(round=number):
                root, paths = self.tree("kill%d" % number, 150)
                backups = os.path.join(self.tmp, "bk%d" % number)
                command = [SCANNER, "-j2", "--backup", backups, root]
                process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
                read_line(process.stdout)
                time.sleep(rng.uniform(0, 0.2))
                process.kill()
                process.communicate(timeout=LIMIT)
                # Files the kill left infected with their backup made: the case of an earlier backup.
                left = set(paths) - self.changed(paths)
                reused += sum(os.path.exists(os.path.join(backups, os.fsdecode(path).lstrip("/") + ".qrq"))
                              for path in left)
                # The same command again cleans whatever is left, with the backups already there.
                again = run(command[1:])
                self.assertNotIn(b"is taken", again.stderr)
                self.assertEqual(self.changed(paths), set(paths), again.stderr)
                kept = self.backups_in(backups)
                self.assertEqual(len(kept), len(paths))
                for original in kept.values():
                    self.assertEqual(original, self.infected)
                with open(os.path.join(backups, "%manifest.jsonl"), "rb") as f:
                    lines = [json.loads(line) for line in f.read().splitlines()]
                self.assertEqual(sorted(os.fsencode(line["path"]) for line in lines), sorted(paths))
                self.assertTrue(all(line["stored"] == "qrq1" for line in lines))
                restore = run(["--restore", backups])
                self.assertEqual(restore.returncode, 0, restore.stderr)
                self.assertEqual(self.changed(paths), set())
        print("\n  %d files left infected by a kill had their backup made already" % reused, file=sys.stderr)

    def test_a_later_backup_folder_leaves_the_earlier_ones_whole(self):
        root, paths = self.tree("two", 20, width=4)
        # Made beside the tree (a backup folder inside it is refused), then moved in.
        first = run(["--backup", root + b"-qbk", root])
        self.assertEqual(first.returncode, 1, first.stderr)
        os.rename(root + b"-qbk", os.path.join(root, b"qbk"))
        second = run(["--backup", root + b"-qbk2", root])
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(second.stdout, b"")
        restore = run(["--restore", os.path.join(root, b"qbk")])
        self.assertEqual(restore.returncode, 0, restore.stderr)
        self.assertEqual(len(text_lines(restore.stdout)), len(paths))
        self.assertEqual(self.changed(paths), set())
        for original in self.backups_in(os.path.join(root, b"qbk").decode()).values():
            self.assertEqual(original, self.infected)

    def test_threads_that_cannot_be_started_are_no_crash(self):
        if os.geteuid() != 0:
            self.skipTest("a process limit is only sure to bite for a user of our own choosing: needs root "
                          "to become user 65534")
        if shutil.which("setpriv") is None or shutil.which("prlimit") is None:
            self.skipTest("setpriv and prlimit (util-linux) are needed")
        self.on_ramfs()
        for nproc in (1, 3):
            with self.subTest(nproc=nproc):
                root, paths = self.tree("limit%d" % nproc, 60)
                for folder, _, files in os.walk(root):
                    os.chown(folder, 65534, 65534)
                    for name in files:
                        os.chown(os.path.join(folder, name), 65534, 65534)
                scan = subprocess.run(
                    ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "prlimit",
                     "--nproc=%d:%d" % (nproc, nproc), SCANNER, "-j", "500", root],
                    capture_output=True, timeout=LIMIT)
                self.assertEqual(scan.returncode, 1, scan.stderr)
                self.assertEqual(self.changed(paths), set(paths))
                self.assertEqual(len(text_lines(scan.stdout)), len(paths))
                self.assertEqual(scan.stderr.count(b"checking threads could be started"), 1, scan.stderr)
                if nproc == 1:
                    self.assertIn(b"the main thread alone", scan.stderr)

    def test_a_restore_believes_no_backup_folder_another_user_could_write(self):
        """As root and as user 65534: whose folder, manifest and backups a restore believes."""
        if os.geteuid() != 0:
            self.skipTest("other owners are only made by root")
        if shutil.which("setpriv") is None:
            self.skipTest("setpriv (util-linux) is needed")
        import hashlib
        self.on_ramfs()
        as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]

        def own(top, user):
            for folder, _, files in os.walk(top):
                os.chown(folder, user, user)
                for name in files:
                    os.chown(os.path.join(folder, name), user, user)

        def restore(folder, user):
            prefix = as_nobody if user == 65534 else []
            return subprocess.run(prefix + [SCANNER, "--restore", folder], capture_output=True, timeout=LIMIT)

        # The forger's folder: its line names a root-owned 0644 file outside every tree, its
        # "backup" the forger's line of the same size, the digests right.
        victim = os.path.join(self.tmp, "passwd")
        with open(victim, "wb") as f:
            f.write(b"root:x:0:0:root:/root:/bin/sh\n")
        os.chmod(victim, 0o644)
        forged = os.path.join(self.tmp, "forged")
        with open(victim, "rb") as f:
            now = f.read()
        evil = b"evil:x:0:0::/:/bin/sh\n".rjust(len(now), b"#")
        self.assertEqual(len(evil), len(now))
        os.makedirs(os.path.join(forged, victim.lstrip("/").rsplit("/", 1)[0]))
        with open(os.path.join(forged, victim.lstrip("/")), "wb") as f:
            f.write(evil)
        with open(os.path.join(forged, "%manifest.jsonl"), "w") as f:
            f.write(json.dumps({"path": victim, "backup": victim.lstrip("/"), "size": len(evil),
                                "sha256_before": hashlib.sha256(evil).hexdigest(),
                                "sha256_after": hashlib.sha256(now).hexdigest()}) + "\n")
        own(forged, 65534)
        refused = restore(forged, 0)
        self.assertEqual(refused.returncode, 2, refused.stderr)
        self.assertIn(b"belongs to user 65534, neither this user nor root; nothing was restored", refused.stderr)
        own(forged, 0)  # root's now, but still no backup a clean made
        refused = restore(forged, 0)
        self.assertEqual(refused.returncode, 2, refused.stderr)
        self.assertIn(b"is no program a clean would have changed, not put back", refused.stdout)
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), now)

        # User 65534's own scan: its backups restore for it; a backup root owns is believed, one
        # another user owns is not.
        cases = [("its own", None, 0, b": restored"),
                 ("one root owns", 0, 0, b": restored"),
                 ("one user 65533 owns", 65533, 2, b"belongs to user 65533, neither this user nor root, not put back")]
        for name, owner, code, said in cases:
            with self.subTest(backup=name):
                root, paths = self.tree("own-" + name.replace(" ", "-"), 3, width=1)
                own(root, 65534)
                backups = os.path.join(self.tmp, "bk-" + name.replace(" ", "-"))
                os.mkdir(backups)
                os.chown(backups, 65534, 65534)
                scan = subprocess.run(as_nobody + [SCANNER, "--backup", backups, root], capture_output=True,
                                      timeout=LIMIT)
                self.assertEqual(scan.returncode, 1, scan.stderr)
                self.assertEqual(self.changed(paths), set(paths))
                kept = sorted(os.path.join(d, n) for d, _, files in os.walk(backups) for n in files
                              if n.endswith(".qrq"))
                self.assertEqual(len(kept), len(paths))
                if owner is not None:
                    os.chown(kept[0], owner, owner)
                    os.chmod(kept[0], 0o644)
                back = restore(backups, 65534)
                self.assertEqual(back.returncode, code, back.stderr)
                self.assertIn(said, back.stdout)
                # Only a refused backup's file stays cleaned.
                self.assertEqual(len(self.changed(paths)), 0 if code == 0 else 1)

    def test_language_from_the_environment(self):
        """A user whose locale is Chinese reads Chinese; --lang overrides; JSON stays English; an
        --output report is whole in its file, LF-ended and with no mark, the summary on stderr."""
        root, paths = self.tree("语言", 1, 1)
        cases = [
            ({"LC_ALL": "", "LC_MESSAGES": "", "LANG": "zh_CN.UTF-8"}, [], "：已感染", "已感染：1"),
            ({"LC_ALL": "", "LC_MESSAGES": "zh_TW.UTF-8", "LANG": "C.UTF-8"}, [], "：已感染", "已感染：1"),
            ({"LC_ALL": "zh_CN.UTF-8"}, ["--lang", "en"], ": infected", "infected: 1"),
            ({"LC_ALL": "C.UTF-8", "LANG": "zh_CN.UTF-8"}, [], ": infected", "infected: 1"),
            ({"LC_ALL": "C.UTF-8"}, ["--lang=zh"], "：已感染", "已感染：1"),
        ]
        for env, args, line, summary in cases:
            with self.subTest(env=env, args=args):
                result = subprocess.run([SCANNER, "-n"] + args + [root], capture_output=True, timeout=LIMIT,
                                        env=dict(os.environ, **env))
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, paths[0] + line.encode() + b"\n")
                self.assertIn(summary.encode(), result.stderr)
        result = subprocess.run([SCANNER, "-n", "--json", root], capture_output=True, timeout=LIMIT,
                                env=dict(os.environ, LC_ALL="zh_CN.UTF-8"))
        self.assertEqual(json.loads(result.stdout)["result"], "infected")
        report = os.path.join(self.tmp, "报告.txt")
        result = subprocess.run([SCANNER, "-n", "--output", report, root], capture_output=True, timeout=LIMIT,
                                env=dict(os.environ, LC_ALL="zh_CN.UTF-8"))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, b"")
        self.assertIn("已感染：1".encode(), result.stderr)
        with open(report, "rb") as f:
            self.assertEqual(f.read(), paths[0] + "：已感染\n".encode())


if __name__ == "__main__":
    SCANNER, MAKE_SAMPLES = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
