#!/bin/sh
# Runs a test program as user 65534, as an ordinary user meets the restore's checks of owners
# and rights. Such a user cannot see trusted.* attributes, so it cleans only on a file system that
# keeps none: its scratch folder (its TMPDIR and HOME) is a ramfs, mounted on a new folder in
# a mount namespace of its own that ends with it, so nothing else (the build) is hidden. Skipped (77) where that user cannot be become, cannot reach the program, or no such mount
# can be made.
#
#   as-nobody.sh PROGRAM [ARGS...]
[ "$(id -u)" = 0 ] || { echo "skipped: becoming user 65534 needs root"; exit 77; }
command -v setpriv >/dev/null 2>&1 || { echo "skipped: setpriv (util-linux) is missing"; exit 77; }
nobody="setpriv --reuid=65534 --regid=65534 --clear-groups"
$nobody test -x "$1" || { echo "skipped: user 65534 cannot reach $1"; exit 77; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quarrow-nobody.XXXXXX")
trap 'rmdir "$scratch"' EXIT
unshare --mount --propagation private sh -c 'mount -t ramfs none "$1"' sh "$scratch" 2>/dev/null ||
  { echo "skipped: no ramfs can be mounted in a mount namespace of its own"; exit 77; }
unshare --mount --propagation private sh -c \
  'd=$1; shift; mount -t ramfs none "$d" && chmod 1777 "$d" && cd "$d" && exec env HOME="$d" TMPDIR="$d" '"$nobody"' "$@"' \
  sh "$scratch" "$@"
