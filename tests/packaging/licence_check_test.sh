#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The licence check refuses what it must: GPL-2.0-only next to LGPL-3.0 in
# one program (zozuze-cli as it was with libserialport), a library the
# notice has no row for, OpenSSL loaded beside Unicorn; and lets a version-3 library through when every
# other library offers a way around GPL-2.0-only.
set -euo pipefail
here=$(dirname "$0")
notice=$1
check() { bash "$here/licence_check.sh" "$@"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The notice as it was, with libserialport's row.
{ sed '/^\[end\]/d' "$notice"; echo "libserialport.so.0 | LGPL-3.0-or-later | libserialport"; echo "[end]"; } >"$work/notice"
if out=$(check "$work/notice" --needed "$here/fixtures/needed-serialport.txt"); then fail "passed: $out"; fi
grep -q 'zozuze-cli: REFUSED: GPL-2.0-only libunicorn.so.2 .* does not combine with libserialport.so.0' <<<"$out" ||
  fail "not refused for the combination: $out"

# The same libraries against today's notice: libserialport has no row.
if out=$(check "$notice" --needed "$here/fixtures/needed-serialport.txt"); then fail "passed: $out"; fi
grep -q 'REFUSED: no licence in THIRD-PARTY for libserialport.so.0' <<<"$out" ||
  fail "an unknown library not refused: $out"

# OpenSSL loaded by libpq next to Unicorn in one program (zozuze-cli as it
# was with libpq) is refused; the same client alone in a program fits, and
# a library it loads without a row is named, not refused.
if out=$(check "$notice" --needed "$here/fixtures/needed-libpq.txt"); then fail "passed: $out"; fi
grep -q 'zozuze-cli: REFUSED: GPL-2.0-only libunicorn.so.2 .* does not combine with libssl.so.3 (Apache-2.0) libcrypto.so.3' <<<"$out" ||
  fail "OpenSSL beside Unicorn not refused: $out"
grep -q 'zozuze-record-pg: fits: .*(no row, pulled in: libsasl2.so.2)' <<<"$out" || fail "the client alone refused: $out"

# Version 3 without Unicorn fits; Qt's GPL-2.0 choice lets Unicorn in.
printf '%s\n' "a: libserialport.so.0 libudev.so.1 libc.so.6" "b: libQt6Core.so.6 libunicorn.so.2" \
  "c: libstdc++.so.6 libunicorn.so.2" >"$work/fits"
out=$(check "$work/notice" --needed "$work/fits") || fail "refused: $out"
[ "$(grep -c ': fits:' <<<"$out")" = 3 ] || fail "$out"
echo "licence check: refuses and admits as it should"
