#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# `zozuze-cli ports` on a made-up machine (umockdev: sysfs and /dev of
# fixtures/usb-serial.umockdev, no udev database): every port with its links,
# driver and USB identity, the ports without hardware left out; the port map
# naming ports by their links. A link that points nowhere (which umockdev
# cannot show) lies in a folder of its own.
#   ports_umockdev_test.sh ZOZUZE-CLI FIXTURE
set -euo pipefail
cli=$1 fixture=$2
command -v umockdev-run >/dev/null || { echo "umockdev-run not installed (scripts/deps.sh)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# umockdev-run takes no comments, and its preload comes before a sanitizer's runtime.
sed '/^#/d' "$fixture" | sed '/./,$!d' >"$work/machine.umockdev"
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
by_id=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
mkdir -p "$work/by-id"
gone=$work/by-id/usb-Gone_Adapter_X1-if00-port0
ln -s ../../ttyUSB9 "$gone"

on_machine() { umockdev-run -d "$work/machine.umockdev" -- "$@"; }
has() { grep -qF -- "$2" <<<"$1" || fail "no \"$2\" in: $1"; }
hasnt() { if grep -qF -- "$2" <<<"$1"; then fail "\"$2\" in: $1"; fi; }

json=$(on_machine "$cli" ports --json) || fail "ports --json: exit $?"
for want in \
  '{"device":"/dev/ttyUSB0","by_id":["'$by_id'"],"by_path":["/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"],"transport":"usb","driver":"ftdi_sio","usb_vid":"0403","usb_pid":"6001","maker":"FTDI","product":"FT232R USB UART","description":null,"serial":"A50285BI"}' \
  '{"device":"/dev/ttyACM0","by_id":[],"by_path":["/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0"],"transport":"usb","driver":"cdc_acm","usb_vid":"2e8a","usb_pid":"000a","maker":null,"product":"Board Console","description":null,"serial":null}' \
  '{"device":"/dev/ttyS0","by_id":[],"by_path":[],"transport":"native","driver":"serial",' \
  'udev has no record of /dev/ttyUSB0, /dev/ttyACM0, /dev/ttyS0 (no udev database' \
  '"port_map":[{"name":"COM1","target":"/dev/ttyS0","mapped":false,"state":"present"}'; do
  has "$json" "$want"
done
listed=${json%%\"notes\"*}
hasnt "$listed" /dev/ttyS1
hasnt "$listed" /dev/ttyp0

text=$(on_machine "$cli" ports --port-map "COM3=$by_id,COM4=$gone") || fail "ports: exit $?"
has "$text" "  /dev/ttyUSB0  FTDI FT232R USB UART  (usb, driver ftdi_sio, USB 0403:6001, serial number A50285BI)
      $by_id
      /dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0
  /dev/ttyACM0  Board Console  (usb, driver cdc_acm, USB 2e8a:000a)"
has "$text" "  COM3  -> $by_id  mapped, present"
has "$text" "  COM4  -> $gone  mapped, no such device (a link to ../../ttyUSB9, which does not exist)"

# A link whose adapter is gone: the port cannot be opened, and says why.
printf '%s\n' S31500C08000000102030405060708090A0B0C0D0E0F32 S70500000000FA >"$work/mx.rom"
status=0
out=$(on_machine "$cli" load --port "$gone" --rom "$work/mx.rom" 2>&1) || status=$?
[ "$status" = 3 ] || fail "--port $gone: exit $status: $out"
has "$out" "$gone: no such device (a link to ../../ttyUSB9, which does not exist: the adapter unplugged?)"
hasnt "$out" "Load file completed"
echo "ports on the made-up machine: listed and named as they should be"
