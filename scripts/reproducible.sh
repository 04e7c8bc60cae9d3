#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the Debian package twice from the committed sources, in two fresh
# folders of different names, and compares the two .deb files byte for
# byte (where they differ, the files inside that differ are named). Takes
# minutes: not part of the test command. ZZ_JOBS: compile jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${ZZ_REPRO_DIR:-build-repro}
rm -rf "$work"
mkdir -p "$work"
# Each build from a clone of HEAD: nothing uncommitted takes part.
commit=$(git rev-parse HEAD)
for n in 1 2; do
  git clone -q --shared --no-checkout . "$work/src-$n"
  git -C "$work/src-$n" checkout -q --detach "$commit"
done
# The second build in a folder of another name and path length.
(cd "$work/src-1" && ZZ_PACKAGE_BUILD=build-package bash scripts/package.sh >"../build-1.log" 2>&1) ||
  { tail -20 "$work/build-1.log"; exit 1; }
(cd "$work/src-2" && ZZ_PACKAGE_BUILD=out/second-build bash scripts/package.sh >"../build-2.log" 2>&1) ||
  { tail -20 "$work/build-2.log"; exit 1; }
a=$(ls "$work"/src-1/build-package/zozuze_*.deb)
b=$(ls "$work"/src-2/out/second-build/zozuze_*.deb)
cp "$a" "$work/first.deb"
cp "$b" "$work/second.deb"
sha256sum "$work/first.deb" "$work/second.deb"
if cmp -s "$work/first.deb" "$work/second.deb"; then
  echo "reproducible: $(basename "$a") is byte-identical in both builds"
  exit 0
fi
echo "NOT reproducible: the two builds of $(basename "$a") differ" >&2
for n in first second; do
  mkdir -p "$work/$n"
  dpkg-deb -R "$work/$n.deb" "$work/$n"
done
diff -r "$work/first" "$work/second" >&2 || true
exit 1
