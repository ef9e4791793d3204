# Sourced by the Wine scripts: Wine's commands (wine, wineboot, wine reg ...) start through the
# 64-bit loader (see bin/wine).
PATH=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/bin:$PATH
export PATH

# Ends the script with what went wrong.
fail() { echo "FAIL: $*" >&2; exit 1; }

# Fills the folder PREFIX from the prefix TEMPLATE (tests/wine/make-template): Wine's own modules
# (drive_c/windows, 630 MB) are hard-linked, not copied, since nothing writes them in place and a
# cleaner's rewrite replaces a file by a new one, never the shared one; the rest is copied.
quarrow_prefix_from_template() {
  local template=$1 prefix=$2
  mkdir -p "$prefix/drive_c"
  (cd "$template" && for e in * .[!.]*; do
    [ -e "$e" ] || continue
    [ "$e" = drive_c ] && continue
    cp -a "$e" "$prefix/"
  done)
  (cd "$template/drive_c" && for e in *; do
    if [ "$e" = windows ]; then cp -al "$e" "$prefix/drive_c/"; else cp -a "$e" "$prefix/drive_c/"; fi
  done)
}

# A scratch folder $work (named after NAME) holding a fresh prefix $prefix made from the template
# of QUARROW_WINE_ARCH (win64 by default), with no Z: drive, its C: drive at $c; the wineserver
# is stopped and the folder removed when the script ends.
quarrow_scratch_prefix() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/quarrow-$1.XXXXXX")
  prefix=$work/prefix
  trap 'WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
  quarrow_prefix_from_template "$("$(dirname "${BASH_SOURCE[0]}")/make-template" "${QUARROW_WINE_ARCH:-win64}")" "$prefix"
  rm -f "$prefix/dosdevices/z:"
  c=$prefix/drive_c
}

# The console scanner SCANNER copied to C:\ of the scratch prefix as $name, Wine set up to run it
# there in English under a UTF-8 locale, with a wineserver that lingers and the prefix warmed;
# the shell is left in $c.
quarrow_scanner_in_prefix() {
  name=$(basename "$1")
  cp "$1" "$c/"
  export WINEPREFIX=$prefix WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8
  WINEDEBUG=-all wineserver -p5 </dev/null >/dev/null 2>&1
  WINEDEBUG=-all wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  cd "$c"
}

# Prints a folder holding the zh_CN.UTF-8 locale, compiled once into the cache beside the prefix
# templates: with LOCPATH=FOLDER LANG=zh_CN.UTF-8 Wine's code pages are 936 and its UI language
# Chinese, as on a Chinese Windows.
quarrow_chinese_locales() {
  local cache=${QUARROW_WINE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quarrow}
  local locales=$cache/locale-$(getconf GNU_LIBC_VERSION | tr -c 'A-Za-z0-9.\n' '_')
  mkdir -p "$cache"
  (
    flock 9
    if [ ! -d "$locales/zh_CN.UTF-8" ]; then
      mkdir -p "$locales.tmp"
      localedef -i zh_CN -f UTF-8 "$locales.tmp/zh_CN.UTF-8" 2>/dev/null ||
        [ -f "$locales.tmp/zh_CN.UTF-8/LC_CTYPE" ] || { echo "localedef zh_CN.UTF-8 failed" >&2; exit 1; }
      rm -rf "$locales" && mv "$locales.tmp" "$locales"
    fi
  ) 9>"$cache/locale.lock" || return 1
  echo "$locales"
}
