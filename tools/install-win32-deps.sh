#!/usr/bin/env bash
# Installs what the 32-bit Windows build and its run under wine need, when any
# is missing: the MinGW-w64 cross compiler (posix threads), wine with its
# 32-bit half, and the GoogleTest sources. wine32 needs the i386 architecture,
# which is added first (as root).
set -euo pipefail
cd "$(dirname "$0")"

if [ "$(id -u)" -eq 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
exec bash install-deps.sh cmake ninja-build binutils-mingw-w64-i686 g++-mingw-w64-i686-posix googletest \
  wine wine32:i386
