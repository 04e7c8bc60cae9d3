// SPDX-License-Identifier: GPL-2.0-or-later
// exit_bench [ROUNDS]: how long the window's process lives after Exit, idle
// and in the middle of a wake-up exchange with a port that never answers
// (real time; the program is ui_exit_child, the windows as zozuze makes
// them, on the offscreen platform).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/ui/exit_child_run.h"

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::printf("Exit to the end of the process, %d rounds each (ms)\n", rounds);
  for (const char* mode : {"idle", "exchange"}) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
      const zz::ui::testing::ExitRun run = zz::ui::testing::RunExitChild(ZZ_EXIT_CHILD, mode, 10000);
      if (run.status != 0 || run.after_exit_ms < 0) {
        std::printf("%-9s round %d: the child ended with %d\n", mode, i + 1, run.status);
        return 1;
      }
      ms.push_back(run.after_exit_ms);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-9s min %7.1f  median %7.1f  max %7.1f\n", mode, ms.front(), ms[ms.size() / 2], ms.back());
  }
  return 0;
}
