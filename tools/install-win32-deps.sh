#!/usr/bin/env bash
# Installs what the 32-bit Windows build and its run under wine need, when any
# is missing: the MinGW-w64 cross compiler (posix threads), wine with its
# 32-bit half, and the GoogleTest sources. Run as root (CI and the project's
# machines are); otherwise it names what is missing.
set -euo pipefail

packages=(cmake ninja-build binutils-mingw-w64-i686 g++-mingw-w64-i686-posix googletest wine wine32:i386)

missing=()
for pkg in "${packages[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (as root: dpkg --add-architecture i386; apt-get update; apt-get install them)" >&2
  exit 1
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
