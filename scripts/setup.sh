#!/usr/bin/env bash
# Installs what building and testing Quarrow needs on Debian 12; quick when all of it is there.
# wine32:i386 gives Wine prefixes their 32-bit side (WoW64), so the i686 build runs too.
# usage: setup.sh [--release]   (--release: only what scripts/release.sh needs, no Wine)
set -euo pipefail

# The Linux package: a native build, dpkg-shlibdeps for its Depends, man to render its page.
packages=(cmake ninja-build git mingw-w64 python3 build-essential dpkg-dev man-db)
if [ "${1:-}" != --release ]; then
  packages+=(
    build-essential googletest libgtest-dev libbenchmark-dev valgrind libclang-rt-14-dev clang
    wine wine64 wine32:i386 xvfb xauth x11-apps imagemagick fonts-wqy-zenhei python3-pefile unzip
    zlib1g-dev libz-mingw-w64-dev  # zip archives: zlib natively and, linked statically, in both Windows builds
    zip p7zip-full  # the archive tests make zips with Info-ZIP and 7-Zip and test the cleaned ones
    acl libcap2-bin  # setfacl and setcap: the rewrite tests give files ACLs and capabilities
    strace  # the system-call test counts what a file costs the scanner
    locales  # the restore script's test compiles zh_CN.UTF-8, Wine's way to code page 936
    lintian bash-completion  # the package's test: lintian's verdict, the completion loaded in bash
  )
fi

sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"

added_arch=0
if [ "${1:-}" != --release ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  added_arch=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})) || ((added_arch)); then
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  if ((${#missing[@]})); then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
fi

[ "${1:-}" = --release ] && exit 0

# Wine's 32-bit loader is a 32-bit x86 program. Where the kernel cannot run those (some virtual
# machines cannot), they run under qemu's user-mode emulator, registered for 32-bit x86 ELF files.
# It must be qemu 10 or later, from Debian's bookworm-backports: 7.2 (Debian 12's own) lacks
# MAP_FIXED_NOREPLACE, so each 32-bit process takes 40-120 s to start, and it breaks Wine's threads.
qemu=/usr/bin/qemu-i386-static
binfmt=/proc/sys/fs/binfmt_misc
entries=(02:quarrow-i386-exec 03:quarrow-i386-dyn)  # e_type: executable, shared object
if [ -e $binfmt/quarrow-i386-dyn ] || ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  qemu_version=$(dpkg-query -W -f='${Status} ${Version}' qemu-user-static 2>/dev/null || true)
  if [[ $qemu_version != "install ok installed "* ]] ||
    dpkg --compare-versions "${qemu_version##* }" lt 1:10; then
    echo "setup: this machine runs no 32-bit x86 code itself; installing qemu-user-static from bookworm-backports"
    if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
      printf '%s\n' 'Types: deb' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm-backports' \
        'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' |
        $sudo tee /etc/apt/sources.list.d/quarrow-bookworm-backports.sources >/dev/null
    fi
    $sudo apt-get update -qq
    # Backports stay at apt's low priority: only this one package is taken from there.
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
      -t bookworm-backports qemu-user-static >/dev/null
  fi
  [ -e $binfmt/register ] || $sudo mount -t binfmt_misc binfmt_misc $binfmt
  # Flag F makes the kernel keep the binary it was registered with, so after an upgrade of qemu
  # the entries still run the old one: they are registered anew whenever the binary differs
  # from the one they were registered with (a stamp beside them in /run, gone with a reboot as
  # they are).
  stamp=/run/quarrow-binfmt-qemu
  current=$(stat -L -c '%d:%i:%Y' $qemu)
  if [ "$(cat $stamp 2>/dev/null)" != "$current" ]; then
    for kind in "${entries[@]}"; do
      [ -e "$binfmt/${kind#*:}" ] && echo -1 | $sudo tee "$binfmt/${kind#*:}" >/dev/null
    done
  fi
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  for kind in "${entries[@]}"; do
    [ -e "$binfmt/${kind#*:}" ] && continue
    echo ":${kind#*:}:M::$magic\\x${kind%%:*}\\x00\\x03\\x00:$mask:$qemu:F" |
      $sudo tee $binfmt/register >/dev/null
  done
  echo "$current" | $sudo tee $stamp >/dev/null
  /usr/lib/wine/wine --version >/dev/null 2>&1 || { echo "setup: 32-bit Wine does not start" >&2; exit 1; }
fi
