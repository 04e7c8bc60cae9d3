#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs whole_load_bench over real embedded firmware from Debian's open
# firmware packages (a logic analyser's and a wireless adapter's), installed
# here when missing (as root). Usage: bench/whole_load_bench.sh [BUILD_DIR] [--cpu]
set -euo pipefail
build=${1:-build-test}
shift || true
packages=(sigrok-firmware-fx2lafw firmware-ath9k-htc)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
"$build/bench/whole_load_bench" "$@" \
  /usr/share/sigrok-firmware/fx2lafw-hantek-6022be.fw \
  /lib/firmware/ath9k_htc/htc_9271-1.4.0.fw \
  /lib/firmware/ath9k_htc/htc_7010-1.4.0.fw
