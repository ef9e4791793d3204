#!/usr/bin/env bash
# Installs what building and testing Quarrow needs on Debian 12; quick when all of it is there.
# wine32:i386 gives Wine prefixes their 32-bit side (WoW64), so the i686 build runs too.
# usage: setup.sh [--release]   (--release: only what scripts/release.sh needs, no Wine)
set -euo pipefail

packages=(cmake ninja-build git mingw-w64 python3)
if [ "${1:-}" != --release ]; then
  packages+=(
    build-essential googletest libgtest-dev libbenchmark-dev valgrind libclang-rt-14-dev clang
    wine wine64 wine32:i386 xvfb xauth x11-apps imagemagick fonts-wqy-zenhei python3-pefile unzip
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
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  if ! dpkg-query -W -f='${Status}' qemu-user-static 2>/dev/null | grep -q "install ok installed"; then
    echo "setup: this machine runs no 32-bit x86 code itself; installing qemu-user-static"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends qemu-user-static >/dev/null
  fi
  binfmt=/proc/sys/fs/binfmt_misc
  [ -e $binfmt/register ] || $sudo mount -t binfmt_misc binfmt_misc $binfmt
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  for kind in 02:quarrow-i386-exec 03:quarrow-i386-dyn; do  # e_type: executable, shared object
    [ -e "$binfmt/${kind#*:}" ] && continue
    echo ":${kind#*:}:M::$magic\\x${kind%%:*}\\x00\\x03\\x00:$mask:/usr/bin/qemu-i386-static:F" |
      $sudo tee $binfmt/register >/dev/null
  done
  /usr/lib/wine/wine --version >/dev/null 2>&1 || { echo "setup: 32-bit Wine does not start" >&2; exit 1; }
fi
