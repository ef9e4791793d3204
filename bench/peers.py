#!/usr/bin/env python3
"""The peer benchmark's body (bench/run builds and installs first): makes the trees, runs every
tool on each, checks that the peers that answer the same question list the same infected files,
and writes the table as markdown, as a PNG chart and into the README."""
import argparse, os, random, re, shutil, statistics, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINE_MODULES = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
MIN_SIZE, MAX_SIZE = 1024, 33554432


def markers():
    # Kept XOR-encoded in the source, so that no file of ours holds them in plain text. Read out of
    # the source's table; anything but four non-empty texts means the table changed shape, and the
    # benchmark stops rather than plant wrong markers.
    path = os.path.join(ROOT, "detect/markers.cpp")
    text = open(path).read()
    key = re.search(r"kMarkerKey = (0x[0-9A-Fa-f]+);", text)
    block = re.search(r"kEncodedMarkers\[[^{]*\{(.*?)\n\};", text, re.S)
    rows = re.findall(r"\{([^}]*)\}", block.group(1)) if block else []
    found = [bytes(int(b, 16) ^ int(key.group(1), 16) for b in re.findall(r"0x[0-9A-Fa-f]+", row))
             for row in rows] if key else []
    if len(found) != 4 or not all(found):
        sys.exit("peers.py: expected the key and four encoded markers in %s, found %d markers" % (path, len(found)))
    return found


ENDINGS = (".exe", ".dll", ".ocx", ".cpl", ".scr", ".bpl")  # the scanner's, scan/file_kinds.cpp


def candidates(tree):
    """Bytes of the files the walk examines (dot names too, as the scanner walks them; the
    scanner's endings in any case)."""
    total = 0
    for folder, dirs, files in os.walk(tree):
        for f in files:
            if os.path.splitext(f)[1].lower() not in ENDINGS:
                continue
            p = os.path.join(folder, f)
            if os.path.isfile(p) and not os.path.islink(p):
                total += os.path.getsize(p)
    return total


def make_small_tree(path):
    """200,000 small files in 20,000 folders, a quarter of them .exe or .dll."""
    if os.path.exists(os.path.join(path, ".complete")):
        return
    shutil.rmtree(path, ignore_errors=True)
    rng = random.Random(7)
    for a in range(100):
        for b in range(200):
            folder = os.path.join(path, "d%d" % a, "e%d" % b)
            os.makedirs(folder)
            for i in range(10):
                kind = (a * 2000 + b * 10 + i) % 4
                if kind == 0:
                    name, data = "f%d.%s" % (i, "exe" if i % 2 else "dll"), b"MZ" + rng.randbytes(1534)
                else:
                    name, data = "f%d.txt" % i, rng.randbytes(300)
                with open(os.path.join(folder, name), "wb") as out:
                    out.write(data)
    open(os.path.join(path, ".complete"), "w").close()


def make_mixed_tree(path, make_samples):
    """Real modules with generated infected and clean programs among them; returns the infected."""
    shutil.rmtree(path, ignore_errors=True)
    expected = path + ".cleaned"
    shutil.rmtree(expected, ignore_errors=True)
    os.makedirs(expected)
    rng = random.Random(11)
    real = sorted(f for f in os.listdir(WINE_MODULES) if f.lower()[-4:] in (".exe", ".dll"))
    infected = []
    for n, name in enumerate(rng.sample(real, 160)):
        folder = os.path.join(path, "m%d" % (n % 8), "sub%d" % (n % 3))
        os.makedirs(folder, exist_ok=True)
        shutil.copy(os.path.join(WINE_MODULES, name), folder)
        if n % 5 == 0:
            for kind, size in (("infected", 4096 + 4096 * (n % 7)), ("clean", 8192)):
                target = os.path.join(folder, "%s%d.%s" % (kind, n, "EXE" if n % 2 else "dll"))
                args = [make_samples, "infected", target, os.path.join(expected, "%d" % n), "1", str(size)] \
                    if kind == "infected" else [make_samples, "clean", target, str(size)]
                subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
                if kind == "infected":
                    infected.append(target)
    return set(infected)


def write_rules(folder, texts):
    yara = os.path.join(folder, "kessra.yar")
    with open(yara, "w") as out:
        out.write("rule kessra {\n  strings:\n")
        for i, t in enumerate(texts):
            out.write('    $m%d = "%s" nocase\n' % (i, t.decode().replace("\\", "\\\\")))
        out.write("  condition:\n    uint16(0) == 0x5A4D and filesize >= %d and filesize <= %d and all of them\n}\n"
                  % (MIN_SIZE, MAX_SIZE))
    # A logical signature: "MZ" at 0, the size bounds, the four markers without regard to case.
    clam = os.path.join(folder, "kessra.ldb")
    subs = ["0:4d5a"] + [t.hex() + "::i" for t in texts]
    with open(clam, "w") as out:
        out.write("Kessra;Engine:81-255,Target:0,FileSize:%d-%d;%s;%s\n"
                  % (MIN_SIZE, MAX_SIZE, "&".join(str(i) for i in range(len(subs))), ";".join(subs)))
    return yara, clam


def drop_caches():
    """Empties the page cache so that the next run reads from the disk; False where not allowed."""
    try:
        subprocess.run(["sync"], check=True)
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


def run_side_by_side(cmds):
    """Starts every command at once and gives the seconds until the last one ended."""
    start = time.perf_counter()
    procs = [subprocess.Popen(c, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for c in cmds]
    for p in procs:
        p.wait()
    return time.perf_counter() - start


def timed(cmds, runs, cold):
    """Median seconds of runs runs of the commands side by side, warm (after one run that fills
    the cache) or cold (the cache dropped before each run)."""
    if not cold:
        run_side_by_side(cmds)
    times = []
    for _ in range(runs):
        if cold:
            drop_caches()
        times.append(run_side_by_side(cmds))
    return statistics.median(times)


def output(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode(errors="replace")


def load():
    return "%.2f" % os.getloadavg()[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--trees", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cold-runs", type=int, default=3)
    parser.add_argument("--quick", action="store_true", help="one run each, clamscan left out of the big trees")
    parser.add_argument("--no-write", action="store_true", help="print only; leave results.md, the chart and README.md")
    args = parser.parse_args()
    runs = 1 if args.quick else args.runs
    cold_runs = 1 if args.quick else args.cold_runs
    build = os.path.abspath(args.build)
    scan = os.path.join(build, "tools/quarrow-scan/quarrow-scan")
    floor = os.path.join(build, "bench/read_floor")
    make_samples = os.path.join(build, "tools/make-samples/make-samples")
    jobs = os.cpu_count() or 1
    texts = markers()
    can_drop = drop_caches()
    if not can_drop:
        print("bench: the page cache cannot be dropped here (needs root): cold runs left out", file=sys.stderr)

    os.makedirs(args.trees, exist_ok=True)
    small = os.path.join(args.trees, "small")
    mixed = os.path.join(args.trees, "mixed")
    huge = os.path.join(args.trees, "huge")
    print("bench: preparing the trees in %s" % args.trees, file=sys.stderr)
    make_small_tree(small)
    infected = make_mixed_tree(mixed, make_samples)
    shutil.rmtree(huge, ignore_errors=True)
    os.makedirs(huge)
    subprocess.run([make_samples, "clean", os.path.join(huge, "huge.exe"), str(MAX_SIZE)], check=True,
                   stdout=subprocess.DEVNULL)
    rules = tempfile.mkdtemp(prefix="quarrow-rules.")
    yara_rule, clam_db = write_rules(rules, texts)
    grep_args = sum((["-e", t.decode()] for t in texts), [])

    # Same answer: quarrow-scan, yara and clamscan must list exactly the infected files made.
    found = {"quarrow-scan": set(l.rsplit(": ", 1)[0] for l in output([scan, "-n", "-q", mixed]).splitlines())}
    found["yara"] = set(l.split(" ", 1)[1] for l in output(["yara", "-r", yara_rule, mixed]).splitlines() if " " in l)
    found["clamscan"] = set(l.rsplit(": ", 1)[0] for l in output(
        ["clamscan", "--no-summary", "--infected", "--heuristic-alerts=no", "-r", "-d", clam_db, mixed]).splitlines()
        if l.endswith(" FOUND"))
    agreement = []
    for tool, paths in found.items():
        same = paths == infected
        agreement.append("%s lists %d of the %d infected files%s" % (
            tool, len(paths & infected), len(infected),
            "" if same else " and %d others: DIFFERENT" % len(paths - infected)))
        if not same:
            print("bench: %s disagrees: missing %s, extra %s" % (tool, sorted(infected - paths)[:5],
                                                                sorted(paths - infected)[:5]), file=sys.stderr)

    job_counts = sorted({1, 2, jobs})
    trees = [("wine-modules", WINE_MODULES), ("small-files", small), ("mixed", mixed), ("huge-file", huge)]
    rows = []  # (tool, tree, cache, seconds, MB/s, x floor, x floors side by side, x quarrow-scan -j 1)
    loads = []
    for tree_name, tree in trees:
        size = candidates(tree)
        tools = [("quarrow-scan -n -j %d" % j, [[scan, "-n", "-q", "-j", str(j), tree]], True) for j in job_counts]
        # Every file's first two bytes besides: on the walk-bound tree this is what --all-files costs.
        tools.append(("quarrow-scan -n --all-files -j %d" % jobs, [[scan, "-n", "-q", "--all-files", "-j", str(jobs), tree]], True))
        tools += [
            ("yara -p 1 -r", [["yara", "-p", "1", "-r", yara_rule, tree]], False),
            ("yara -p %d -r" % jobs, [["yara", "-p", str(jobs), "-r", yara_rule, tree]], False),
            ("clamscan", [["clamscan", "--no-summary", "--infected", "--heuristic-alerts=no", "-r", "-d", clam_db, tree]], False),
            ("grep -r -a -i -F -l", [["grep", "-r", "-a", "-i", "-F", "-l"] + grep_args + [tree]], False),
            ("rg -j1", [["rg", "-j1", "-a", "-i", "-F", "-l", "--no-ignore"] + grep_args + [tree]], False),
            ("read floor", [[floor, tree]], True),
        ]
        tools += [("%d read floors side by side" % j, [[floor, "--share", "%d/%d" % (k, j), tree] for k in range(j)], True)
                  for j in job_counts if j > 1]
        tools.append(("find", [["find", tree, "-type", "f"]], True))
        before = load()
        for cache in ("warm", "cold"):
            if cache == "cold" and not can_drop:
                continue
            measured = {}
            for tool, cmds, also_cold in tools:
                if cache == "cold" and not also_cold:
                    continue
                if tool == "clamscan" and tree_name != "mixed" and args.quick:
                    continue
                print("bench: %s on %s, %s" % (tool, tree_name, cache), file=sys.stderr)
                n = cold_runs if cache == "cold" else (1 if tool == "clamscan" and tree_name != "mixed" else runs)
                measured[tool] = timed(cmds, n, cache == "cold")
            base = measured["quarrow-scan -n -j 1"]
            for tool, seconds in measured.items():
                side = None
                m = re.match(r"quarrow-scan -n -j (\d+)$", tool)
                if m and int(m.group(1)) > 1:
                    side = seconds / measured["%s read floors side by side" % m.group(1)]
                rows.append((tool, tree_name, cache, seconds, size / 1e6 / seconds, seconds / measured["read floor"],
                             side, seconds / base))
        loads.append("%s %s to %s" % (tree_name, before, load()))

    header = ("| tool | tree | cache | seconds | MB/s | × read floor | × floors side by side | × quarrow-scan -j 1 |\n"
              "|---|---|---|---:|---:|---:|---:|---:|\n")
    body = "".join("| %s | %s | %s | %.3f | %.0f | %.2f | %s | %.2f |\n"
                   % (r[0], r[1], r[2], r[3], r[4], r[5], "" if r[6] is None else "%.2f" % r[6], r[7]) for r in rows)
    machine = "%d processors, %s" % (jobs, time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()))
    note = ("Median of %d warm runs and %d cold ones (page cache dropped before each; clamscan on the big trees: one "
            "warm run; the peers warm only). Every ratio is to a figure of the same run, tree and "
            "cache. MB/s counts the bytes of the files of the scanner's endings for every tool. %s. Load average "
            "(1 minute) before and after each tree: %s. Same infected set on the mixed tree: %s.\n"
            % (runs, cold_runs, machine, "; ".join(loads), "; ".join(agreement)))
    seconds = {(r[0], r[1], r[2]): r[3] for r in rows}
    for cache in ("warm", "cold"):
        every = seconds.get(("quarrow-scan -n --all-files -j %d" % jobs, "small-files", cache))
        default = seconds.get(("quarrow-scan -n -j %d" % jobs, "small-files", cache))
        if every and default:
            note += "--all-files on the walk-bound tree (small-files, %s): %.2f× the default.\n" % (cache, every / default)
    if not can_drop:
        note += "Cold runs left out: the page cache could not be dropped (needs root).\n"
    table = header + body + "\n" + note
    print("\n" + table)
    if args.no_write:
        return
    with open(os.path.join(ROOT, "bench/results.md"), "w") as out:
        out.write("# Peer benchmark\n\nMade by `bench/run`.\n\n" + table)
    chart([r for r in rows if r[2] == "warm"], os.path.join(ROOT, "bench/results.png"))
    readme = os.path.join(ROOT, "README.md")
    text = open(readme).read()
    block = "<!-- bench -->\n" + table + "\n![peer benchmark](bench/results.png)\n<!-- /bench -->"
    if "<!-- bench -->" in text:
        text = re.sub(r"<!-- bench -->.*<!-- /bench -->", lambda m: block, text, flags=re.S)
    else:
        text += "\n## Benchmark against other scanners\n\n" + block + "\n"
    open(readme, "w").write(text)


def chart(rows, png):
    data = tempfile.NamedTemporaryFile("w", suffix=".dat", delete=False)
    trees = []
    for tool, tree, *_ in rows:
        if tree not in trees:
            trees.append(tree)
    tools = []
    for tool, *_ in rows:
        if tool not in tools:
            tools.append(tool)
    seconds = {(r[0], r[1]): r[3] for r in rows}
    data.write("tool " + " ".join(trees) + "\n")
    for tool in tools:
        data.write('"%s" ' % tool + " ".join("%.4f" % seconds.get((tool, tr), float("nan")) for tr in trees) + "\n")
    data.close()
    script = """set terminal pngcairo size 1100,520 font ",10"
set output '%s'
set style data histograms
set style histogram clustered gap 1
set style fill solid border -1
set logscale y
set ylabel 'seconds (log scale, lower is better)'
set xtics rotate by -30
set key top left
set title 'quarrow-scan and its peers, warm cache'
plot for [i=2:%d] '%s' using i:xtic(1) title columnhead(i)
""" % (png, len(trees) + 1, data.name)
    try:
        subprocess.run(["gnuplot"], input=script.encode(), check=True)
    finally:
        os.unlink(data.name)


if __name__ == "__main__":
    main()
