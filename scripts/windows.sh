#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The Windows build: installs the mingw-w64 cross compiler and wine (Debian
# 12, root), builds the build-time generators natively (build-host),
# cross-builds build-windows/cli/zozuze-cli.exe and the window
# build-windows/winui/zozuze.exe, both statically linked, and packs them with
# a short README, the licence and the notices of the libraries the exes hold
# (LICENSE.txt, THIRD-PARTY.txt) into build-windows/zozuze-windows.zip. Extra
# targets to cross-build may follow as arguments (scripts/wine-test.sh adds
# the tests). ZZ_JOBS sets the parallel jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
# The cross compiler, wine and a virtual display for the tests, zip for the package.
bash scripts/deps.sh g++-mingw-w64-x86-64-posix wine wine64 zip xvfb python3

host=${ZZ_HOST_BUILD:-build-host}
win=${ZZ_WINDOWS_BUILD:-build-windows}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
jobs=${ZZ_JOBS:-$(nproc)}

# The generators run here, so they are built for this machine first (in an
# existing native build, such as the test build, if one is named).
if [ ! -f "$host/CMakeCache.txt" ]; then
  cmake -S . -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
fi
cmake --build "$host" -j "$jobs" --target embed_images

toolchain=()
[ -f "$win/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake)
cmake -S . -B "$win" -G Ninja "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DZZ_WERROR=ON -DZZ_HOST_TOOLS="$PWD/$host/zz_host_tools.cmake" "${launcher[@]}" >/dev/null
cmake --build "$win" -j "$jobs" --target zozuze-cli zozuze "$@"

package=$win/package
rm -rf "$package"
mkdir -p "$package"
cp "$win/cli/zozuze-cli.exe" "$win/winui/zozuze.exe" "$package/"
sed 's/$/\r/' LICENSE >"$package/LICENSE.txt"
sed 's/$/\r/' THIRD-PARTY >"$package/THIRD-PARTY.txt"
cat >"$package/README.txt" <<'TEXT'
ZO_Zuze flash loader for Windows (64-bit)

zozuze.exe (the window) and zozuze-cli.exe (the command line) need nothing
installed: copy them anywhere.

  zozuze
      the port dialog: pick the COM port, OK, then Start in the main window
      (mx.rom is read from the working directory)
  zozuze 1
      COM1 at once, and the load starts by itself (2: COM2)
  set ZOZUZE_PORTS=COM1=sim:9
      COM1 reaches a simulated variant-9 board (for trying it out)

  zozuze-cli ports
      the serial ports of this machine (COM1 and up, USB adapters too)
  zozuze-cli load --port COM3 --variant 9 --rom mx.rom
      one complete load: connect, monitor, erase, upload, verify
  zozuze-cli load --port sim:9 --rom mx.rom --fast
      the same into a simulated board (variants 9 and 10)
  zozuze-cli --help
      every command, option and exit status

Any COMn the system has can be named (COM1 to COM255). Ctrl-C stops a run
and closes the port (exit status 130). The simulated 68k boards (sim:1 to
sim:8) are not part of the Windows build.
TEXT
rm -f "$win/zozuze-windows.zip"
(cd "$package" && zip -q -9 "../zozuze-windows.zip" zozuze.exe zozuze-cli.exe README.txt LICENSE.txt THIRD-PARTY.txt)
ls -l "$win/cli/zozuze-cli.exe" "$win/winui/zozuze.exe" "$win/zozuze-windows.zip"
