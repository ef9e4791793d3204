#!/usr/bin/env python3
# The options that administrators drive quarrow-scan with, run as a script runs them: a list of
# names from find through a pipe (one a line and NUL-separated), read while find still writes,
# and -x over a tree with another file system mounted inside it (a tmpfs in a mount namespace of
# its own; said and passed over where the system allows no such mount).
#
#   admin_options_test.py QUARROW_SCAN MAKE_SAMPLES
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCANNER = ""
MAKE_SAMPLES = ""
LIMIT = 120


def infected_bytes(folder):
    path = os.path.join(folder, "sample.exe")
    subprocess.run([MAKE_SAMPLES, "infected", path, path + ".cleaned"], check=True)
    with open(path, "rb") as f:
        data = f.read()
    os.unlink(path)
    os.unlink(path + ".cleaned")
    return data


def put(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def found(stdout):
    return sorted(line.rsplit(b": ", 1)[0] for line in stdout.split(b"\n") if line.endswith(b": infected"))


class AdminOptionsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="quarrow-scan-admin-")
        self.infected = infected_bytes(self.tmp)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_names_from_find_through_a_pipe(self):
        tree = os.path.join(self.tmp, "tree")
        names = [b"a.exe", b"sub/b.dll", b"with space.exe", b"\xe5\x90\x8d.exe", b"not utf-8 \xff.exe"]
        for name in names:
            put(os.path.join(tree.encode(), name), self.infected)
        put(os.path.join(tree, "notes.txt"), b"no program")
        # Text lines write a byte that is not UTF-8 as \xHH.
        expected = sorted(os.path.join(tree.encode(), n).replace(b"\xff", b"\\xFF") for n in names)
        for args, separator in ((["-print"], []), (["-print0"], ["-0"])):
            find = subprocess.Popen(["find", tree, "-type", "f", "-name", "*.[ed][xl][el]"] + args, stdout=subprocess.PIPE)
            scan = subprocess.run([SCANNER, "-n", "--files-from", "-"] + separator, stdin=find.stdout,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=LIMIT)
            find.stdout.close()
            self.assertEqual(find.wait(), 0)
            self.assertEqual(scan.returncode, 1, scan.stderr)
            self.assertEqual(found(scan.stdout), expected, (args, scan.stderr))
            self.assertIn(b"files seen: 5\n", scan.stderr)

    def test_a_list_is_scanned_while_it_is_written(self):
        # The first name is scanned before the list ends: its line comes while the writer waits.
        put(os.path.join(self.tmp, "first.exe"), self.infected)
        scan = subprocess.Popen([SCANNER, "-n", "-j", "1", "--files-from", "-"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            scan.stdin.write(os.path.join(self.tmp, "first.exe").encode() + b"\n")
            scan.stdin.flush()
            line = scan.stdout.readline()
            self.assertTrue(line.endswith(b"first.exe: infected\n"), line)
        finally:
            scan.stdin.close()
            scan.wait(timeout=LIMIT)
        self.assertEqual(scan.returncode, 1)

    def test_one_file_system_stays_out_of_a_mount(self):
        tree = os.path.join(self.tmp, "tree")
        put(os.path.join(tree, "outer", "v.exe"), self.infected)
        os.makedirs(os.path.join(tree, "mnt"))
        sample = os.path.join(self.tmp, "sample.bin")
        put(sample, self.infected)
        out = self.tmp
        # In a mount namespace of its own: the tmpfs goes with the process, nothing is left mounted.
        script = ('mount -t tmpfs quarrow-test "$1/mnt" || exit 77; mkdir "$1/mnt/d" && cp "$2" "$1/mnt/d/v.exe" || exit 1; '
                  '"$3" -n "$1" >"$4/all"; "$3" -n -x "$1" >"$4/x"; "$3" -n --one-file-system "$1/mnt" >"$4/top"; exit 0')
        command = ["unshare", "--mount", "--propagation", "private"]
        if os.geteuid() != 0:
            command[1:1] = ["--user", "--map-root-user"]
        run = subprocess.run(command + ["sh", "-c", script, "sh", tree, sample, SCANNER, out], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=LIMIT)
        if run.returncode != 0:
            print("skipped: this system allows no mount in a namespace of its own:", run.stderr.decode(errors="replace"))
            return

        def listed(name):
            with open(os.path.join(out, name), "rb") as f:
                return found(f.read())

        outer = os.path.join(tree, "outer", "v.exe").encode()
        inner = os.path.join(tree, "mnt", "d", "v.exe").encode()
        self.assertEqual(listed("all"), sorted([outer, inner]))
        self.assertEqual(listed("x"), [outer])  # the mount is not entered
        self.assertEqual(listed("top"), [inner])  # a mount named is walked

if __name__ == "__main__":
    SCANNER, MAKE_SAMPLES = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
