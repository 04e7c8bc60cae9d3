// SPDX-License-Identifier: GPL-2.0-or-later
// Every stage's wait is bounded by its work: a board that falls silent as a
// stage begins ends that stage within its bound, with the stage's failure
// text, and never in "completed" (virtual time, both CPU families, both
// erase forms).
#include <gtest/gtest.h>

#include "loader/wait_bounds.h"
#include "tests/common/sim_load.h"

namespace zz::testing {
namespace {

// Makes the board silent as `stage` begins and notes when it began and when
// the run ended.
class SilenceAt final : public SilentLoadDisplay {
 public:
  SilenceAt(SimLoad& s, LoadStage stage) : s_(s), stage_(stage) {}
  void StageBegins(LoadStage stage) override {
    if (stage == stage_ && began_ < 0) {
      began_ = s_.Clock().Now();
      s_.Board().Faults().silent = true;
    }
    if (stage == LoadStage::kEnded) ended_ = s_.Clock().Now();
  }
  void ShowStatus(const std::string& text) override { statuses.push_back(text); }
  Micros Waited() const { return ended_ - began_; }

  std::vector<std::string> statuses;
  Micros began_ = -1;
  Micros ended_ = -1;

 private:
  SimLoad& s_;
  LoadStage stage_;
};

struct StageCase {
  LoadStage stage;
  Micros StageBounds::*bound;
  const char* failure;  // the start of the stage's failure text
};

const StageCase kStages[] = {
    {LoadStage::kConnect, &StageBounds::connect, status::kTimeOut},
    {LoadStage::kDownload, &StageBounds::download, status::kDownloadAborted},
    {LoadStage::kErase, &StageBounds::erase, status::kMonitorNotResponding},
    {LoadStage::kUpload, &StageBounds::upload, status::kRomError},
    {LoadStage::kVerify, &StageBounds::verify, "Verify ERROR at"},
};

TEST(StageBounds, ASilentBoardEndsEachStageWithinItsBound) {
  for (const int variant : {2, 8, 9, 10}) {
    const std::uint32_t base = variant >= 9 ? 0xC10000 : 0x400000;
    const RomFile rom(Records(base, 12, 32));
    const StageBounds bounds = StageBoundsOf(variant, WaitBounds::kByWork, true);
    for (const StageCase& c : kStages) {
      SimLoad s(variant);
      SilenceAt display(s, c.stage);
      s.Session().NewRun(display);
      s.Session().SetTargetVariant(variant);
      s.Session().SetRomFile(rom.Path());
      s.Session().SetFindsMonitor(true);
      s.Session().SetWaitBounds(WaitBounds::kByWork);
      const LoadOutcome outcome = s.Session().Run();
      const std::string at = "variant " + std::to_string(variant) + " stage " + std::to_string(static_cast<int>(c.stage));
      ASSERT_GE(display.began_, 0) << at;
      EXPECT_NE(outcome, LoadOutcome::kCompleted) << at;
      EXPECT_LE(display.Waited(), bounds.*c.bound) << at;
      ASSERT_FALSE(display.statuses.empty()) << at;
      EXPECT_TRUE(display.statuses.back().starts_with(c.failure)) << at << ": " << display.statuses.back();
      for (const std::string& shown : display.statuses) EXPECT_NE(shown, status::kLoadCompleted) << at;
    }
  }
}

// The window waits for the erase as it always has: 20 waits of up to 30 s.
TEST(StageBounds, TheWindowKeepsItsEraseAttempts) {
  const EraseWait window = EraseWaitOf(9, WaitBounds::kSpecified);
  EXPECT_EQ(window.attempts, 20);
  EXPECT_EQ(window.tenths, 300);
  // The command line's bound follows the chip: more sectors, a longer wait,
  // and far below the window's ten minutes.
  EXPECT_GT(EraseStatusBound(5, WaitBounds::kByWork), EraseStatusBound(9, WaitBounds::kByWork));
  EXPECT_LT(EraseStatusBound(5, WaitBounds::kByWork), EraseStatusBound(5, WaitBounds::kSpecified));
  // A slow erase within the chip's worst case still completes.
  SimLoad s(9);
  s.Board().Faults().erase_factor = 8.0;
  s.Session().SetWaitBounds(WaitBounds::kByWork);
  const RomFile rom(Records(0xC10000, 4, 32));
  EXPECT_EQ(s.Load(rom.Path()), 0);
  EXPECT_EQ(s.Session().Outcome(), LoadOutcome::kCompleted);
}

}  // namespace
}  // namespace zz::testing
