// SPDX-License-Identifier: GPL-2.0-or-later
// The board-side cases of the 68k monitor on both kinds of board: each case
// of the table, on each of its variants, on the CPU-level board (the monitor
// image as machine code) and on the behavioural board (unless the case is
// one only machine code can suffer).
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "tests/common/monitor_cases_68k.h"

namespace zz::sim::testing {
namespace {

struct Run {
  std::size_t index;  // into MonitorCases68k()
  int variant;
  BoardKind kind;
};

std::vector<Run> Runs() {
  std::vector<Run> runs;
  const std::vector<MonitorCase>& table = MonitorCases68k();
  for (std::size_t i = 0; i < table.size(); ++i) {
    for (int variant : table[i].variants) {
      for (BoardKind kind : {BoardKind::kCpu, BoardKind::kBehavioural}) {
        if (kind == BoardKind::kBehavioural && table[i].cpuOnly) continue;
        runs.push_back({i, variant, kind});
      }
    }
  }
  return runs;
}

class MonitorCase68k : public ::testing::TestWithParam<Run> {};

TEST_P(MonitorCase68k, HoldsOnTheBoard) {
  const MonitorCase& c = MonitorCases68k()[GetParam().index];
  Seen seen;
  c.run(GetParam().variant, GetParam().kind, seen);
  EXPECT_TRUE(seen.Ok()) << seen.Failures();
}

INSTANTIATE_TEST_SUITE_P(Table, MonitorCase68k, ::testing::ValuesIn(Runs()),
                         [](const ::testing::TestParamInfo<Run>& run) {
                           return std::string(MonitorCases68k()[run.param.index].name) + "_v" +
                                  std::to_string(run.param.variant) + "_" + KindName(run.param.kind);
                         });

}  // namespace
}  // namespace zz::sim::testing
