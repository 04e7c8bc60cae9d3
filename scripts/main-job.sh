#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The main job: installs what it needs, builds, and loads the example ROM into
# a simulated variant-9 board in real time, as an operator would see it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${ZZ_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZZ_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target zozuze-cli
"$build/cli/zozuze-cli" load --port sim:9 --variant 9 --rom examples/mx.rom --restart "$@"
