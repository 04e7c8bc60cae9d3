#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer + UBSan; a
# configuration of its own in build-fuzz/) and runs each from its seed corpus.
#
#   bash scripts/fuzz.sh           each target up to 10 million executions or 15 minutes
#   bash scripts/fuzz.sh --brief   each target a few seconds, and every kept input (the test run)
#   bash scripts/fuzz.sh TARGET..  only these targets
#   --parallel                    the targets at the same time (one process each)
#
# ZZ_FUZZ_RUNS and ZZ_FUZZ_SECONDS change the limits, ZZ_JOBS the build's
# parallel jobs (default: one per core), ZZ_FUZZ_BUILD the build folder. Inputs that crashed
# land in build-fuzz/artifacts/; the corpus grows in build-fuzz/corpus/ and
# the seeds in fuzz/corpus/ stay as committed. Ends non-zero when a target
# fails. Prints per target: executions, coverage (cov/ft) and the result.
set -euo pipefail
cd "$(dirname "$0")/.."

brief=0
parallel=0
targets=()
for a in "$@"; do
  case $a in
    --brief) brief=1 ;;
    --parallel) parallel=1 ;;
    *) targets+=("$a") ;;
  esac
done
if ((${#targets[@]} == 0)); then
  targets=(srec_fuzz host_replies_fuzz board_behavioural_fuzz board_cpu_fuzz rfc2217_fuzz)
fi
if ((brief)); then
  runs=${ZZ_FUZZ_RUNS:-100000000}
  seconds=${ZZ_FUZZ_SECONDS:-6}
else
  runs=${ZZ_FUZZ_RUNS:-10000000}
  seconds=${ZZ_FUZZ_SECONDS:-900}
fi

# A hang is an input still running after this many seconds: generous, since a
# run under nice on a busy machine gets little of the CPU.
timeout=${ZZ_FUZZ_TIMEOUT:-60}

bash scripts/deps.sh
build=${ZZ_FUZZ_BUILD:-build-fuzz}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZZ_FUZZ=ON \
  -DZZ_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j "${ZZ_JOBS:-$(nproc)}" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/artifacts" "$build/logs"
# Runs one target; its one-line result goes to $build/logs/TARGET.result.
run_target() {
  local t=$1
  local exe="$build/fuzz/$t" seeds="fuzz/corpus/$t" kept="fuzz/regressions/$t"
  local log="$build/logs/$t.log" result="$build/logs/$t.result"
  # Inputs that once failed run first, each once.
  if [ -d "$kept" ] && compgen -G "$kept/*" >/dev/null; then
    if ! "$exe" -timeout="$timeout" "$kept"/* >"$log.kept" 2>&1; then
      echo "$t: a kept input fails again:" >&2
      tail -n 30 "$log.kept" >&2
      echo "$t: kept input FAILED" >"$result"
      return 1
    fi
  fi
  local corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  local start status=0
  start=$(date +%s)
  "$exe" -runs="$runs" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" "$corpus" "$seeds" >"$log" 2>&1 || status=$?
  local took=$(($(date +%s) - start)) execs cov
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1)
  if ((status)); then
    echo "$t: FAILED (status $status); the log: $log" >&2
    grep -A 30 -m 1 'ERROR:\|==ERROR\|runtime error\|check failed\|deadly signal\|timeout' "$log" >&2 || tail -n 30 "$log" >&2
    echo "$t: FAILED after ${execs:-?} executions, $cov, ${took}s; input in $build/artifacts/" >"$result"
    return 1
  fi
  echo "$t: ${execs:-?} executions, $cov, ${took}s, no crash" >"$result"
}

failed=0
if ((parallel)); then
  pids=()
  for t in "${targets[@]}"; do
    run_target "$t" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
else
  for t in "${targets[@]}"; do run_target "$t" || failed=1; done
fi
for t in "${targets[@]}"; do cat "$build/logs/$t.result"; done
exit "$failed"
