// SPDX-License-Identifier: GPL-2.0-or-later
// The main window's decisions, fed the load run's display calls as the
// stages make them: Restart Receiver after a failed or unfinished erase,
// upload or verify, the detail line and its hint, the focus, Timer1.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "window/main_view.h"

namespace zz::window {
namespace {

// Records what the view had drawn and done.
class Host final : public MainViewHost {
 public:
  void DrawStatus(const MainViewState&) override {}
  void DrawDetail(const MainViewState& s) override { detail_draws.push_back(s.detail + "|" + s.hint); }
  void DrawLamp(int, bool) override {}
  void DrawProgress(const MainViewState&) override {}
  void DrawButtons(const MainViewState&) override {}
  void FocusStart() override { events.push_back("focus-start"); }
  void ReleaseFocus() override { events.push_back("release-focus"); }
  void Timer1Due() override { events.push_back("tick"); }
  std::vector<std::string> detail_draws;
  std::vector<std::string> events;
};

LampFlags AllGreen() { return {true, true, true, true, true, true}; }

class View : public ::testing::Test {
 protected:
  // The display calls of a run, in the order the run makes them.
  void Connect() {
    ASSERT_TRUE(view.PressStart());
    view.StageBegins(LoadStage::kConnect);
    view.SetStartEnabled(false);
  }
  void ConnectAndHandOver() {
    Connect();
    view.StageBegins(LoadStage::kDownload);
    view.StageBegins(LoadStage::kHandOver);
    view.HandOverDue();
    ASSERT_TRUE(view.Timer1Timer());
    view.StageBegins(LoadStage::kErase);
    view.StageBegins(LoadStage::kUpload);
  }
  void CompletedLoad() {
    ConnectAndHandOver();
    view.StageBegins(LoadStage::kVerify);
    view.ShowStatus(status::kLoadCompleted);
    view.RunEnded(LoadOutcome::kCompleted, true);
    view.PaintLamps(AllGreen());
    view.EnableRestart();  // the lamps' refresh with "Up Load Completed" set
    view.SetStartEnabled(true);
  }
  void VerifyFails() {
    ConnectAndHandOver();
    // The upload's own end may enable Restart Receiver before the verify.
    view.EnableRestart();
    view.StageBegins(LoadStage::kVerify);
    view.Notice("verify: the flash at 0xC08010 holds 0x10 where the ROM has 0x11");
    view.ShowStatus(VerifyErrorText(0xC08010));
    view.RunEnded(LoadOutcome::kVerifyFailed, true);
    view.SetStartEnabled(true);
  }
  void TimesOut(const std::string& why = "") {
    Connect();
    if (!why.empty()) view.Notice(why);
    view.ShowStatus(status::kTimeOut);
    view.RunEnded(LoadOutcome::kCannotConnect, false);
  }

  Host host;
  MainView view{host};
};

TEST_F(View, RestartOnlyWhileTheFlashHoldsACompletedLoad) {
  EXPECT_FALSE(view.State().restart_enabled);
  EXPECT_FALSE(view.PressRestart());
  CompletedLoad();
  EXPECT_TRUE(view.State().restart_enabled);
  EXPECT_TRUE(view.State().restart_shown);

  // A later run that fails before its erase leaves the flash as it was.
  TimesOut();
  EXPECT_TRUE(view.State().restart_enabled);
  view.SetStartEnabled(true);

  // One that erases and fails its verify: disabled from the erase on, and
  // an enabling before the verify's end does not count.
  VerifyFails();
  EXPECT_FALSE(view.State().restart_enabled);
  EXPECT_TRUE(view.State().restart_shown);
  EXPECT_FALSE(view.PressRestart());

  // Nor after a run stopped in its erase, nor after a lamp refresh.
  ConnectAndHandOver();
  view.RunEnded(LoadOutcome::kStopped, true);
  view.EnableRestart();
  EXPECT_FALSE(view.State().restart_enabled);

  view.SetStartEnabled(true);
  CompletedLoad();
  EXPECT_TRUE(view.State().restart_enabled);
  EXPECT_TRUE(view.PressRestart());
}

TEST_F(View, DetailLineShowsTheRunsFaultAndWhatToDo) {
  // A port that does not open: its reason, no hint.
  TimesOut("cannot open COM6: no such device");
  EXPECT_EQ(view.State().detail, "cannot open COM6: no such device");
  EXPECT_EQ(view.State().hint, "");
  // Start (enabled by hand here) clears it.
  view.SetStartEnabled(true);
  ASSERT_TRUE(view.PressStart());
  EXPECT_EQ(host.detail_draws.back(), "|");
  view.SetStartEnabled(true);

  // A failed verify leaves the monitor running: the fault and the hint,
  // the latest detail on the line, every one in all_details.
  ConnectAndHandOver();
  view.Notice("first");
  view.Notice("verify: the flash at 0xC08010 holds 0x10 where the ROM has 0x11");
  view.RunEnded(LoadOutcome::kVerifyFailed, true);
  EXPECT_EQ(view.State().detail, "verify: the flash at 0xC08010 holds 0x10 where the ROM has 0x11");
  EXPECT_EQ(view.State().all_details, "first\nverify: the flash at 0xC08010 holds 0x10 where the ROM has 0x11");
  EXPECT_EQ(view.State().hint, kMonitorStillRuns);
  view.SetStartEnabled(true);

  // The next Start does not reach the board (its wake-up is lost on the
  // monitor): the hint stays.
  TimesOut();
  EXPECT_EQ(view.State().hint, kMonitorStillRuns);

  // Switched off and on: the board answers, and a download failure leaves
  // no monitor behind.
  view.SetStartEnabled(true);
  Connect();
  view.StageBegins(LoadStage::kDownload);
  view.RunEnded(LoadOutcome::kDownloadFailed, false);
  EXPECT_EQ(view.State().hint, "");

  // A completed load shows no detail; Restart Receiver leaves the monitor.
  view.SetStartEnabled(true);
  CompletedLoad();
  EXPECT_EQ(view.State().detail, "");
  EXPECT_EQ(view.State().hint, "");
  ASSERT_TRUE(view.PressRestart());
  TimesOut();
  EXPECT_EQ(view.State().hint, "");
}

TEST_F(View, FocusReturnsToStartAfterARun) {
  view.Shown();
  EXPECT_EQ(host.events, std::vector<std::string>{"focus-start"});
  host.events.clear();
  // Start is disabled by the press: no button keeps the focus meanwhile.
  Connect();
  ASSERT_FALSE(host.events.empty());
  EXPECT_EQ(host.events.front(), "release-focus");
  host.events.clear();
  // A refused ROM at Start enables Start before the run ends.
  view.SetStartEnabled(true);
  EXPECT_TRUE(host.events.empty());
  view.RunEnded(LoadOutcome::kRomFileError, false);
  EXPECT_EQ(host.events, std::vector<std::string>{"focus-start"});

  // A time-out leaves Start disabled: the focus goes nowhere.
  host.events.clear();
  TimesOut();
  EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "focus-start"), 0);
}

TEST_F(View, Timer1TicksOncePerEnabling) {
  EXPECT_EQ(view.Timer1.Interval(), 1000);
  EXPECT_FALSE(view.Timer1Timer());  // not enabled
  Connect();
  view.StageBegins(LoadStage::kHandOver);
  EXPECT_TRUE(view.Timer1.Enabled());
  view.Timer1.Hold(true);
  view.HandOverDue();
  EXPECT_TRUE(host.events.empty() || host.events.back() != "tick");
  view.Timer1.Hold(false);
  view.HandOverDue();
  EXPECT_EQ(host.events.back(), "tick");
  EXPECT_TRUE(view.Timer1Timer());
  EXPECT_FALSE(view.Timer1.Enabled());
  EXPECT_FALSE(view.Timer1Timer());

  // After Exit nothing ticks, and Start stays unusable.
  view.StageBegins(LoadStage::kHandOver);
  view.Exit();
  host.events.clear();
  view.HandOverDue();
  EXPECT_TRUE(host.events.empty());
  view.SetStartEnabled(true);
  EXPECT_FALSE(view.State().start_enabled);
  EXPECT_FALSE(view.PressStart());
}

}  // namespace
}  // namespace zz::window
