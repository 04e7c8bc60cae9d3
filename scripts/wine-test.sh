#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The Windows build under wine: the Win32 port's tests against a
# pseudo-terminal that wine maps as a COM port, zozuze-cli.exe on a
# simulated board, on an absent port and on its own output-file checks, and
# the window zozuze.exe on a virtual display (Xvfb), read back through its
# controls by tests/winui/window_probe.
# Exits non-zero when a check fails. scripts/test.sh runs it (set
# ZZ_SKIP_WINE=1 there to leave it out).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
bash scripts/windows.sh win32_port_tests window_probe
host=${ZZ_HOST_BUILD:-build-host}
win=${ZZ_WINDOWS_BUILD:-build-windows}
cmake --build "$host" -j "${ZZ_JOBS:-$(nproc)}" --target pty_peer zozuze-board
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

# Statically linked: each exe asks only for DLLs every Windows has.
system_dlls_only() {  # system_dlls_only EXE
  local dll extra=""
  for dll in $(x86_64-w64-mingw32-objdump -p "$1" | awk '/DLL Name:/ {print toupper($3)}'); do
    case $dll in
      KERNEL32.DLL | USER32.DLL | GDI32.DLL | COMCTL32.DLL | SHELL32.DLL | ADVAPI32.DLL | MSVCRT.DLL | WS2_32.DLL) ;;
      *) extra="$extra $dll" ;;
    esac
  done
  [ -z "$extra" ] && echo "system DLLs only" || echo "outside the system set:$extra"
}
check "zozuze-cli.exe: system DLLs" 0 "system DLLs only" -- system_dlls_only "$win/cli/zozuze-cli.exe"
check "zozuze.exe: system DLLs" 0 "system DLLs only" -- system_dlls_only "$win/winui/zozuze.exe"

cli=$win/cli/zozuze-cli.exe
# The first 64 records (2 KB from 0xC08000) and the end record.
{ head -n 65 examples/mx.rom; tail -n 1 examples/mx.rom; } >"$tmp/small.rom"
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

# The window. Wine draws its windows on an X display: a virtual one here,
# without a window manager (so wine manages the windows itself and does
# not wait for one when a window closes).
start_display() {
  exec 8>"$tmp/display"
  Xvfb -displayfd 8 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    [ -s "$tmp/display" ] && break
    sleep 0.1
  done
  export DISPLAY=":$(head -n 1 "$tmp/display")"
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
}
exe=$PWD/$win/winui/zozuze.exe
probe=$PWD/$win/tests/winui/window_probe.exe
mkdir -p "$tmp/window"
cp "$tmp/small.rom" "$tmp/window/mx.rom"

# window NAME SECONDS FINAL_TEXT...: zozuze.exe 1 in a folder holding
# mx.rom (COM1, the load starts by itself); the probe logs every state of
# the main window to $tmp/NAME.log until the status line starts with a
# final text, then presses Exit, which must end the program within 0.5 s.
window() {
  local name=$1 seconds=$2
  shift 2
  (cd "$tmp/window" && exec wine "$exe" 1) >"$tmp/$name.out" 2>&1 &
  local pid=$!
  pids+=($pid)
  local status=0
  wine "$probe" watch "$seconds" "$@" >"$tmp/$name.log" 2>&1 || status=$?
  if [ "$status" -eq 0 ] && [ -n "${shot:-}" ]; then
    wine "$probe" shot "$shot.bmp" >>"$tmp/$name.log" 2>&1 && python3 tests/winui/bmp_to_png.py "$shot.bmp" "$shot.png" &&
      rm -f "$shot.bmp" || status=$?
  fi
  wine "$probe" exit 500 >>"$tmp/$name.log" 2>&1 || status=$?
  wait "$pid" || true
  # Kept beside the build for a look afterwards.
  mkdir -p "$win/window-logs"
  cp "$tmp/$name.log" "$win/window-logs/"
  if [ "$status" -ne 0 ]; then
    echo "FAIL window $name: the probe saw:" >&2
    cat "$tmp/$name.log" >&2
    failures=$((failures + 1))
    return 1
  fi
}
# seen NAME WHAT TEXT...: every TEXT is on one line of the window's log.
seen() {
  local name=$1 what=$2
  shift 2
  local lines
  lines=$(cat "$tmp/$name.log")
  for t in "$@"; do lines=$(grep -F -- "$t" <<<"$lines" || true); done
  if [ -z "$lines" ]; then
    echo "FAIL window $name: $what: no state with: $*" >&2
    cat "$tmp/$name.log" >&2
    failures=$((failures + 1))
  else
    echo "ok   window $name: $what"
  fi
}
# never NAME TEXT: no state of the window showed TEXT.
never() {
  if grep -qF -- "$2" "$tmp/$1.log"; then
    echo "FAIL window $1: showed \"$2\"" >&2
    failures=$((failures + 1))
  fi
}
completed="status=Load file completed ..."

if command -v Xvfb >/dev/null; then
  start_display
  window_start=$(date +%s)
  # A variant-9 board on COM1, whose flash afterwards holds the ROM.
  start_pty board1 "$board" --variant 9 --pty --flash-out "$tmp/window-flash.srec"
  board_pid=${pids[-1]}
  ln -sfn "$pty" "$dosdevices/com1"
  # The completed window's picture is kept beside the build.
  if shot=$PWD/$win/zozuze_win_completed window load 90 "Load file completed" "Time Out" "Verify ERROR" "Operation" "Load ROM"; then
    seen load "the port dialog took COM1 and OK" "port dialog: shown, client 0x0"
    seen load "connected" "status=Loading ZOZEZ to target .... " "lamps=GWWWWW" "start=off" "restart=off/hidden" "port=COM1"
    seen load "monitor running" "status=ZOZEZ is Running ... " "lamps=GGWWWW" "start=off"
    seen load "erased" "lamps=GGGGWW" "start=off" "restart=off"
    seen load "completed" "final: $completed | detail= | hint= | lamps=GGGGGG | start=on | restart=on |"
    seen load "Exit ended the program" "exit took"
  fi
  kill "$board_pid"
  wait "$board_pid" || true
  check "window load: the flash holds the ROM" 0 "" -- \
    srec_cmp "$tmp/small.rom" -motorola "$tmp/window-flash.srec" -motorola -crop 0xC08000 0xC08800

  # A board whose flash loses a bit of 0xC08010: the verify fails, and
  # Restart Receiver stays disabled.
  start_pty board2 "$board" --variant 9 --pty --faults fade=0xC08010
  board_pid=${pids[-1]}
  ln -sfn "$pty" "$dosdevices/com1"
  if window verify 90 "Load file completed" "Time Out" "Verify ERROR" "Operation" "Load ROM"; then
    seen verify "verify failure" "final: status=Verify ERROR at 0xC08010 ...." "0xC08010" \
      "hint=the board still runs the monitor: switch it off and on, then press Start" "lamps=GGGGWW" "start=on" "restart=off"
    never verify "$completed"
  fi
  kill "$board_pid"
  wait "$board_pid" || true

  # Nothing answers on COM1: the time-out, Start disabled.
  mkfifo "$tmp/silent.in"
  exec 9<>"$tmp/silent.in"
  "$host/tests/windows/pty_peer" silent <&9 >"$tmp/silent" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    pty=$(head -n 1 "$tmp/silent" 2>/dev/null || true)
    [ -n "$pty" ] && break
    sleep 0.1
  done
  ln -sfn "$pty" "$dosdevices/com1"
  if window silent 120 "Time Out" "Load file completed" "Operation"; then
    seen silent "time-out" "final: status=Time Out - Cannot connect to target .... | detail=" "lamps=WWWWWW" "start=off" "restart=off/hidden"
    never silent "$completed"
  fi

  # The simulated boards: sim:9 runs here (Exit in the middle of the upload
  # ends it at once), the 68k ones are not built for Windows.
  export ZOZUZE_PORTS=COM1=sim:9
  if window sim9 60 "Loading mx.rom" "Time Out" "Operation" "Load ROM"; then
    seen sim9 "sim:9 reached the upload" "final: status=Loading mx.rom" "lamps=GGGG"
  fi
  export ZOZUZE_PORTS=COM1=sim:1
  if window sim1 30 "Time Out" "Operation" "Load file completed"; then
    seen sim1 "sim:1 is not for Windows" "final: status=" "run on Linux only" "start="
    never sim1 "$completed"
  fi
  unset ZOZUZE_PORTS
  rm -f "$dosdevices/com1"
  echo "     window runs: $(($(date +%s) - window_start)) s"
else
  echo "FAIL window: no Xvfb (scripts/deps.sh installs it)" >&2
  failures=$((failures + 1))
fi

end=$(date +%s)
echo "wine tests: build $((built - start)) s, runs $((end - built)) s, $failures failed"
[ "$failures" -eq 0 ]
