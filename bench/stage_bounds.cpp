// SPDX-License-Identifier: GPL-2.0-or-later
// stage_bounds: the longest each stage of the command line's run waits on a
// board that has gone silent, per variant, as a Markdown table (the
// window's erase for comparison).
#include <cstdio>

#include "loader/variants.h"
#include "loader/wait_bounds.h"

int main() {
  const auto s = [](zz::Micros us) { return static_cast<double>(us) / zz::kMicrosPerSecond; };
  std::printf("| variant | connect | download | erase (sectors x worst case) | upload block | verify | read frame | window's erase |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (int v = 1; v <= zz::kVariantCount; ++v) {
    const zz::StageBounds b = zz::StageBoundsOf(v, zz::WaitBounds::kByWork, true);
    const zz::StageBounds w = zz::StageBoundsOf(v, zz::WaitBounds::kSpecified, false);
    const zz::EraseWork e = zz::EraseWorkOf(v);
    std::printf("| %d | %.1f s | %.1f s | %.1f s (%d x %g s) | %.1f s | %.1f s | %.1f s | %.1f s |\n", v, s(b.connect),
                s(b.download), s(b.erase), e.sectors, s(e.worst_per_sector), s(b.upload), s(b.verify), s(b.read),
                s(w.erase));
  }
  return 0;
}
