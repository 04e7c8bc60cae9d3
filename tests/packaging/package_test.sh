#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Packs the build in $1 into a .deb, unpacks it into a temporary root and
# runs the installed programs from there, in a directory of their own: the
# help, the versions, and a --fast load into a simulated variant-9 board
# with the monitor image the program carries.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/pack" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$work"/pack/zozuze_*.deb)
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -f "$deb" Package | grep -qx zozuze || fail "package name"
root=$work/root/usr
for f in bin/zozuze-cli bin/zozuze-record-pg bin/zozuze bin/zozuze-board share/man/man1/zozuze-board.1.gz share/man/man1/zozuze-cli.1.gz share/man/man1/zozuze.1.gz \
         share/applications/zozuze.desktop share/icons/hicolor/scalable/apps/zozuze.svg \
         share/bash-completion/completions/zozuze-cli share/zozuze/images/image_A.srec share/doc/zozuze/THIRD-PARTY share/doc/zozuze/copyright share/doc/zozuze/changelog.gz; do
  [ -e "$root/$f" ] || fail "not in the package: /usr/$f"
done
# The PostgreSQL client (and the OpenSSL it loads) stays out of the programs with the simulated boards.
for p in zozuze-cli zozuze zozuze-board; do
  ! ldd "$root/bin/$p" | grep -q 'libpq\|libssl' || fail "$p loads the PostgreSQL client"
done
grep -q '^Exec=zozuze$' "$root/share/applications/zozuze.desktop" || fail "desktop entry"
bash -n "$root/share/bash-completion/completions/zozuze-cli" || fail "completion script"
zgrep -q 'dialout' "$root/share/man/man1/zozuze-cli.1.gz" || fail "man page without the dialout note"
for page in zozuze zozuze-cli zozuze-board zozuze-record-pg; do
  [ -f "$root/share/man/man1/$page.1.gz" ] || fail "no man page of $page"
done
head -1 "$root/share/doc/zozuze/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright file not in the machine-readable format"

run=$work/run
mkdir -p "$run"
cd "$run"
"$root/bin/zozuze-cli" --help >help.txt || fail "zozuze-cli --help"
grep -q 'load' help.txt || fail "zozuze-cli --help names no load"
# One version: the package's, every program's and the changelog's.
version=$(dpkg-deb -f "$deb" Version)
[[ $version =~ ^[0-9]+\.[0-9]+ ]] || fail "package version $version"
[ "$("$root/bin/zozuze-cli" --version)" = "zozuze-cli $version" ] || fail "zozuze-cli --version is not $version"
[ "$("$root/bin/zozuze-board" --version)" = "zozuze-board $version" ] || fail "zozuze-board --version is not $version"
[ "$("$root/bin/zozuze-record-pg" --version)" = "zozuze-record-pg $version" ] || fail "zozuze-record-pg --version is not $version"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/bin/zozuze" --version)" = "zozuze $version" ] ||
  fail "zozuze --version without a display is not $version"
zcat "$root/share/doc/zozuze/changelog.gz" | head -1 | grep -qF "zozuze ($version) " || fail "changelog not of $version"

# 32 bytes at the start of variant 9's flash.
cat >mx.rom <<'ROM'
S31500C08000000102030405060708090A0B0C0D0E0F32
S31500C08010101112131415161718191A1B1C1D1E1F22
S70500000000FA
ROM
"$root/bin/zozuze-cli" srec info mx.rom >/dev/null || fail "the test ROM is not clean"
"$root/bin/zozuze-cli" load --port sim:9 --fast --rom mx.rom >load.txt 2>&1 || { cat load.txt >&2; fail "the --fast load"; }
grep -q 'Load file completed' load.txt || { cat load.txt >&2; fail "no completed load"; }
"$root/bin/zozuze-cli" load --port sim:9 --fast --rom mx.rom --json >load.json 2>&1 || { cat load.json >&2; fail "the --json load"; }
grep '"event":"result"' load.json | grep -qF "\"outcome\":\"completed\"" || fail "no completed result: $(cat load.json)"
grep '"event":"result"' load.json | grep -qF "\"version\":\"$version\"" || fail "the result is not of $version"
echo "package $(basename "$deb"): installed and ran"
