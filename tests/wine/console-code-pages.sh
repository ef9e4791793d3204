#!/usr/bin/env bash
# quarrow-scan.exe's text where the Windows console's tools read it, in a prefix whose code pages
# are 936 (a Chinese Windows) and, after chcp, 65001: a Chinese path on the console itself,
# through "| more", into a file by ">" and shown by "type", through findstr where Wine has one
# that works; JSON in UTF-8; --output in UTF-8 with a byte-order mark; and under an English
# locale (OEM code page 437) every Chinese letter as \u{XXXX}. Every file and pipe gets CRLF.
#   console-code-pages.sh QUARROW-SCAN.EXE MAKE-SAMPLES
set -euo pipefail
source "$(dirname "$0")/env.sh"
here=$(cd "$(dirname "$0")" && pwd)
scanner=$1 samples=$2
template=$("$here/make-template" "${QUARROW_WINE_ARCH:-win64}")
locales=$(quarrow_chinese_locales)
work=$(mktemp -d "${TMPDIR:-/tmp}/quarrow-console.XXXXXX")
prefix=$work/prefix
cleanup() {
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  if [ "${QUARROW_KEEP_PREFIX:-0}" = 1 ]; then echo "prefix kept: $prefix" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
log() { echo "ok: $*"; }
quarrow_prefix_from_template "$template" "$prefix"
rm -f "$prefix/dosdevices/z:"
c=$prefix/drive_c
# The command lines stay ASCII (C:\t), the names below it are Chinese and Korean: 936 holds the
# first, not the second.
mkdir -p "$c/t/项目" "$c/q"
"$samples" infected "$c/t/项目/stuck.dll" /dev/null
"$samples" infected "$c/t/项目/한.exe" /dev/null
cp "$scanner" "$c/q/"
exe="C:\\q\\$(basename "$scanner")"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
zh=(env LOCPATH="$locales" LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8)
en=(env LANG=C.UTF-8 LC_ALL=C.UTF-8)
"${en[@]}" wineserver -p10 </dev/null >/dev/null 2>&1
"${en[@]}" wine cmd /c exit </dev/null >/dev/null 2>&1 || true

# The lines of a dry run over C:\t, in the order given, in UTF-8 and with CRLF.
zh_lines=$'C:\\t\\项目\\stuck.dll：已感染\r\nC:\\t\\项目\\\\u{D55C}.exe：已感染\r\n'
# bytes TEXT ENCODING FILE: TEXT in ENCODING into FILE.
bytes() { printf '%s' "$1" | iconv -f UTF-8 -t "$2" >"$3"; }
# same_lines FILE EXPECTED-FILE: the same lines in any order (the listing's order is the walk's).
same_lines() { cmp -s <(LC_ALL=C sort "$1") <(LC_ALL=C sort "$2"); }
shown() { od -c "$1" | head -n 20 >&2; }
# in_terminal COMMAND: COMMAND run by sh on a pseudo-terminal, so that Wine gives it a console;
# what the terminal shows, in UTF-8.
in_terminal() { timeout 120 "${zh[@]}" script -qec "$1" /dev/null </dev/null 2>&1 || true; }

# ---- code page 936 ---------------------------------------------------------------------------
# No terminal, no console: the OEM code page, 936 here.
"${zh[@]}" wine cmd /c "$exe -n C:\\t > C:\\report.txt 2> C:\\report.err" </dev/null >/dev/null 2>&1 || true
bytes "$zh_lines" GBK "$work/want-936"
same_lines "$c/report.txt" "$work/want-936" || { shown "$c/report.txt"; fail "936: '> file' is not in GBK with CRLF"; }
log "936: '> file' holds the lines in GBK, CRLF, the Korean letter as \\u{D55C}"
iconv -f GBK -t UTF-8 <"$c/report.err" | grep -q '^已感染：2'$'\r''$' ||
  { shown "$c/report.err"; fail "936: the summary on standard error is not Chinese in GBK"; }
log "936: the summary, redirected too, reads in Chinese"

# On the console: type reads the file in the console's code page.
out=$(in_terminal 'wine cmd /c type C:\\report.txt')
grep -qF 'C:\t\项目\stuck.dll：已感染' <<<"$out" || fail "936: type shows [$out]"
log "936: 'type' shows the Chinese path and words"
out=$(in_terminal "wine cmd /c \"$exe -n C:\\t | more\"")
grep -qF 'C:\t\项目\stuck.dll：已感染' <<<"$out" || fail "936: '| more' shows [$out]"
grep -qF 'C:\t\项目\\u{D55C}.exe：已感染' <<<"$out" || fail "936: '| more' shows [$out]"
log "936: '| more' shows the Chinese path and words"
out=$(in_terminal "wine '$exe' -n 'C:\\t'")
grep -qF 'C:\t\项目\한.exe：已感染' <<<"$out" || fail "936: the console itself shows [$out]"
log "936: the console itself shows every name as it is, in wide characters"

# findstr: Wine 8's is a stub that matches nothing; where it matches, it must find the line.
"${zh[@]}" wine cmd /c "echo probe-line | findstr probe > C:\\probe.txt" </dev/null >/dev/null 2>&1 || true
if grep -q probe-line "$c/probe.txt" 2>/dev/null; then
  "${zh[@]}" wine cmd /c "$exe -n C:\\t | findstr stuck > C:\\found.txt" </dev/null >/dev/null 2>&1 || true
  bytes $'C:\\t\\项目\\stuck.dll：已感染\r\n' GBK "$work/want-found"
  cmp -s "$c/found.txt" "$work/want-found" || { shown "$c/found.txt"; fail "936: findstr found no line"; }
  log "936: findstr finds the line, in GBK"
else
  echo "skipped: findstr here matches nothing, not even an ASCII line (a stub)"
fi

# JSON is UTF-8 wherever it goes, with CRLF; its words stay English.
"${zh[@]}" wine cmd /c "$exe -n --json C:\\t > C:\\report.json" </dev/null >/dev/null 2>&1 || true
grep -c $'"result":"infected"}\r$' "$c/report.json" | grep -qx 2 || { shown "$c/report.json"; fail "936: JSON lines"; }
grep -qF '"path":"C:\\t\\项目\\한.exe"' "$c/report.json" || { shown "$c/report.json"; fail "936: JSON is not UTF-8"; }
log "936: JSON stays UTF-8 with CRLF, its values English"

# --output: UTF-8 with a byte-order mark and CRLF; the summary still on the console.
out=$(in_terminal "wine '$exe' -n --output 'C:\\out.txt' 'C:\\t'")
printf '\xEF\xBB\xBF%s' "$zh_lines" | sed 's/\\u{D55C}/한/' >"$work/want-output"
head -c 3 "$c/out.txt" | cmp -s - <(printf '\xEF\xBB\xBF') || { shown "$c/out.txt"; fail "--output: no byte-order mark"; }
same_lines <(tail -c +4 "$c/out.txt") <(tail -c +4 "$work/want-output") || { shown "$c/out.txt"; fail "--output: lines"; }
grep -qF '已感染：2' <<<"$out" || fail "--output: no summary on the console: [$out]"
! grep -qF 'stuck.dll：' <<<"$out" || fail "--output: the report reached the console too: [$out]"
log "--output: UTF-8 with a byte-order mark, CRLF, every name as it is; the summary on the console"

# ---- code page 65001 -------------------------------------------------------------------------
in_terminal "wine cmd /c \"chcp 65001 >nul & $exe -n C:\\t > C:\\u8.txt\"" >/dev/null
printf '%s' "$zh_lines" | sed 's/\\u{D55C}/한/' >"$work/want-65001"
same_lines "$c/u8.txt" "$work/want-65001" || { shown "$c/u8.txt"; fail "65001: '> file' is not UTF-8 with CRLF"; }
log "65001: '> file' holds UTF-8 with CRLF, every name as it is"
out=$(in_terminal "wine cmd /c \"chcp 65001 >nul & $exe -n C:\\t | more\"")
grep -qF 'C:\t\项目\한.exe：已感染' <<<"$out" || fail "65001: '| more' shows [$out]"
log "65001: '| more' shows every name"

# ---- an English Windows: OEM code page 437 ----------------------------------------------------
"${en[@]}" wine cmd /c "$exe -n C:\\t > C:\\en.txt" </dev/null >/dev/null 2>&1 || true
printf '%s' $'C:\\t\\\\u{9879}\\u{76EE}\\stuck.dll: infected\r\nC:\\t\\\\u{9879}\\u{76EE}\\\\u{D55C}.exe: infected\r\n' >"$work/want-437"
same_lines "$c/en.txt" "$work/want-437" || { shown "$c/en.txt"; fail "437: lines"; }
log "437: English words, every letter 437 lacks as \\u{XXXX}"
echo PASS
