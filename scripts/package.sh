#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the Debian package (zozuze_<version>_<arch>.deb) in build-package/,
# from a fresh clone as well: installs what it needs, builds the programs and
# man pages of the package (Release, no tests or benchmarks) and packs them
# with CPack, then has lintian check it. ZZ_PACKAGE_BUILD names another
# build folder, ZZ_JOBS the compile jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
# lintian checks the package at the end.
bash scripts/deps.sh lintian
build=${ZZ_PACKAGE_BUILD:-build-package}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# Reproducible: the commit's time stands for "now" (the changelog's date,
# the man pages', the archive's file times), and no path of this checkout or
# of the build folder is left in the programs.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date -u -r CMakeLists.txt +%s)
fi
export SOURCE_DATE_EPOCH
mkdir -p "$build"
# Hardened as Debian builds its packages (fortified C calls, read-only
# relocations bound at start).
flags="-ffile-prefix-map=$PWD=. -ffile-prefix-map=$(cd "$build" && pwd)=build -D_FORTIFY_SOURCE=2 -fstack-protector-strong"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZZ_BUILD_TESTS=OFF "${launcher[@]}" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro -Wl,-z,now"
cmake --build "$build" -j "${ZZ_JOBS:-$(nproc)}" --target zozuze-cli zozuze zozuze-board man_pages
rm -f "$build"/zozuze_*.deb
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/zozuze_*.deb)
ls -l "$deb"
# No error and no warning (the overrides, each with its reason, are in the package).
lintian --fail-on error,warning "$deb"
