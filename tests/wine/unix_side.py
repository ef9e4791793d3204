#!/usr/bin/env python3
# The Linux side of wine-unix-side.sh: makes the files, records and compares what Wine cannot see.
#   unix_side.py make-rights FOLDER OUT | check-rights FOLDER OUT | check-drives OUTSIDE OUT
# OUT holds the sample maker's infected.exe and cleaned.exe; make-rights without them writes the
# reference layout.
import array
import fcntl
import json
import os
import subprocess
import sys

FS_IOC_GETFLAGS, FS_IOC_SETFLAGS, FS_NODUMP_FL = 0x80086601, 0x40086602, 0x40
ROOT = os.geteuid() == 0
REASON = "under Wine the file's Unix rights cannot be kept; use the Linux quarrow-scan"


def inode_flags(path):
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW)
    except OSError:
        return None
    try:
        value = array.array("l", [0])
        fcntl.ioctl(fd, FS_IOC_GETFLAGS, value, True)
        return value[0]
    except OSError:
        return None
    finally:
        os.close(fd)


def set_nodump(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        value = array.array("l", [0])
        fcntl.ioctl(fd, FS_IOC_GETFLAGS, value, True)
        value[0] |= FS_NODUMP_FL
        fcntl.ioctl(fd, FS_IOC_SETFLAGS, value, True)
        return True
    except OSError:
        return False
    finally:
        os.close(fd)


def state(path):
    """Everything a rewrite could lose, and the bytes."""
    st = os.lstat(path)
    with open(path, "rb") as f:
        data = f.read()
    xattrs = {n: os.getxattr(path, n, follow_symlinks=False).hex() for n in sorted(os.listxattr(path, follow_symlinks=False))}
    return {"mode": st.st_mode, "uid": st.st_uid, "gid": st.st_gid, "xattrs": xattrs, "flags": inode_flags(path),
            "data": data.hex()}


def setfacl(path):
    return subprocess.run(["setfacl", "-m", "u:65534:r", path], capture_output=True).returncode == 0


def chmod_to(bits):
    return lambda path: os.chmod(path, bits)


# name (kept-: cleaned with every attribute kept, left-: left as it was), how it is made, whether a
# clean may keep every attribute, whether it needs root
# Wine gives a file renamed to an .exe name x bits where it has r bits: such a mode, and only it,
# comes through the renames of a rewrite.
CASES = [
    ("kept-program0755.exe", chmod_to(0o755), True, False),
    ("kept-private0700.exe", chmod_to(0o700), True, False),
    ("kept-group0750.exe", chmod_to(0o750), True, False),
    ("kept-library0644.dll", chmod_to(0o644), True, False),
    ("kept-private0600.dll", chmod_to(0o600), True, False),
    ("kept-group0640.dll", chmod_to(0o640), True, False),
    ("left-plain0644.exe", chmod_to(0o644), False, False),
    ("left-private0600.exe", chmod_to(0o600), False, False),
    ("left-group0640.exe", chmod_to(0o640), False, False),
    ("left-odd0711.exe", chmod_to(0o711), False, False),
    ("left-setuid4755.exe", chmod_to(0o4755), False, False),
    ("left-setgid2755.exe", chmod_to(0o2755), False, False),
    ("left-nobody-daemon.exe", lambda p: os.chown(p, 65534, 1), False, True),
    ("left-acl.exe", setfacl, False, False),
    ("left-xattr.exe", lambda p: os.setxattr(p, "user.note", b"kept"), False, False),
    ("left-trusted.exe", lambda p: os.setxattr(p, "trusted.note", b"kept"), False, True),
    ("left-nodump.exe", set_nodump, False, False),
]


# Without a sample maker's: the reference layout, the four markers, routines at 1200, 1500 and
# 1650, the call at 1700.
REFERENCE = bytearray(4096)
for _at, _text in ((0, b"MZ"), (100, b"root" b"dir"), (200, b"bin\\dcc" b"32.exe"), (1000, b"uses " b"windows"),
                   (1200, b"\x55\x8b\xec"), (1500, b"\x55\x8b\xec"), (1650, b"\x55\x8b\xec"),
                   (1600, b"source\\rtl\\sys\\sys" b"const"), (1700, b"\xe8\x33\xff\xff\xff")):
    REFERENCE[_at:_at + len(_text)] = _text
REFERENCE = bytes(REFERENCE)


def main():
    what, folder, out = sys.argv[1], sys.argv[2], sys.argv[3]
    infected, cleaned = REFERENCE, None
    if os.path.exists(os.path.join(out, "infected.exe")):
        with open(os.path.join(out, "infected.exe"), "rb") as f:
            infected = f.read()
        with open(os.path.join(out, "cleaned.exe"), "rb") as f:
            cleaned = f.read()
    failures = []

    def check(ok, text):
        print(("ok:   " if ok else "FAIL: ") + text)
        if not ok:
            failures.append(text)

    def read(name):
        with open(os.path.join(out, name), "rb") as f:
            return f.read().decode("utf-8", "replace")

    if what == "make-rights":
        os.makedirs(folder)
        made = {}
        for name, make, _, needs_root in CASES:
            if needs_root and not ROOT:
                continue
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(infected)
            if make(path) is False:
                print("skipped: %s cannot be made here" % name)
                os.unlink(path)
                continue
            made[name] = state(path)
        with open(os.path.join(out, "before.json"), "w") as f:
            json.dump(made, f)
        return 0

    if what == "check-rights":
        with open(os.path.join(out, "before.json")) as f:
            before = json.load(f)
        stdout, stderr, rc = read("rights.out"), read("rights.err"), int(read("rights.rc"))
        check(rc == 1, "infected files give exit 1 (got %d)" % rc)
        check(sorted(os.listdir(folder)) == sorted(before), "no name added or taken: %r" % sorted(os.listdir(folder)))
        for name, _, keeps, _ in CASES:
            if name not in before:
                continue
            was, now = before[name], state(os.path.join(folder, name))
            same_rights = {k: v for k, v in was.items() if k != "data"} == {k: v for k, v in now.items() if k != "data"}
            shown = "C:\\quarrow-rights\\" + name
            if keeps:
                check(bytes.fromhex(now["data"]) == cleaned and same_rights, name + ": cleaned, every attribute kept")
                check(shown + ": cleaned" in stdout.splitlines(), name + ": reported cleaned")
            else:
                check(now == was, name + ": byte for byte and attribute for attribute as it was")
                check(shown + ": infected, not cleaned" in stdout.splitlines(), name + ": reported not cleaned")
                check(shown + ": not cleaned: " + REASON in stderr, name + ": with the reason")
        print("files: %d" % len(before))
    elif what == "check-drives":
        stdout, stderr, rc = read("all.out"), read("all.err"), int(read("all.rc"))
        check(rc == 1, "the scan without PATH finds the infected files (exit %d)" % rc)
        lines = stdout.splitlines()
        check("C:\\quarrow-drive\\c.exe: infected" in lines, "C: is walked")
        check("D:\\inside.exe: infected" in lines, "D:, inside the prefix, is walked")
        check(not any(line.startswith(("E:", "Z:")) for line in lines), "nothing on E: or Z: is named: %r" % lines)
        check("Z:\\: drive not walked: under Wine it is the Unix root /" in stderr, "Z: is said to be the Unix root")
        check("E:\\: drive not walked: under Wine it lies outside the Wine prefix" in stderr, "E: is said to lie outside")
        summary = [line for line in stderr.splitlines() if line.startswith("drives passed over: ")]
        check(len(summary) == 1 and "E:\\ (under Wine it lies outside the Wine prefix" in summary[0] and
              "Z:\\ (under Wine it is the Unix root /)" in summary[0], "the summary names both: %r" % summary)
        records = [json.loads(line) for line in read("json.err").splitlines() if line.strip()]
        totals = [r for r in records if "seen" in r]
        passed = totals[0].get("drives_passed_over", []) if len(totals) == 1 else []
        check(sorted(p["path"] for p in passed) == ["E:\\", "Z:\\"], "the JSON summary names both: %r" % passed)
        named = read("named.out").splitlines()
        outside = "Z:" + sys.argv[2].replace("/", "\\") + "\\outside.exe: infected"
        check(outside in named and int(read("named.rc")) == 1, "a PATH on Z: named by the user is scanned: %r" % named)
        with open(os.path.join(sys.argv[2], "outside.exe"), "rb") as f:
            check(f.read() == infected, "a dry run changes nothing")
    if failures:
        print("%d failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
