# Shared by the dialog's GUI tests and scripts/run.sh: a Wine prefix of our own with its drives,
# registry and fonts, an X server without a screen, the dialog started and driven from outside.
# Source it; every function fails loudly.

gui_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$gui_here/../wine/env.sh"

gui_log() { echo "[$(date +%H:%M:%S)] $*" >&2; }
gui_fail() { echo "FAIL: $*" >&2; exit 1; }
# A command that fails under `set -e` says which one it was, rather than ending the test unseen;
# errtrace (-E) carries that into functions, where a failure would otherwise end the test silently.
set -E
trap 'echo "FAIL: exit $? from [$BASH_COMMAND] at $(basename "${BASH_SOURCE[0]}"):$LINENO${FUNCNAME:+, in ${FUNCNAME[*]} called from lines ${BASH_LINENO[*]}}" >&2' ERR

# gui_make_prefix DIR: a prefix copied from the test template (Wine's own modules hard-linked),
# C: its own drive_c, D: the folder DIR/cd (a CD-ROM, never walked), and no Z:.
gui_make_prefix() {
  local prefix=$1 template
  template=$("$gui_here/../wine/make-template")
  mkdir -p "$prefix"
  quarrow_prefix_from_template "$template" "$prefix"
  mkdir -p "$prefix/cd"
  rm -f "$prefix/dosdevices/z:" "$prefix/dosdevices/d:" "$prefix/dosdevices/d::"
  ln -s ../cd "$prefix/dosdevices/d:"
  export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8
}

# gui_start_display: an X server on a free display for the rest of the script.
gui_start_display() {
  local fdfile
  fdfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fdfile" >/dev/null 2>&1 &
  gui_xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$fdfile" ] && break; sleep 0.1; done
  [ -s "$fdfile" ] || gui_fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$fdfile")"
  rm -f "$fdfile"
}

gui_stop_display() {
  if [ -n "${gui_xvfb_pid:-}" ]; then kill "$gui_xvfb_pid" 2>/dev/null || true; wait "$gui_xvfb_pid" 2>/dev/null || true; fi
  gui_xvfb_pid=
}

# gui_registry [DELPHI7_ROOT_WINDOWS_PATH]: D: a CD-ROM, "宋体" and its kin drawn with a CJK font
# that is installed here, and (given a folder) a Delphi 7 installation key, in the 32-bit view
# where Delphi's 32-bit installer puts it. Restarts the server so the drive type applies.
gui_registry() {
  local reg=$WINEPREFIX/cd/setup.reg
  {
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\Software\\Wine\\Drives]\r\n"d:"="cdrom"\r\n\r\n'
    # A desktop of Wine's own: it draws the frames and captions, and a closing window does not
    # wait for a window manager that is not there.
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\r\n"Desktop"="Default"\r\n\r\n'
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\r\n"Default"="1024x768"\r\n\r\n'
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
    for face in 宋体 SimSun NSimSun 新宋体; do printf '"%s"="WenQuanYi Zen Hei Sharp"\r\n' "$face"; done
    printf '\r\n'
    if [ -n "${1:-}" ]; then
      printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Borland\\Delphi\\7.0]\r\n"RootDir"="%s"\r\n\r\n' "${1//\\/\\\\}"
    fi
  } | iconv -f UTF-8 -t UTF-16 >"$reg"
  wine regedit /S 'D:\setup.reg' </dev/null >/dev/null 2>&1 || true
  wineserver -w
}

# gui_start_app WINDOWS_EXE: starts the dialog in the background (pid in gui_app_pid). With
# QUARROW_XP_KERNEL32=win64|win32 the dialog starts from D:\xp\ beside a kernel32 as XP has it
# (tests/xp/make-standin-kernel32), and must be seen to load it.
gui_start_app() {
  gui_app_log=$WINEPREFIX/cd/app.log
  : >"$gui_app_log"
  if [ -z "${QUARROW_XP_KERNEL32:-}" ]; then
    wine "$1" </dev/null >/dev/null 2>"$gui_app_log" &
    gui_app_pid=$!
    return
  fi
  local log=$gui_app_log
  WINEDEBUG=+loaddll wine "D:\\xp\\${1##*\\}" </dev/null >/dev/null 2>"$log" &
  gui_app_pid=$!
  local running=yes code=""
  for _ in $(seq 3000); do
    grep -q 'Loaded L"D:\\\\xp\\\\kernxp32.dll" .*: native' "$log" && return
    kill -0 "$gui_app_pid" 2>/dev/null || { running=no; break; }
    sleep 0.1
  done
  [ "$running" = no ] && { wait "$gui_app_pid" && code=0 || code=$?; }
  gui_fail "the dialog did not load the stand-in kernel32 (running: $running${code:+, exit code $code}):" \
    "$({ grep -i kern "$log" || true; } | head -n3 | tr '\n' ' ') ... $(tail -n 8 "$log" | tr '\n' ' ')"
}

# gui_hold_desktop: a driver process that stays in the dialog's desktop for the rest of the test.
# Wine closes a desktop about a second after its last program has ended; a dialog started in that
# moment joins the closing desktop and its window goes with it. Call after gui_registry.
gui_hold_desktop() {
  local line=""
  exec {gui_hold_fd}< <(wine 'D:\quarrow-driver.exe' hold </dev/null 2>/dev/null)
  read -r -t 600 line <&"$gui_hold_fd" || true
  [[ $line == holding* ]] || gui_fail "the desktop holder did not start (it said [$line])"
}

# drv ARGS...: one command of the driver (it must be at D:\quarrow-driver.exe). A command that
# fails says on standard error what the driver saw, whether the dialog is still running and what
# it wrote there, whatever the caller does with the output.
drv() {
  local out code=0 errors=$WINEPREFIX/cd/driver-errors.log
  out=$(wine 'D:\quarrow-driver.exe' "$@" </dev/null 2>"$errors" | tr -d '\r') || code=$?
  printf '%s\n' "$out"
  [ "$code" -eq 0 ] && return 0
  gui_log "driver command [$*] exited $code, saying [$(printf '%s' "$out" | tr '\n' ' ')]," \
    "on standard error [$(tail -n 5 "$errors" | tr '\n' ' ')]; $(gui_app_facts)"
  return "$code"
}

# gui_app_facts: whether the dialog started last is still running, and the last lines it wrote
# on standard error (Wine's own messages, a crash among them).
gui_app_facts() {
  local alive=no said=""
  if [ -n "${gui_app_pid:-}" ] && kill -0 "$gui_app_pid" 2>/dev/null; then alive=yes; fi
  if [ -n "${gui_app_log:-}" ] && [ -f "$gui_app_log" ]; then
    said=$({ grep -v ':loaddll:' "$gui_app_log" || true; } | tail -n 5 | tr '\n' ' ')
  fi
  echo "dialog running: $alive; it said [$said]"
}

# gui_value KEY TEXT: the value of KEY=... in the driver's output.
gui_value() { printf '%s\n' "$2" | sed -n "s/^$1=//p" | head -n1; }

# gui_screenshot FILE: the dialog's window, cut from the screen.
gui_screenshot() {
  local rect x y w h
  rect=$(drv rect)
  read -r x y w h <<<"$rect"
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$1"
}

gui_cleanup() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1 || true
  gui_stop_display
}

# gui_begin_test NAME: a scratch folder ($work) removed at exit, the display, and a prefix of its
# own with the program and the driver on its CD-ROM; sets $work, $c (the C: folder) and $expect.
gui_begin_test() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/quarrow-$1.XXXXXX")
  trap 'gui_cleanup; rm -rf "$work"' EXIT
  gui_start_display
  gui_make_prefix "$work/prefix"
  cp "$app" "$driver" "$WINEPREFIX/cd/"
  if [ -n "${QUARROW_XP_KERNEL32:-}" ]; then
    "$gui_here/../xp/make-standin-kernel32" "$QUARROW_XP_KERNEL32" "$WINEPREFIX/cd/xp" "$app" >/dev/null
  fi
  c=$WINEPREFIX/drive_c
  expect=$work/expect
  mkdir -p "$expect"
}
