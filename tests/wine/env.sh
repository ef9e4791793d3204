# Sourced by the Wine scripts: Wine's commands (wine, wineboot, wine reg ...) start through the
# 64-bit loader (see bin/wine).
PATH=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/bin:$PATH
export PATH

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
