#!/usr/bin/env python3
# What a file costs the real quarrow-scan in system calls, seen with strace: a clean file one open
# (in its folder, opened just before), one stat of the open file and the reads, with no question
# asked of its name; an infected one the identity checks before its rewrite. And the access time: left as it was where the system lets
# the scanner say so, and a file of another owner read all the same.
#
#   system_calls_test.py QUARROW_SCAN MAKE_SAMPLES
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SCANNER = ""
MAKE_SAMPLES = ""
LIMIT = 120  # seconds any one run may take, far above what a loaded machine needs
NOBODY = 65534

# One strace line: "name(arguments) = result", arguments kept whole, a failure with its error.
CALL = re.compile(r"^(?P<name>\w+)\((?P<args>.*)\)\s+=\s+(?P<result>-?\d+(?: E[A-Z]+)?|\?)")
OPENS = {"open", "openat", "openat2", "creat"}
# Calls that ask a name about its file without opening it.
NAME_QUERIES = {"stat", "lstat", "newfstatat", "fstatat64", "statx", "access", "faccessat", "faccessat2",
                "readlink", "readlinkat", "getxattr", "lgetxattr", "listxattr", "llistxattr"}
FD_STATS = {"fstat", "newfstatat", "fstatat64", "statx"}


def strace_calls(args, folder, program=None):
    """Runs the scanner (or program) under strace -f -y; every call of every thread, parsed."""
    prefix = os.path.join(folder, "trace")
    command = ["strace", "-f", "-ff", "-qq", "-y", "-s", "4096", "-o", prefix, program or SCANNER] + args
    # LeakSanitizer cannot run under a tracer; the sanitizer build is traced without it.
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=LIMIT, env=env)
    calls = []
    for name in sorted(os.listdir(folder)):
        if not name.startswith("trace."):
            continue
        with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
            for line in f:
                match = CALL.match(line.strip())
                if match:
                    calls.append((match.group("name"), match.group("args"), match.group("result")))
        os.unlink(os.path.join(folder, name))
    return done, calls


def names(args, path):
    """Whether a call's arguments name path: whole, or as a name in a descriptor of its folder."""
    folder, leaf = os.path.split(path)
    return '"%s"' % path in args or re.search(r"\d+<%s>, \"%s\"" % (re.escape(folder), re.escape(leaf)), args) is not None


def costs(calls, path):
    """What the calls did with one file: by name, and on a descriptor that strace shows as it."""
    shown = "<%s>" % path
    opens, fd_stats, name_queries, reads, closes = [], [], [], [], []
    for name, args, result in calls:
        names_it = names(args, path)
        on_fd = re.match(r"\d+" + re.escape(shown), args) is not None
        if name in OPENS and names_it:
            opens.append((args, result))
        elif name in NAME_QUERIES and names_it:
            name_queries.append(name + "(" + args + ")")
        elif name in FD_STATS and on_fd:
            fd_stats.append(name)
        elif name in ("pread64", "read", "preadv", "readv") and on_fd:
            reads.append(name)
        elif name == "close" and on_fd:
            closes.append(name)
        elif names_it or on_fd:
            name_queries.append(name + "(" + args + ")")
    return opens, fd_stats, name_queries, reads, closes


class SystemCallsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="quarrow-calls-")
        self.traces = os.path.join(self.tmp, "traces")
        os.mkdir(self.traces)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def sample(self, kind, path, seed=1):
        if kind == "clean":
            subprocess.run([MAKE_SAMPLES, "clean", path, "65536", str(seed)], check=True)
        else:
            subprocess.run([MAKE_SAMPLES, "infected", path, path + ".cleaned"], check=True)
            os.unlink(path + ".cleaned")
        return path

    def test_a_clean_file_costs_one_open_one_stat_and_its_reads(self):
        tree = os.path.join(self.tmp, "tree")
        paths = []
        for i, folder in enumerate(["", "sub", "sub/deeper"]):
            os.makedirs(os.path.join(tree, folder), exist_ok=True)
            for name in ("a%d.exe" % i, "b%d.dll" % i):
                paths.append(self.sample("clean", os.path.join(tree, folder, name), seed=len(paths) + 1))
        for jobs in ("1", "2"):
            done, calls = strace_calls(["-n", "-q", "-j", jobs, tree], self.traces)
            self.assertEqual(done.returncode, 0, done.stderr)
            for path in paths:
                with self.subTest(jobs=jobs, path=path):
                    opens, fd_stats, name_queries, reads, closes = costs(calls, path)
                    self.assertEqual(len(opens), 1, opens)
                    self.assertFalse(opens[0][1].startswith("-"), opens)
                    self.assertEqual(len(fd_stats), 1, fd_stats)
                    self.assertEqual(name_queries, [])
                    self.assertGreaterEqual(len(reads), 1)
                    self.assertEqual(len(closes), 1)
                    self.assertIn("O_NOFOLLOW", opens[0][0])
                    self.assertIn("O_NOATIME", opens[0][0])  # the scanner runs as the files' owner
                    # Opened in its folder, never by the whole path again.
                    self.assertTrue(opens[0][0].startswith(tuple("0123456789")), opens)

    def test_an_infected_file_is_checked_by_its_name_before_it_is_rewritten(self):
        folder = os.path.join(self.tmp, "infected")
        os.mkdir(folder)
        path = self.sample("infected", os.path.join(folder, "app.exe"))
        with open(path, "rb") as f:
            before = f.read()
        done, calls = strace_calls(["-q", "-j", "1", folder], self.traces)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(b"app.exe: cleaned", done.stdout)
        with open(path, "rb") as f:
            self.assertNotEqual(f.read(), before)
        sequence = [name for name, args, _ in calls if names(args, path) or "<%s>" % path in args]
        # The name is asked right before the replacement, after the file was read, and the
        # replacement itself names it last.
        renames = [i for i, name in enumerate(sequence) if name.startswith("rename")]
        self.assertTrue(renames, sequence)
        checked = [i for i, name in enumerate(sequence[: renames[0]]) if name in ("newfstatat", "lstat", "statx")]
        reads = [i for i, name in enumerate(sequence) if name == "pread64"]
        self.assertTrue(checked and reads and checked[-1] > reads[-1], sequence)

    def require_root_and_moving_atime(self):
        if os.geteuid() != 0:
            self.skipTest("needs root: the scanner must run as the owner of one file and not of another")
        # The control: a plain read of a file whose access time is older than its change moves it,
        # even on a relatime mount; where it does not (noatime), nothing here could fail.
        control = self.sample("clean", os.path.join(self.tmp, "control.exe"), seed=9)
        self.make_atime_old(control)
        before = os.stat(control).st_atime_ns
        with open(control, "rb") as f:
            f.read()
        if os.stat(control).st_atime_ns == before:
            self.skipTest("this mount keeps access times still (noatime)")

    def make_atime_old(self, path):
        info = os.stat(path)
        os.utime(path, ns=(info.st_mtime_ns - 86400 * 10**9, info.st_mtime_ns))

    def test_a_scan_leaves_the_access_time_as_it_was(self):
        self.require_root_and_moving_atime()
        folder = os.path.join(self.tmp, "atime")
        os.mkdir(folder)
        clean = self.sample("clean", os.path.join(folder, "clean.exe"), seed=3)
        infected = self.sample("infected", os.path.join(folder, "infected.exe"))
        for path in (clean, infected):
            self.make_atime_old(path)
        before = {path: os.stat(path).st_atime_ns for path in (clean, infected)}
        done = subprocess.run([SCANNER, "-n", "-q", "-j", "1", folder], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=LIMIT)
        self.assertEqual(done.returncode, 1, done.stderr)  # both were read: one is found infected
        self.assertIn(b"infected.exe: infected", done.stdout)
        for path, atime in before.items():
            with self.subTest(path=path):
                self.assertEqual(os.stat(path).st_atime_ns, atime)

    def test_a_file_of_another_owner_is_read_without_the_access_time_flag(self):
        self.require_root_and_moving_atime()
        if shutil.which("setpriv") is None:
            self.skipTest("setpriv is missing")
        folder = os.path.join(self.tmp, "others")
        os.mkdir(folder)
        os.chmod(self.tmp, 0o755)
        os.chmod(folder, 0o755)
        scanner = shutil.copy(SCANNER, os.path.join(self.tmp, "quarrow-scan"))
        os.chmod(scanner, 0o755)
        path = self.sample("infected", os.path.join(folder, "root-owned.exe"))
        os.chmod(path, 0o644)
        self.make_atime_old(path)
        others = []
        for i in range(3):
            others.append(self.sample("clean", os.path.join(folder, "root-owned-clean%d.exe" % i), seed=20 + i))
            os.chmod(others[-1], 0o644)
        as_nobody = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]
        done = subprocess.run(as_nobody + [scanner, "-n", "-q", "-j", "1", folder], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=LIMIT)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(done.stdout.strip(), path.encode() + b": infected")
        self.assertEqual(done.stderr, b"")
        # Seen from outside: the flag is asked for, refused, and the file opened without it.
        done, calls = strace_calls(as_nobody[1:] + [scanner, "-n", "-q", "-j", "1", folder], self.traces,
                                   program=shutil.which("setpriv"))
        self.assertEqual(done.returncode, 1, done.stderr)
        # Refused once in the run, the flag is not asked for again: every later file costs one open.
        opens = sorted((costs(calls, p)[0] for p in [path] + others), key=len, reverse=True)
        self.assertEqual([len(o) for o in opens], [2, 1, 1, 1], opens)
        self.assertIn("O_NOATIME", opens[0][0][0])
        self.assertTrue(opens[0][0][1].startswith("-1 EPERM"), opens)
        for tries in opens:
            self.assertNotIn("O_NOATIME", tries[-1][0])
            self.assertFalse(tries[-1][1].startswith("-"), tries)


if __name__ == "__main__":
    SCANNER, MAKE_SAMPLES = sys.argv[1], sys.argv[2]
    sys.argv[1:] = sys.argv[3:]
    unittest.main(verbosity=2)
