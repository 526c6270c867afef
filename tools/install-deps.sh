#!/usr/bin/env bash
# Installs the Debian packages the build, the suite and the tools need, when any is
# missing; with package names as arguments, those instead. Run as root (CI and the
# project's machines are); otherwise it names them.
set -euo pipefail

packages=(cmake ninja-build g++ make binutils clang libclang-rt-14-dev libgtest-dev libgmock-dev
  libcli11-dev nlohmann-json3-dev ffmpeg pkg-config libavformat-dev libavcodec-dev libavutil-dev
  libswscale-dev)
[ $# -gt 0 ] && packages=("$@")

missing=()
for pkg in "${packages[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (install them with apt-get as root)" >&2
  exit 1
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
