// SPDX-License-Identifier: GPL-2.0-or-later
// board_agreement_68k: runs the table of 68k monitor cases on both kinds of
// board and prints, per variant, how many cases the behavioural board and the
// CPU-level board saw alike (cases only machine code can suffer left out),
// and which checks differed.
#include <cstdio>
#include <map>
#include <string>

#include "tests/common/monitor_cases_68k.h"

using zz::sim::BoardKind;
using zz::sim::testing::MonitorCase;
using zz::sim::testing::MonitorCases68k;
using zz::sim::testing::Seen;

int main() {
  struct Tally {
    int run = 0;
    int agreeing = 0;
  };
  std::map<int, Tally> tally;
  for (const MonitorCase& c : MonitorCases68k()) {
    if (c.cpuOnly) continue;
    for (int variant : c.variants) {
      Seen cpu;
      Seen behavioural;
      c.run(variant, BoardKind::kCpu, cpu);
      c.run(variant, BoardKind::kBehavioural, behavioural);
      Tally& t = tally[variant];
      ++t.run;
      if (cpu.Lines() == behavioural.Lines()) {
        ++t.agreeing;
        continue;
      }
      std::printf("variant %d, %s: the boards differ\n", variant, c.name);
      const std::size_t n = std::max(cpu.Lines().size(), behavioural.Lines().size());
      for (std::size_t i = 0; i < n; ++i) {
        const std::string a = i < cpu.Lines().size() ? cpu.Lines()[i] : "(none)";
        const std::string b = i < behavioural.Lines().size() ? behavioural.Lines()[i] : "(none)";
        if (a != b) std::printf("  cpu: %s\n  behavioural: %s\n", a.c_str(), b.c_str());
      }
    }
  }
  int run = 0;
  int agreeing = 0;
  for (const auto& [variant, t] : tally) {
    std::printf("variant %d: %d / %d cases agree (%.0f %%)\n", variant, t.agreeing, t.run,
                100.0 * t.agreeing / t.run);
    run += t.run;
    agreeing += t.agreeing;
  }
  std::printf("all: %d / %d cases agree (%.0f %%)\n", agreeing, run, run > 0 ? 100.0 * agreeing / run : 0.0);
  return agreeing == run ? 0 : 1;
}
