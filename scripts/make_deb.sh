#!/usr/bin/env bash
# Packs the Linux console scanner as OUT/quarrow-scan_VERSION_amd64.deb: the program, its manual
# page and bash completion (both made from its --help and the README by scripts/manpage.py), the
# copyright and the changelog (changelog.gz: a native package, as lintian wants it). The same
# bytes from the same program and commit: every file and folder owned by root with a fixed mode
# and the time SOURCE_DATE_EPOCH, names in a fixed order (dpkg-deb sorts them), compressors
# without names or times.
# usage: scripts/make_deb.sh SCANNER VERSION OUT   (SOURCE_DATE_EPOCH set)
set -euo pipefail
scanner=$1 version=$2 out=$3
here=$(cd "$(dirname "$0")/.." && pwd)
: "${SOURCE_DATE_EPOCH:?the package takes its times from SOURCE_DATE_EPOCH}"
export LC_ALL=C.UTF-8 TZ=UTC
umask 022
package=quarrow-scan
date=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)
stage=$(mktemp -d "${TMPDIR:-/tmp}/quarrow-deb.XXXXXX")
trap 'rm -rf "$stage"' EXIT
root=$stage/root
doc=$root/usr/share/doc/$package

install -d "$root/DEBIAN" "$root/usr/bin" "$root/usr/share/man/man1" "$doc" "$root/usr/share/bash-completion/completions"
install -m 0755 "$scanner" "$root/usr/bin/$package"
/usr/bin/python3 "$here/scripts/manpage.py" man "$scanner" "$here/README.md" "$version" "$date" |
  gzip -9n >"$root/usr/share/man/man1/$package.1.gz"
/usr/bin/python3 "$here/scripts/manpage.py" completion "$scanner" >"$root/usr/share/bash-completion/completions/$package"
install -m 0644 "$here/packaging/deb/copyright" "$doc/copyright"
# zlib is linked in on purpose: a zip's exact rebuild, and the restore that checks it, must
# deflate the same bytes whatever zlib the machine later has.
install -d "$root/usr/share/lintian/overrides"
printf '%s: embedded-library zlib [usr/bin/%s]\n' "$package" "$package" >"$root/usr/share/lintian/overrides/$package"
{
  echo "$package ($version) unstable; urgency=medium"
  echo
  echo "  * Release $version of the console scanner, built from commit"
  echo "    $(git -C "$here" rev-parse --short=12 HEAD)."
  echo
  echo " -- The Quarrow developers <maintainers@users.noreply.c-seed-4d5022f2.example>  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$doc/changelog.gz"

# The libraries the program needs, as Debian's own packages state them.
mkdir -p "$stage/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: amd64\n' "$package" "$package" >"$stage/debian/control"
depends=$(cd "$stage" && dpkg-shlibdeps -O "root/usr/bin/$package" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "make_deb: dpkg-shlibdeps named no library" >&2; exit 2; }
rm -rf "$stage/debian"

size=$(du -k -s --apparent-size --exclude=DEBIAN "$root" | cut -f1)
cat >"$root/DEBIAN/control" <<CONTROL
Package: $package
Version: $version
Architecture: amd64
Maintainer: The Quarrow developers <maintainers@users.noreply.c-seed-4d5022f2.example>
Installed-Size: $size
Depends: $depends
Section: utils
Priority: optional
Description: find and neutralise the Win32/Kessra infection in Windows programs
 quarrow-scan walks folders (or reads a list of names, as find writes it)
 and examines every Windows program and library a Delphi 4-7 user makes
 (.exe .dll .ocx .cpl .scr .bpl; with --all-files every file that begins
 with MZ), and the programs inside zip archives, for the Win32/Kessra
 infection, which it neutralises in place, optionally keeping each
 original in a backup folder from which --restore puts it back. Useful on
 file servers and shares that Windows machines use.
CONTROL
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"

find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root/usr/bin/$package"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
mkdir -p "$out"
deb=$out/${package}_${version}_amd64.deb
dpkg-deb --root-owner-group -Zxz -z9 --build "$root" "$deb" >/dev/null
echo "$deb"
