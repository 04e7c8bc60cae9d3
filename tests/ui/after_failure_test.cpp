// SPDX-License-Identifier: GPL-2.0-or-later
// The window after a failure, against simulated variant-9 boards on the
// virtual clock: a verify that fails after a completed load (Restart
// Receiver disabled, lamps 5 and 6 white, the detail line and its hint), a
// damaged ROM file refused at Start with nothing on the wire and a second
// Start that completes, an absent port, and the keyboard.
#include <gtest/gtest.h>

#include <QLabel>
#include <fstream>
#include <iterator>
#include <QPushButton>
#include <QRadioButton>

#include "loader/load_run.h"
#include "tests/ui/ui_fixture.h"
#include "ui/forms.h"

namespace zz::ui::testing {
namespace {

constexpr std::uint32_t kFlashBase = 0xC00000;
constexpr std::uint32_t kWeakAddress = 0xC08010;  // inside the ROM's first record

class AfterFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TForm5>("", SetupFor(clock, board.Name(), MonitorImageA(), roms.RomFile()));
    log = std::make_unique<StatusLog>(*form);
    form->show();
  }
  // A whole load from a press of Start; true when the run has ended.
  bool Load() {
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    return WaitIdle(*form);
  }
  bool Completed() const {
    return std::find(log->texts.begin(), log->texts.end(), status::kLoadCompleted) != log->texts.end();
  }

  VirtualClock clock;
  RomFolder roms;
  BoardOnPort board;
  std::unique_ptr<TForm5> form;
  std::unique_ptr<StatusLog> log;
};

TEST_F(AfterFailure, VerifyErrorAfterACompletedLoadDisablesRestart) {
  ASSERT_TRUE(Load());
  ASSERT_EQ(log->texts.back(), status::kLoadCompleted);
  EXPECT_TRUE(form->Button6->isEnabled());
  EXPECT_EQ(form->focusWidget(), form->Button1);
  EXPECT_TRUE(form->DetailLine->text().isEmpty());
  QTest::mouseClick(form->Button6, Qt::LeftButton);  // the board runs its firmware
  ASSERT_TRUE(WaitIdle(*form));
  ASSERT_EQ(board.BoardAt(clock).Restarts(), 1);

  // A cell that never keeps what is programmed into it.
  board.BoardAt(clock).Flash().SetWeakCell(sim::WeakCell{kWeakAddress - kFlashBase, 0x04, sim::kNanosPerMilli});
  log->texts.clear();
  ASSERT_TRUE(Load());
  EXPECT_FALSE(Completed());
  EXPECT_EQ(log->texts.back(), VerifyErrorText(kWeakAddress));
  EXPECT_NE(form->DetailLine->text().indexOf(QStringLiteral("0xC08010")), -1) << form->DetailLine->text().toStdString();
  EXPECT_EQ(form->HintLine->text().toStdString(), window::kMonitorStillRuns);
  EXPECT_EQ(Lamps(*form), "GGGGWW");
  EXPECT_EQ(form->Session().Outcome(), LoadOutcome::kVerifyFailed);
  EXPECT_FALSE(form->Button6->isEnabled());
  EXPECT_FALSE(form->Button6->isHidden());
  EXPECT_TRUE(form->Button1->isEnabled());
  EXPECT_EQ(form->focusWidget(), form->Button1);
  // Restart Receiver does not start the board from that flash.
  QTest::mouseClick(form->Button6, Qt::LeftButton);
  ASSERT_TRUE(WaitIdle(*form));
  EXPECT_EQ(board.BoardAt(clock).Restarts(), 1);
  // The board still runs the monitor: the next Start is not answered, and
  // the hint stays.
  ASSERT_TRUE(Load());
  EXPECT_EQ(log->texts.back(), status::kTimeOut);
  EXPECT_EQ(form->HintLine->text().toStdString(), window::kMonitorStillRuns);
  EXPECT_FALSE(form->Button6->isEnabled());
  EXPECT_FALSE(Completed());
}

TEST_F(AfterFailure, DamagedRomAtStartLeavesTheBoardUntouched) {
  const std::string good = [&] {
    std::ifstream in(roms.RomFile());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  std::string damaged = good;
  const std::size_t line3 = damaged.find('\n', damaged.find('\n') + 1) + 1;
  damaged[line3 + 12] = damaged[line3 + 12] == '0' ? '1' : '0';  // a data digit: the checksum fails
  std::ofstream(roms.RomFile()) << damaged;

  ASSERT_TRUE(Load());
  EXPECT_EQ(log->texts, std::vector<std::string>{status::kRomError});
  EXPECT_NE(form->DetailLine->text().indexOf(QStringLiteral("line 3")), -1) << form->DetailLine->text().toStdString();
  EXPECT_TRUE(form->HintLine->text().isEmpty());
  EXPECT_EQ(Lamps(*form), "WWWWWW");
  EXPECT_TRUE(form->Button1->isEnabled());
  EXPECT_EQ(form->focusWidget(), form->Button1);
  EXPECT_FALSE(form->Session().PortOpen());
  EXPECT_TRUE(board.BoardAt(clock).GetTrace().Entries().empty());
  EXPECT_EQ(form->Session().Outcome(), LoadOutcome::kRomFileError);

  // Mended, the next Start loads it.
  std::ofstream(roms.RomFile()) << good;
  log->texts.clear();
  ASSERT_TRUE(Load());
  EXPECT_EQ(log->texts.front(), status::kInitializing);
  EXPECT_EQ(log->texts.back(), status::kLoadCompleted);
  EXPECT_EQ(Lamps(*form), "GGGGGG");
  EXPECT_TRUE(form->DetailLine->text().isEmpty());
  EXPECT_TRUE(form->Button6->isEnabled());
}

TEST(AbsentPort, EndsAtOnceWithTheReasonOnTheDetailLine) {
  VirtualClock clock;
  RomFolder roms;
  LoadSetup setup = SetupFor(clock, "/nonexistent/zz-port", MonitorImageA(), roms.RomFile());
  TForm5 form("", std::move(setup));
  StatusLog log(form);
  form.show();
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  ASSERT_TRUE(WaitIdle(form));
  EXPECT_EQ(log.texts.back(), status::kTimeOut);
  EXPECT_EQ(form.DetailLine->text().toStdString(), "cannot open COM1 (/nonexistent/zz-port): no such device");
  // No wake-up attempts: no time passed.
  EXPECT_EQ(clock.Now(), 0);
  EXPECT_EQ(form.Session().Outcome(), LoadOutcome::kPortNotOpened);
}

TEST(Keyboard, EnterPressesOkAndStartEscCancelsThePortDialog) {
  VirtualClock clock;
  RomFolder roms;
  BoardOnPort board;
  {
    Forms forms("", SetupFor(clock, board.Name(), MonitorImageA(), roms.RomFile()));
    StatusLog log(forms.Form5);
    HoldHandOverTimer(forms.Form5);
    // Enter on a port button presses OK.
    forms.Form1.RadioButton2->setFocus();
    QTest::keyClick(forms.Form1.RadioButton2, Qt::Key_Return);
    ASSERT_TRUE(forms.Form5.isVisible());
    EXPECT_EQ(forms.Form5.focusWidget(), forms.Form5.Button1);
    QTest::keyClick(forms.Form5.Button1, Qt::Key_Return);
    ASSERT_TRUE(WaitIdle(forms.Form5));
    EXPECT_EQ(log.texts.front(), status::kInitializing);
    EXPECT_EQ(log.texts.back(), status::kMonitorRunning);
    // While the run goes on no button holds the focus, so a key press
    // cannot reach Exit.
    EXPECT_EQ(forms.Form5.focusWidget(), nullptr);
    forms.Form5.Timer1Timer();
    ASSERT_TRUE(WaitIdle(forms.Form5));
    EXPECT_EQ(log.texts.back(), status::kLoadCompleted);
    EXPECT_EQ(forms.Form5.focusWidget(), forms.Form5.Button1);
  }
  {
    Forms forms("", SetupFor(clock, board.Name(), MonitorImageA(), roms.RomFile()));
    ASSERT_TRUE(forms.Form1.isVisible());
    QTest::keyClick(forms.Form1.Button1, Qt::Key_Escape);
    EXPECT_FALSE(forms.Form1.isVisible());
    EXPECT_FALSE(forms.Form5.isVisible());
  }
}

}  // namespace
}  // namespace zz::ui::testing
