#!/usr/bin/env python3
# quarrow-scan -j2 over a tree whose two folders of infected programs swap places in a tight loop
# (renameat2 with RENAME_EXCHANGE, as build tools rename output folders), and over a tree where a
# link to a folder outside swaps places with one of its folders. Afterwards every program holds its
# own bytes, as it was or cleaned, never another's; nothing outside the tree changed; every file
# that was changed is named in the report, and only by a path inside the tree; no temporary copy
# is left.
#
#   folder_swap_test.py QUARROW_SCAN MAKE_SAMPLES [--rounds N] [--programs N] [--wine win64|win32]
#
# With --wine, QUARROW_SCAN is a Windows program run under Wine in a fresh prefix, the trees on its
# drive C: (tests/tools/kill_test.py makes the prefix the same way).
import argparse
import ctypes
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

TEMPORARY = re.compile(r"^\.q[rb]-[0-9a-f]{8}\.(tmp|old)$")
LIMIT = 120  # seconds any one run may take
AT_FDCWD = -100
RENAME_EXCHANGE = 2

libc = ctypes.CDLL(None, use_errno=True)
libc.renameat2.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint]


def exchange(a, b):
    if libc.renameat2(AT_FDCWD, a.encode(), AT_FDCWD, b.encode(), RENAME_EXCHANGE) != 0:
        raise OSError(ctypes.get_errno(), "renameat2", a)


class Swapper:
    """Swaps two names in a loop on a thread of its own until stopped (ctypes lets go of the
    interpreter's lock for each call, so the loop runs while the scanner does)."""

    def __init__(self, a, b, pause):
        self.a, self.b, self.pause, self.swaps = a, b, pause, 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run)

    def run(self):
        while not self.stopping.is_set():
            exchange(self.a, self.b)
            self.swaps += 1
            if self.pause:
                time.sleep(self.pause)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.stopping.set()
        self.thread.join()


def make_programs(count, make_samples, scratch):
    """count infected programs, each of its own size and so its own bytes, and each one cleaned."""
    programs = []
    for i in range(count):
        infected, cleaned = os.path.join(scratch, "i.exe"), os.path.join(scratch, "c.exe")
        subprocess.run([make_samples, "infected", infected, cleaned, "1", str(8192 + 8 * i)], check=True)
        with open(infected, "rb") as f, open(cleaned, "rb") as g:
            programs.append((f.read(), g.read()))
    return programs


def lay(folder, programs, parts=1):
    """The programs in folder, or spread over parts subfolders s0, s1, ... of it."""
    for i, (original, _) in enumerate(programs):
        where = folder if parts == 1 else os.path.join(folder, "s%d" % (i % parts))
        os.makedirs(where, exist_ok=True)
        with open(os.path.join(where, "p%03d.exe" % i), "wb") as f:
            f.write(original)


def files_under(top):
    found = {}
    for folder, _, names in os.walk(top):
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                found[os.path.join(folder, name)] = f.read()
    return found


# Under Wine: the program is started through wine, and C:\ stands for DRIVE_C.
WINE = {"drive_c": None}


def windows_name(path):
    return "C:" + path[len(WINE["drive_c"]):].replace("/", "\\")


def native_name(path):
    return WINE["drive_c"] + path[2:].replace("\\", "/") if WINE["drive_c"] else path


def scan(scanner, tree):
    command = [scanner, "--json", "-q", "-j", "2", tree]
    if WINE["drive_c"]:
        command = ["wine", scanner, "--json", "-q", "-j", "2", windows_name(tree)]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=LIMIT)
    lines = [json.loads(line) for line in done.stdout.decode().splitlines() if line.strip()]
    cleaned = [native_name(line["path"]) for line in lines if line.get("result") == "cleaned"]
    notes = [json.loads(line) for line in done.stderr.decode().splitlines() if line.startswith("{")]
    moved = sum(1 for line in notes if line.get("reason") == "moved while it was checked")
    return done, cleaned, moved


def second_scan_under_wine(scanner, tree):
    """Under Wine a file marked to vanish when its handle closes is removed by the name it was
    made under, which a moved folder no longer has, and a replacement's aside name likewise: such
    copies stay, as after a kill, and the next scan must remove them (each is the cleaned form or
    the original of the file beside it)."""
    if not WINE["drive_c"]:
        return []
    return scan(scanner, tree)[1]


def check_tree(problems, tree, groups, cleaned_lines):
    """groups: folder name -> its programs. Every file must be a program of one group under its
    own name, as it was or cleaned, and each program must be there exactly once."""
    owner = {}
    for group, programs in groups.items():
        for i, (original, cleaned) in enumerate(programs):
            owner[original] = (group, i, False)
            owner[cleaned] = (group, i, True)
    seen = {}
    cleaned_names = []
    for path, data in sorted(files_under(tree).items()):
        name = os.path.basename(path)
        if TEMPORARY.match(name):
            problems.append("temporary copy left: %s" % path)
            continue
        who = owner.get(data)
        if who is None:
            problems.append("%s holds bytes of no program, as it was or cleaned" % path)
            continue
        group, i, was_cleaned = who
        if name != "p%03d.exe" % i:
            problems.append("%s holds the bytes of %s/p%03d.exe" % (path, group, i))
        seen[(group, i)] = seen.get((group, i), 0) + 1
        if was_cleaned:
            cleaned_names.append(name)
    for group, programs in groups.items():
        for i in range(len(programs)):
            if seen.get((group, i), 0) != 1:
                problems.append("%s/p%03d.exe found %d times" % (group, i, seen.get((group, i), 0)))
    # The report names each file by where it was read: inside the tree, under the file's own name.
    outside = [p for p in cleaned_lines if not p.startswith(tree + os.sep)]
    if outside:
        problems.append("cleaned, named outside the tree: %s" % outside[:5])
    reported = sorted(os.path.basename(p) for p in cleaned_lines)
    if reported != sorted(cleaned_names):
        problems.append("%d files changed, %d named cleaned; changed but not named: %s" %
                        (len(cleaned_names), len(reported), sorted(set(cleaned_names) - set(reported))[:5]))


def scan_while_swapping(scanner, tree, first, second, pause):
    """One scan of the tree while its folders first and second swap names; the problems its exit
    code shows, the swaps made, and what it cleaned (a second scan's too under Wine)."""
    with Swapper(os.path.join(tree, first), os.path.join(tree, second), pause) as swapper:
        done, cleaned, moved = scan(scanner, tree)
    problems = []
    # Exit 0 only where nothing was found: a listing may meet both names as links mid-swap.
    if done.returncode not in (1, 2) and not (done.returncode == 0 and not cleaned):
        problems.append("exit code %d: %s" % (done.returncode, done.stderr.decode()[-500:]))
    cleaned += second_scan_under_wine(scanner, tree)
    return problems, swapper.swaps, cleaned, moved


def folder_swap_round(scanner, top, programs_a, programs_b, pause):
    tree = os.path.join(top, "tree")
    lay(os.path.join(tree, "a"), programs_a)
    lay(os.path.join(tree, "b"), programs_b)
    problems, swaps, cleaned, moved = scan_while_swapping(scanner, tree, "a", "b", pause)
    check_tree(problems, tree, {"a": programs_a, "b": programs_b}, cleaned)
    return problems, swaps, len(cleaned), moved


def link_swap_round(scanner, top, programs_a, programs_out, pause):
    # The programs lie one folder down on both sides, in folders of the same names: a walk that
    # opens tree/a/s3 by its path after tree/a became the link would be led outside.
    tree = os.path.join(top, "tree")
    outside = os.path.join(top, "outside")
    lay(os.path.join(tree, "a"), programs_a, parts=10)
    lay(outside, programs_out, parts=10)
    before = files_under(outside)
    os.symlink(outside, os.path.join(tree, "l"))
    problems, swaps, cleaned, moved = scan_while_swapping(scanner, tree, "a", "l", pause)
    after = files_under(outside)
    changed = sorted(p for p in before if after.get(p) != before[p])
    if changed or set(after) != set(before):
        problems.append("%d files outside the tree changed, e.g. %s; now there: %d" %
                        (len(changed), changed[:3], len(after)))
    # The link is either name; the folder is the other one.
    real = os.path.join(tree, "a") if not os.path.islink(os.path.join(tree, "a")) else os.path.join(tree, "l")
    os.rename(real, os.path.join(top, "back"))
    shutil.rmtree(tree)
    os.rename(os.path.join(top, "back"), tree)
    check_tree(problems, tree, {"a": programs_a}, [p.replace(os.sep + "l" + os.sep, os.sep + "a" + os.sep, 1)
                                                   for p in cleaned])
    return problems, swaps, len(cleaned), moved


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scanner")
    parser.add_argument("make_samples")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--programs", type=int, default=100)
    parser.add_argument("--wine", choices=["win64", "win32"], default=None)
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="quarrow-swap-")
    failed = False
    try:
        programs = make_programs(2 * args.programs, args.make_samples, scratch)
        if args.wine:
            sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
            import kill_test
            tree = kill_test.wine_prefix(scratch, args.wine)
            WINE["drive_c"] = os.path.dirname(tree)
            shutil.copy(args.scanner, os.path.join(WINE["drive_c"], "scanner.exe"))
            args.scanner = "C:\\scanner.exe"
            scratch_rounds = os.path.join(WINE["drive_c"], "rounds")
        else:
            scratch_rounds = scratch
        first, second = programs[: args.programs], programs[args.programs:]
        for kind, round_of in (("folders", folder_swap_round), ("link", link_swap_round)):
            for r in range(args.rounds):
                top = os.path.join(scratch_rounds, "%s%d" % (kind, r))
                os.makedirs(top)
                # As tight as the loop goes first; then with pauses, so that checks also end
                # between swaps and the swaps meet the commits at other moments.
                pause = [0, 0.002, 0.05][r % 3]
                problems, swaps, named, moved = round_of(args.scanner, top, first, second, pause)
                print("%s round %d (pause %g s): %d swaps, %d named cleaned, %d moved, %d problems" %
                      (kind, r, pause, swaps, named, moved, len(problems)))
                for problem in problems[:10]:
                    print("  " + problem)
                failed = failed or bool(problems)
                shutil.rmtree(top)
    finally:
        if args.wine:
            subprocess.run(["wineserver", "-k"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(scratch, ignore_errors=True)
    print("FAIL" if failed else "PASS")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
