// SPDX-License-Identifier: GPL-2.0-or-later
// board_agreement: runs the board-side cases of the S1C33 monitors on both
// kinds of simulated board (the behavioural monitor and the CPU-level board
// running image A or B) and prints, per variant, how many cases saw the same
// on both (replies, DiagWord, flash changes, expectations) out of those run;
// the cases only a CPU can suffer are left out. Then the figures the
// behavioural model derives from the CPU: the CmdFlashCrc time for 64 KB and
// the longest pause inside a frame the monitor waits through.
#include <cstdio>

#include "tests/common/s1c33_board_cases.h"

int main() {
  using namespace zz::sim::testing;
  bool all = true;
  for (int variant : {9, 10}) {
    int run = 0;
    int agree = 0;
    for (const S1c33Case& c : S1c33Cases()) {
      if (!CaseApplies(c, variant) || c.cpuOnly) continue;
      ++run;
      const CaseSeen cpu = RunS1c33Case(c, variant, BoardKind::kCpu);
      const CaseSeen model = RunS1c33Case(c, variant, BoardKind::kBehavioural);
      if (cpu == model) {
        ++agree;
      } else {
        std::printf("  variant %d, %s: the kinds differ\n", variant, c.name);
      }
    }
    all = all && agree == run;
    std::printf("variant %d: %d / %d cases agree (%.0f %%)\n", variant, agree, run,
                run == 0 ? 0.0 : 100.0 * agree / run);
  }
  for (int variant : {9, 10}) {
    for (BoardKind kind : {BoardKind::kCpu, BoardKind::kBehavioural}) {
      std::printf("variant %d, %s board: CmdFlashCrc of 64 KB answered after %.2f ms; byte time-out %.2f ms\n",
                  variant, KindName(kind), static_cast<double>(CrcReplyTime(variant, kind, 0x10000)) / 1000.0,
                  static_cast<double>(LongestPauseServed(variant, kind)) / 1000.0);
    }
  }
  return all ? 0 : 1;
}
