#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the Debian packages the build and the tests need (Debian 12, root).
# Idempotent: asks apt only for what is missing, and updates its lists once.
# Packages named as arguments are installed as well (scripts/windows.sh).
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  srecord
  libcli11-dev libudev-dev
  qt6-base-dev
  gcc-m68k-linux-gnu binutils-m68k-linux-gnu libunicorn-dev
  clang libfuzzer-14-dev
  help2man dpkg-dev file umockdev
  libtelnet-dev ser2net
  libsqlite3-dev libpq-dev postgresql
  liblz4-dev
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root, or install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
