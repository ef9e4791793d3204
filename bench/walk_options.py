#!/usr/bin/python3
"""The walk-bound tree (200,000 small files in 20,000 folders, bench/peers.py's small-files)
scanned by quarrow-scan -n with and without the administrators' options, against find over the
same tree: each figure the median of warm runs, taken in rounds of one run of each, and its ratio
to find.

usage: bench/walk_options.py BUILD TREES [RUNS]   (BUILD: a linux build folder)
"""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peers import make_small_tree  # noqa: E402


def timed(command, shell=False):
    start = time.perf_counter()
    subprocess.run(command, shell=shell, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


def main():
    build, trees = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    scan = os.path.join(build, "tools/quarrow-scan/quarrow-scan")
    tree = os.path.join(trees, "small")
    make_small_tree(tree)
    cases = [
        ("find -type f", ["find", tree, "-type", "f"], False),
        ("quarrow-scan -n", [scan, "-n", tree], False),
        ("quarrow-scan -n -x", [scan, "-n", "-x", tree], False),
        # Two bytes of every other file: the cost of --all-files on a tree of small files.
        ("quarrow-scan -n --all-files", [scan, "-n", "--all-files", tree], False),
        ("quarrow-scan -n --exclude-dir x3 (none match)",
         [scan, "-n", "--exclude-dir", ".snapshot", "--exclude-dir", "backup-*", "--exclude-dir", "[0-9]*", tree], False),
        ("quarrow-scan -n -x --exclude-dir e1??", [scan, "-n", "-x", "--exclude-dir", "e1??", tree], False),
        # A file named is examined whatever its ending: find picks the programs, as a script would.
        ("find (.exe, .dll) -print0 | quarrow-scan -n -0 --files-from -",
         "find '%s' -type f \\( -iname '*.exe' -o -iname '*.dll' \\) -print0 | '%s' -n -0 --files-from -" % (tree, scan), True),
    ]
    for _, command, shell in cases:  # warm the cache
        timed(command, shell)
    # Round by round, every command once each: a machine busy with other work weighs on all alike.
    times = {name: [] for name, _, _ in cases}
    for _ in range(runs):
        for name, command, shell in cases:
            times[name].append(timed(command, shell))
    medians = {name: statistics.median(values) for name, values in times.items()}
    floor = medians["find -type f"]
    print("| command | seconds (median of %d rounds, warm) | × find |" % runs)
    print("|---|---|---|")
    for name, _, _ in cases:
        print("| %s | %.3f | %.2f |" % (name, medians[name], medians[name] / floor))
    print("%d processors, load average %.2f" % (os.cpu_count(), os.getloadavg()[0]))


if __name__ == "__main__":
    main()
