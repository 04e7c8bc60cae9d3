// SPDX-License-Identifier: GPL-2.0-or-later
// The board-side cases of the S1C33 monitors, each on both kinds of board:
// the behavioural monitor and the CPU-level board running image A or B.
// Both must pass every case and see the same (cases only a CPU can suffer
// run on the CPU-level board alone).
#include <gtest/gtest.h>

#include "tests/common/s1c33_board_cases.h"

namespace zz::sim::testing {
namespace {

struct Param {
  std::size_t index;
  int variant;
};

class S1c33Board : public ::testing::TestWithParam<Param> {};

TEST_P(S1c33Board, HoldsOnBothKindsAndTheyAgree) {
  const S1c33Case& c = S1c33Cases()[GetParam().index];
  const int variant = GetParam().variant;
  std::vector<BoardKind> kinds{BoardKind::kCpu};
  if (!c.cpuOnly) kinds.push_back(BoardKind::kBehavioural);
  std::vector<CaseSeen> seen;
  for (BoardKind kind : kinds) {
    seen.push_back(RunS1c33Case(c, variant, kind));
    for (const std::string& f : seen.back().failed) ADD_FAILURE() << KindName(kind) << " board: " << f;
  }
  if (seen.size() == 2) {
    EXPECT_EQ(seen[0].replies, seen[1].replies) << "the replies differ between the kinds";
    EXPECT_EQ(seen[0].diag, seen[1].diag) << "DiagWord differs between the kinds";
    EXPECT_EQ(seen[0].flashChanges, seen[1].flashChanges) << "the flash changed differently";
  }
}

std::vector<Param> AllCases() {
  std::vector<Param> out;
  for (int variant : {9, 10}) {
    for (std::size_t i = 0; i < S1c33Cases().size(); ++i) {
      if (CaseApplies(S1c33Cases()[i], variant)) out.push_back({i, variant});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, S1c33Board, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Param>& p) {
                           return std::string(S1c33Cases()[p.param.index].name) + "_v" +
                                  std::to_string(p.param.variant);
                         });

}  // namespace
}  // namespace zz::sim::testing
