#!/usr/bin/env bash
# Installs what building and testing Quarrow needs on Debian 12; quick when all of it is there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build git
  googletest libgtest-dev libbenchmark-dev valgrind libclang-rt-14-dev clang
  mingw-w64 wine wine64 xvfb xauth x11-apps imagemagick fonts-wqy-zenhei
  python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
