#!/usr/bin/env bash
# The main job: installs what it needs, builds, and runs the most complete
# thing that exists (see README).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${ZZ_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" -L link --output-on-failure
