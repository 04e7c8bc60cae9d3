#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the Debian package (zozuze_<version>_<arch>.deb) in build-package/,
# from a fresh clone as well: installs what it needs, builds the programs and
# man pages of the package (Release, no tests or benchmarks) and packs them
# with CPack.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${ZZ_PACKAGE_BUILD:-build-package}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZZ_BUILD_TESTS=OFF "${launcher[@]}"
cmake --build "$build" -j "$(nproc)" --target zozuze-cli zozuze zozuze-board man_pages
(cd "$build" && cpack -G DEB)
ls -l "$build"/zozuze_*.deb
