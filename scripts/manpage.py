#!/usr/bin/python3
"""The manual page quarrow-scan(1) and its bash completion, made from the program's own --help
and the README's section on the scanner (between the "quarrow-scan(1)" markers), so that the
three never say different things.

usage: manpage.py man SCANNER README VERSION DATE > quarrow-scan.1
       manpage.py completion SCANNER > quarrow-scan
"""
import re
import subprocess
import sys


def help_text(scanner):
    # The English text whatever the caller's locale: the page is written once, in English.
    env = {"LC_ALL": "C.UTF-8", "LANG": "C.UTF-8", "PATH": "/usr/bin:/bin"}
    return subprocess.run([scanner, "--lang", "en", "--help"], stdout=subprocess.PIPE, check=True, env=env).stdout.decode()


def readme_section(readme):
    text = open(readme, encoding="utf-8").read()
    found = re.search(r"<!-- quarrow-scan\(1\) -->\n(.*?)<!-- /quarrow-scan\(1\) -->", text, re.S)
    if not found:
        sys.exit("manpage.py: no quarrow-scan(1) section in " + readme)
    return found.group(1).strip()


def roff(text):
    """Plain text as roff: backslashes and minus signs escaped, no line starting with . or '."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\n".join("\\&" + line if line[:1] in (".", "'") else line for line in text.split("\n"))


def markdown(text):
    """The README's Markdown as roff: `code` in bold, one paragraph per blank-line block."""
    out = []
    for block in re.split(r"\n\s*\n", text):
        parts = re.split(r"`([^`]*)`", " ".join(block.split()))
        line = "".join(roff(p) if i % 2 == 0 else "\\fB" + roff(p) + "\\fR" for i, p in enumerate(parts))
        out.append(".PP\n" + re.sub(r"(?<=[.?!,;:)]) (?=\S)", "\n", line))
    return "\n".join(out)


# An option's value is a word in capitals (FILE, DIR) or its choices (zh|en).
OPTION = re.compile(r"^  (-[^\s,]+(?:, --\S+)?|    --\S+)(?: ([A-Z]+|[a-z]+(?:\|[a-z]+)+))?(?: +(.*))?$")


def man(scanner, readme, version, date):
    lines = help_text(scanner).split("\n")
    synopsis, i = [], 0
    while i < len(lines) and lines[i].strip() and (i == 0 or lines[i].startswith(" ")):
        synopsis.append(lines[i].replace("usage:", "").strip())
        i += 1
    paragraphs, current, options = [], [], []
    for line in lines[i:]:
        m = OPTION.match(line)
        if m:
            options.append([m.group(1).strip(), m.group(2), [m.group(3) or ""]])
        elif options and line.startswith("                    ") and not current:
            options[-1][2].append(line.strip())
        elif line.strip():
            current.append(line.strip())
        elif current:
            paragraphs.append(" ".join(current))
            current = []
    if current:
        paragraphs.append(" ".join(current))
    exit_status = [p for p in paragraphs if p.startswith("Exit code")]
    notes = [p for p in paragraphs if not p.startswith("Exit code")]

    out = ['.TH QUARROW\\-SCAN 1 "%s" "quarrow\\-scan %s" "User Commands"' % (date, version),
           ".SH NAME", "quarrow\\-scan \\- find and neutralise the Win32/Kessra infection in Windows programs",
           ".SH SYNOPSIS"]
    for s in synopsis:
        out += [".B quarrow\\-scan", roff(s.split(" ", 1)[1]) if " " in s else "", ".br"]
    out += [".SH DESCRIPTION"] + [".PP\n" + roff(notes[0])] if notes else []
    out += [".SH OPTIONS"]
    for names, value, words in options:
        head = ", ".join("\\fB%s\\fR" % roff(n) for n in names.split(", "))
        out += [".TP", head + (" \\fI%s\\fR" % roff(value) if value else ""), roff(" ".join(w for w in words if w))]
    if len(notes) > 1:
        out += [".SH NOTES"] + [".PP\n" + roff(p) for p in notes[1:]]
    if exit_status:
        out += [".SH EXIT STATUS"] + [".PP\n" + roff(p) for p in exit_status]
    out += [".SH DETAILS", markdown(readme_section(readme))]
    out += [".SH EXAMPLES", ".PP", "Report, change nothing; programs found by find, names NUL\\-separated:",
            ".PP", ".nf", ".RS", "find /srv/share \\-type f \\-print0 | quarrow\\-scan \\-n \\-0 \\-\\-files\\-from \\-",
            ".RE", ".fi", ".PP", "Clean one file system, leaving out snapshots, keeping the originals:", ".PP", ".nf", ".RS",
            "quarrow\\-scan \\-x \\-\\-exclude\\-dir .snapshot \\-\\-backup /var/lib/quarrow /srv", ".RE", ".fi"]
    return "\n".join(line for line in out if line is not None) + "\n"


def completion(scanner):
    text = help_text(scanner)
    names = sorted(set(re.findall(r"^\s+(?:(-[a-z0-9]), )?(--[a-z][a-z0-9-]*)", text, re.M)))
    words = sorted({w for pair in names for w in pair if w})
    return """# bash completion for quarrow-scan (made from its --help)
_quarrow_scan() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --backup|--restore) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --files-from|--output) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --lang) COMPREPLY=($(compgen -W 'zh en' -- "$cur")); return ;;
        --exclude-dir|-j|--jobs) COMPREPLY=(); return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '%s' -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _quarrow_scan quarrow-scan
""" % " ".join(words)


if __name__ == "__main__":
    if sys.argv[1:2] == ["man"] and len(sys.argv) == 6:
        sys.stdout.write(man(*sys.argv[2:6]))
    elif sys.argv[1:2] == ["completion"] and len(sys.argv) == 3:
        sys.stdout.write(completion(sys.argv[2]))
    else:
        sys.exit(__doc__)
