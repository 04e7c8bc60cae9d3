#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The test command: installs what it needs, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test. Exits non-zero when a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${ZZ_TEST_BUILD:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZZ_SANITIZE=ON -DZZ_WERROR=ON
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600
# The Windows build under wine, with this build's generators and boards
# (ZZ_SKIP_WINE=1 leaves it out).
if [ -z "${ZZ_SKIP_WINE:-}" ]; then
  ZZ_HOST_BUILD="$build" bash scripts/wine-test.sh
fi
# Every fuzz target briefly, and every input kept after a fix (clang build of its own).
bash scripts/fuzz.sh --brief
