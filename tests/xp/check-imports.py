#!/usr/bin/env python3
"""Fails when a program imports anything that the oldest Windows it is built for does not export.

usage: check-imports.py --objdump OBJDUMP --exports LIST PROGRAM.exe...
LIST holds "[DLL]" sections of export names (see exports-*.txt). Every import of every program is
looked up there; each one outside it is named, and the exit status is 1.
"""
import argparse
import os
import re
import subprocess
import sys


def read_exports(path):
    exports = {}
    title = None
    dll = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("# Exports of ") and title is None:
                title = line[len("# Exports of "):].split(" that ")[0]
            if not line or line.startswith("#"):
                continue
            if line.startswith("[") and line.endswith("]"):
                dll = line[1:-1].upper()
                exports.setdefault(dll, set())
            elif dll is None:
                raise SystemExit(f"{path}: export name before any [DLL] section: {line}")
            else:
                exports[dll].add(line)
    return title or path, exports


# objdump -p prints each import table as "DLL Name: X" followed by "vma hint name" rows; an import
# by ordinal alone is printed as "<none>" with the ordinal, and is refused too.
ROW = re.compile(r"^\t[0-9a-f]+\t\s*([0-9]+)\s+(\S+)")


def read_imports(objdump, program):
    text = subprocess.run([objdump, "-p", program], check=True, capture_output=True, text=True).stdout
    imports = []
    dll = None
    for line in text.splitlines():
        if "DLL Name:" in line:
            dll = line.split("DLL Name:", 1)[1].strip().upper()
            continue
        if line.strip() == "" and dll is not None and imports and imports[-1][0] == dll:
            dll = None
            continue
        match = ROW.match(line)
        if dll is not None and match:
            name = match.group(2)
            imports.append((dll, name if name != "<none>" else "#" + match.group(1)))
    if not imports:
        raise SystemExit(f"{program}: no imports found in objdump's output")
    return imports


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--exports", required=True)
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    title, exports = read_exports(args.exports)
    outside = 0
    for program in args.programs:
        imports = read_imports(args.objdump, program)
        for dll, name in imports:
            if name not in exports.get(dll, ()):
                print(f"{os.path.basename(program)}: {dll} {name} is not among the exports of {title}")
                outside += 1
        print(f"{os.path.basename(program)}: {len(imports)} imports from {len({d for d, _ in imports})} DLLs")
    return 1 if outside else 0


if __name__ == "__main__":
    sys.exit(main())
