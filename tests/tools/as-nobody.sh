#!/bin/sh
# Runs a test program as user 65534, as an ordinary user meets the restore's checks of owners
# and rights. Skipped (77) where that user cannot be become or cannot reach the program.
#
#   as-nobody.sh PROGRAM [ARGS...]
[ "$(id -u)" = 0 ] || { echo "skipped: becoming user 65534 needs root"; exit 77; }
command -v setpriv >/dev/null 2>&1 || { echo "skipped: setpriv (util-linux) is missing"; exit 77; }
nobody="setpriv --reuid=65534 --regid=65534 --clear-groups"
$nobody test -x "$1" || { echo "skipped: user 65534 cannot reach $1"; exit 77; }
cd /tmp && exec env HOME=/tmp TMPDIR=/tmp $nobody "$@"
