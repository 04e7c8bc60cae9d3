#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The Windows build under wine: the Win32 port's tests against a
# pseudo-terminal that wine maps as a COM port, and zozuze-cli.exe on a
# simulated board, on an absent port and on its own output-file checks.
# Exits non-zero when a check fails. scripts/test.sh runs it (set
# ZZ_SKIP_WINE=1 there to leave it out).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
bash scripts/windows.sh win32_port_tests
host=${ZZ_HOST_BUILD:-build-host}
win=${ZZ_WINDOWS_BUILD:-build-windows}
cmake --build "$host" -j "$(nproc)" --target pty_peer zozuze-board
built=$(date +%s)

export WINEPREFIX=${ZZ_WINEPREFIX:-$PWD/$win/wineprefix}
export WINEDEBUG=-all
# No Mono or Gecko download prompts: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
# One wine server for every run here (each run would otherwise start its own).
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
if [ ! -d "$WINEPREFIX/dosdevices" ]; then
  prefix_start=$(date +%s)
  wineboot -i >/dev/null 2>&1 || true
  echo "     wine prefix made in $(($(date +%s) - prefix_start)) s"
fi
dosdevices=$WINEPREFIX/dosdevices

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# Starts `$@` in the background with its output in $tmp/$name; sets `pty` to
# the path on its first line.
start_pty() {
  local name=$1
  shift
  "$@" >"$tmp/$name" 2>"$tmp/$name.err" </dev/null &
  pids+=($!)
  for _ in $(seq 100); do
    pty=$(head -n 1 "$tmp/$name" 2>/dev/null || true)
    [ -n "$pty" ] && return 0
    sleep 0.1
  done
  echo "wine-test: $name printed no pseudo-terminal: $(cat "$tmp/$name.err")" >&2
  exit 1
}

failures=0
check() {  # check NAME EXPECTED_STATUS TEXT_EXPECTED_IN_OUTPUT -- COMMAND...
  local name=$1 want=$2 text=$3
  shift 4
  local status=0
  "$@" >"$tmp/out" 2>&1 || status=$?
  if [ "$status" -ne "$want" ] || ! grep -qF -- "$text" "$tmp/out"; then
    echo "FAIL $name: exit $status (expected $want), output:" >&2
    cat "$tmp/out" >&2
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# The port's own tests: COM10 (opened in the device-namespace form) is the
# far end held by pty_peer. pty_peer ends with its standard input, so it
# gets a pipe that stays open while it runs.
mkfifo "$tmp/peer.in"
exec 7<>"$tmp/peer.in"
"$host/tests/windows/pty_peer" <&7 >"$tmp/peer" 2>"$tmp/peer.err" &
pids+=($!)
for _ in $(seq 100); do
  pty=$(head -n 1 "$tmp/peer" 2>/dev/null || true)
  [ -n "$pty" ] && break
  sleep 0.1
done
ln -sfn "$pty" "$dosdevices/com10"
rm -f "$dosdevices/com9"
check "Win32 port tests" 0 "PASSED" -- env ZZ_WINE_COM=COM10 wine "$win/tests/windows/win32_port_tests.exe"

cli=$win/cli/zozuze-cli.exe
head -n 65 examples/mx.rom >"$tmp/small.rom"
check "absent COM9" 3 "cannot open COM9" -- wine "$cli" load --port COM9 --variant 9 --rom "$tmp/small.rom"
check "sim:9 load" 0 "load completed" -- wine "$cli" load --port sim:9 --variant 9 --fast --rom "$tmp/small.rom"
check "sim:1 is Linux-only" 2 "run on Linux only" -- wine "$cli" load --port sim:1 --variant 1 --fast --rom "$tmp/small.rom"
# The same file by another name (wine's Z: drive) is the ROM itself.
check "trace over the ROM" 2 "is the input file" -- \
  wine "$cli" load --port sim:9 --fast --rom "$tmp/small.rom" --trace "Z:${tmp//\//\\}\\small.rom"
check "ports" 0 "Serial ports:" -- wine "$cli" ports

# A whole variant-9 load on a COM port: a simulated board on the far end,
# whose flash afterwards holds the ROM (the 64 records of 32 bytes from
# 0xC08000 that small.rom holds).
board=$host/board/zozuze-board
if [ -x "$board" ]; then
  start_pty board "$board" --variant 9 --pty --flash-out "$tmp/flash.srec"
  board_pid=${pids[-1]}
  ln -sfn "$pty" "$dosdevices/com5"
  load_start=$(date +%s)
  check "COM5 load" 0 "load completed" -- wine "$cli" load --port COM5 --variant 9 --rom "$tmp/small.rom"
  echo "     COM5 load: $(($(date +%s) - load_start)) s"
  kill "$board_pid"
  wait "$board_pid" || true
  check "COM5 flash holds the ROM" 0 "" -- \
    srec_cmp "$tmp/small.rom" -motorola "$tmp/flash.srec" -motorola -crop 0xC08000 0xC08800
else
  echo "FAIL COM5 load: no zozuze-board in $host" >&2
  failures=$((failures + 1))
fi

end=$(date +%s)
echo "wine tests: build $((built - start)) s, runs $((end - built)) s, $failures failed"
[ "$failures" -eq 0 ]
