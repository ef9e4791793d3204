#!/usr/bin/env python3
# quarrow-scan killed with SIGKILL at random moments while it cleans a tree of infected programs,
# with one job and with the default jobs; then one more scan. Afterwards no file of the tree may
# lie under a temporary name, and every program holds exactly its cleaned form.
#
#   kill_test.py QUARROW_SCAN MAKE_SAMPLES [--rounds N] [--programs N] [--size BYTES] [--measure]
#                [--wine win64|win32]
#
# With --wine, QUARROW_SCAN is a Windows program run under Wine in a fresh prefix, the tree on
# its drive C:.
#
# --measure prints, per kind of run, how many kills left a temporary file (before the next scan
# looks), and what they held; it asserts nothing about those counts.
import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TEMPORARY = re.compile(r"^\.q[rb]-[0-9a-f]{8}\.(tmp|old)$")
LIMIT = 120  # seconds any one run may take


def make_programs(folder, count, size, make_samples):
    """count infected programs (each its own bytes) and what each holds once cleaned."""
    programs = {}
    for i in range(count):
        name = "p%02d.exe" % i
        infected = os.path.join(folder, name)
        cleaned = infected + ".cleaned"
        subprocess.run([make_samples, "infected", infected, cleaned, str(1 + i % 4), str(size + 4096 * i)], check=True)
        with open(infected, "rb") as f:
            original = f.read()
        with open(cleaned, "rb") as f:
            programs[name] = (original, f.read())
        os.unlink(infected)
        os.unlink(cleaned)
    return programs


def lay_tree(tree, programs):
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(os.path.join(tree, "sub"))
    for i, (name, (original, _)) in enumerate(sorted(programs.items())):
        with open(os.path.join(tree, "sub" if i % 2 else "", name), "wb") as f:
            f.write(original)


def leftovers(tree):
    found = []
    for folder, _, files in os.walk(tree):
        found += [os.path.join(folder, n) for n in files if TEMPORARY.match(n)]
    return found


def what_it_holds(path, programs):
    with open(path, "rb") as f:
        data = f.read()
    for original, cleaned in programs.values():
        if data == original:
            return "infected original"
        if data == cleaned:
            return "cleaned copy"
    return "other (%d bytes)" % len(data)


# How the scanner is started, and how it names the tree: natively as it is, under Wine as C:\tree.
COMMAND = []
TREE_NAME = {}


def command(scanner, args, tree):
    return COMMAND + [scanner, "-q"] + args + [TREE_NAME.get(tree, tree)]


def scan(scanner, args, tree):
    return subprocess.run(command(scanner, args, tree), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=LIMIT)


def timed_run(scanner, args, tree, programs):
    lay_tree(tree, programs)
    started = time.monotonic()
    scan(scanner, args, tree)
    return time.monotonic() - started


def kill_rounds(scanner, args, tree, programs, rounds, rng, measure):
    """Kills a scan of a fresh tree at a random moment, rounds times; per round, the temporary
    files the kill left before anything looked at them. Measuring, a tree the next scan leaves
    wrong is counted instead of failing the test."""
    duration = timed_run(scanner, args, tree, programs)
    per_round = []
    wrong = 0
    for _ in range(rounds):
        lay_tree(tree, programs)
        process = subprocess.Popen(command(scanner, args, tree), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, duration))
        process.send_signal(signal.SIGKILL)
        process.wait(timeout=LIMIT)
        if COMMAND:
            # Wine's server closes what the killed process held (its files marked for deletion
            # vanish then); one more program through it comes after that.
            subprocess.run(["wine", "cmd", "/c", "exit"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=LIMIT)
        per_round.append([(p, what_it_holds(p, programs)) for p in leftovers(tree)])
        # Every later scan takes them up: nothing infected and nothing left under any name.
        after = scan(scanner, args, tree)
        try:
            check_tree(tree, programs, after)
        except AssertionError as error:
            if not measure:
                raise
            print("  wrong: %s" % str(error).split("\n")[0])
            wrong += 1
    return duration, per_round, wrong


def check_tree(tree, programs, after):
    assert after.returncode in (0, 1), after.stderr.decode(errors="replace")
    names = {}
    for folder, _, files in os.walk(tree):
        for n in files:
            names[n] = os.path.join(folder, n)
    assert sorted(names) == sorted(programs), "left in the tree: %s, missing: %s\n%s" % (
        sorted(set(names) - set(programs)), sorted(set(programs) - set(names)), after.stderr.decode(errors="replace"))
    for name, (_, cleaned) in programs.items():
        with open(names[name], "rb") as f:
            assert f.read() == cleaned, name + " is not exactly its cleaned form"


def wine_prefix(work, arch):
    """A fresh prefix from the template, without Z:; the tree's folder on its C:."""
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine")
    prefix = os.path.join(work, "prefix")
    template = subprocess.run([os.path.join(here, "make-template"), arch], check=True, stdout=subprocess.PIPE,
                              text=True).stdout.strip()
    subprocess.run(["bash", "-c", 'source "$1/env.sh" && quarrow_prefix_from_template "$2" "$3"', "-", here, template, prefix],
                   check=True)
    os.unlink(os.path.join(prefix, "dosdevices", "z:"))
    os.environ.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", LANG="C.UTF-8",
                      LC_ALL="C.UTF-8")
    subprocess.run(["wineserver", "-p60"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wine", "cmd", "/c", "exit"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    COMMAND.append("wine")
    tree = os.path.join(prefix, "drive_c", "tree")
    TREE_NAME[tree] = "C:\\tree"
    return tree


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scanner")
    parser.add_argument("make_samples")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--programs", type=int, default=24)
    parser.add_argument("--size", type=int, default=1 << 20)
    parser.add_argument("--measure", action="store_true")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--wine", choices=["win64", "win32"], default=None)
    options = parser.parse_args()
    options.scanner = os.path.abspath(options.scanner)
    seed = options.seed if options.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    work = tempfile.mkdtemp(prefix="quarrow-kill-")
    try:
        programs = make_programs(work, options.programs, options.size, options.make_samples)
        tree = os.path.join(work, "tree")
        if options.wine:
            tree = wine_prefix(work, options.wine)
            # Without Z: the program too must lie on C:.
            shutil.copy(options.scanner, os.path.join(os.path.dirname(tree), "scanner.exe"))
            options.scanner = "C:\\scanner.exe"
        total_left = 0
        for label, args in (("-j 1", ["-j", "1"]), ("default jobs", [])):
            duration, per_round, wrong = kill_rounds(options.scanner, args, tree, programs, options.rounds, rng,
                                                     options.measure)
            left = sum(len(r) for r in per_round)
            total_left += left
            kills_leaving = sum(1 for r in per_round if r)
            print("%s: %d kills within a %.2f s scan of %d programs: %d left temporary files (%d files)" % (
                label, len(per_round), duration, len(programs), kills_leaving, left))
            if options.measure:
                kinds = {}
                for r in per_round:
                    for _, kind in r:
                        kinds[kind] = kinds.get(kind, 0) + 1
                for kind, n in sorted(kinds.items()):
                    print("  %s: %d" % (kind, n))
                print("  trees still wrong after the next scan: %d" % wrong)
        if not options.measure:
            print("seed %d; after every kill the next scan left nothing under a temporary name, and every program "
                  "exactly its cleaned form" % seed)
            print("PASS")
        return 0
    except AssertionError as error:
        print("FAIL (seed %d): %s" % (seed, error))
        return 1
    finally:
        if COMMAND:
            subprocess.run(["wineserver", "-k"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
