// SPDX-License-Identifier: GPL-2.0-or-later
// Load runs through the window against simulated variant-9 boards on the
// virtual clock: status texts in order, lamps, progress, Start and Restart
// Receiver, the hand-over tick, later runs and the unattended start.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "loader/load_run.h"
#include "tests/ui/ui_fixture.h"
#include "ui/forms.h"

namespace zz::ui::testing {
namespace {

using Texts = std::vector<std::string>;

const Texts kFirstConnect = {status::kInitializing, status::kConnecting, status::kLoadingMonitor,
                             status::kMonitorRunning};

class WindowLoad : public ::testing::Test {
 protected:
  void MakeWindow(const std::string& image_a = MonitorImageA(), const std::string& rom = "") {
    form = std::make_unique<TForm5>("", SetupFor(clock, board.Name(), image_a, rom.empty() ? roms.RomFile() : rom));
    HoldHandOverTimer(*form);
    log = std::make_unique<StatusLog>(*form);
    form->show();
  }
  void PressStart() { PressStartAndWait(*form); }
  void Tick() { TickAndWait(*form); }

  VirtualClock clock;
  RomFolder roms;
  BoardOnPort board;
  std::unique_ptr<TForm5> form;
  std::unique_ptr<StatusLog> log;
};

TEST_F(WindowLoad, FirstRunCompletesThenRestartThenSecondRun) {
  MakeWindow();
  form->Button6->setEnabled(false);
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  EXPECT_FALSE(form->Button1->isEnabled());
  EXPECT_TRUE(form->StageRunning());  // the stage is on a worker, the click has returned
  ASSERT_TRUE(WaitIdle(*form));
  EXPECT_EQ(log->texts, kFirstConnect);
  EXPECT_EQ(Lamps(*form), "GGWWWW");
  EXPECT_FALSE(form->ProgressBar1->isHidden());
  EXPECT_EQ(form->ProgressBar1->maximum(), 160);
  EXPECT_EQ(form->ProgressBar1->value(), 160);
  EXPECT_FALSE(form->Button1->isEnabled());
  EXPECT_FALSE(form->FirstStart());

  Tick();
  const Texts upload = {status::kSelectingRom,  status::kErasing, status::kErased, LoadingText(roms.RomFile()),
                        status::kVerifying,     status::kLoadCompleted};
  EXPECT_EQ(log->Since(kFirstConnect.size()), upload);
  EXPECT_EQ(Lamps(*form), "GGGGGG");
  // The verify counts the ROM's bytes last.
  EXPECT_EQ(form->ProgressBar1->maximum(), RomFolder::kRecords * 32);
  EXPECT_EQ(form->ProgressBar1->value(), RomFolder::kRecords * 32);
  EXPECT_TRUE(form->Button1->isEnabled());
  EXPECT_TRUE(form->Button6->isEnabled());
  EXPECT_FALSE(form->Button6->isHidden());
  EXPECT_EQ(form->Session().RomFileName(), roms.RomFile());

  // Restart Receiver: the board runs its new firmware; nothing is shown.
  const std::size_t shown = log->texts.size();
  EXPECT_EQ(board.BoardAt(clock).Restarts(), 0);
  QTest::mouseClick(form->Button6, Qt::LeftButton);
  ASSERT_TRUE(WaitIdle(*form));
  EXPECT_EQ(board.BoardAt(clock).Restarts(), 1);
  EXPECT_EQ(log->texts.size(), shown);
  EXPECT_EQ(Lamps(*form), "GGGGGG");

  // A second run: the bar goes, every lamp but "ROM File Selected" turns
  // white, no initializing text; at the tick no file step.
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  EXPECT_TRUE(form->StageRunning());
  ASSERT_TRUE(WaitIdle(*form));
  const Texts second = {status::kConnecting, status::kLoadingMonitor, status::kMonitorRunning};
  EXPECT_EQ(log->Since(shown), second);
  EXPECT_EQ(Lamps(*form), "GGGWWW");
  EXPECT_TRUE(form->Button6->isEnabled());  // stays enabled and shown
  EXPECT_FALSE(form->Button6->isHidden());
  Tick();
  const Texts second_upload = {status::kErasing, status::kErased, LoadingText(roms.RomFile()), status::kVerifying,
                               status::kLoadCompleted};
  EXPECT_EQ(log->Since(shown + second.size()), second_upload);
  EXPECT_EQ(Lamps(*form), "GGGGGG");

  // ClearLamps keeps "ROM File Selected" and "Flash Memory Erased"; the
  // refresh it ends with leaves Restart Receiver enabled.
  form->ClearLamps();
  EXPECT_EQ(Lamps(*form), "WWGGWW");
  EXPECT_TRUE(form->Button6->isEnabled());
}

// Each failure: where the run stops, what it shows, and what is usable.
struct FailureCase {
  const char* name;
  bool silent_board;
  bool image_a;
  std::uint8_t nak_code;  // frames with this command answered NAK (0: none)
  bool rom_present;
  bool reaches_tick;
  const char* last_text;
  const char* lamps;
  bool start_enabled;
};

class WindowLoadFailures : public WindowLoad, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WindowLoadFailures, EndsAsShown) {
  const FailureCase& c = GetParam();
  board.Board().Faults().silent = c.silent_board;
  if (c.nak_code != 0) board.Board().Faults().nak_codes.insert(c.nak_code);
  MakeWindow(c.image_a ? MonitorImageA() : "", c.rom_present ? "" : roms.RomFile() + ".missing");
  PressStart();
  EXPECT_EQ(form->Timer1.Enabled(), c.reaches_tick);
  if (c.reaches_tick) Tick();
  ASSERT_FALSE(log->texts.empty());
  EXPECT_EQ(log->texts.back(), c.last_text);
  EXPECT_EQ(Lamps(*form), c.lamps);
  EXPECT_EQ(form->Button1->isEnabled(), c.start_enabled);
  EXPECT_FALSE(form->Button6->isEnabled());
  EXPECT_TRUE(form->Button6->isHidden());
  EXPECT_FALSE(form->Timer1.Enabled());
}

INSTANTIATE_TEST_SUITE_P(
    Window, WindowLoadFailures,
    ::testing::Values(
        FailureCase{"SilentBoard", true, true, 0, true, false, status::kTimeOut, "WWWWWW", false},
        FailureCase{"NoMonitorImage", false, false, 0, true, false, status::kDownloadAborted, "GWWWWW", false},
        FailureCase{"EraseRefused", false, true, 0x8F, true, true, status::kMonitorNotResponding, "GGGWWW", false},
        // Read at Start, before the port is touched: nothing lit, Start usable.
        FailureCase{"RomFileMissing", false, true, 0, false, false, status::kRomError, "WWWWWW", true},
        FailureCase{"FlashWritesRefused", false, true, 0x89, true, true, status::kRomError, "GGGGWW", true}),
    [](const auto& p) { return std::string(p.param.name); });

// A ROM cut off after a data line (no end record: a build still writing it)
// is refused at the hand-over, before the erase.
TEST_F(WindowLoad, CutOffRomIsRefusedBeforeTheErase) {
  const std::string cut = roms.RomFile() + ".cut";
  {
    std::ifstream in(roms.RomFile());
    std::ofstream out(cut);
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("S7")) out << line << "\n";
    }
  }
  MakeWindow(MonitorImageA(), cut);
  PressStart();
  // Refused at Start, before the port is touched: nothing on the wire.
  EXPECT_EQ(log->texts, std::vector<std::string>{status::kRomError});
  EXPECT_NE(form->DetailLine->text().indexOf(QStringLiteral("end record")), -1)
      << form->DetailLine->text().toStdString();
  EXPECT_EQ(Lamps(*form), "WWWWWW");
  EXPECT_TRUE(form->Button1->isEnabled());
  EXPECT_FALSE(form->Timer1.Enabled());
  EXPECT_TRUE(board.BoardAt(clock).GetTrace().Entries().empty());
}

TEST_F(WindowLoad, DownloadFailureKeepsTheBarWhereItWas) {
  // The image's first block (its first 8 records) is served, then the board
  // stops answering: the second block write fails.
  board.Board().Faults().stop_after_frames = 1;
  MakeWindow();
  PressStart();
  EXPECT_EQ(log->texts.back(), status::kDownloadAborted);
  EXPECT_EQ(Lamps(*form), "GWWWWW");
  EXPECT_FALSE(form->ProgressBar1->isHidden());
  EXPECT_EQ(form->ProgressBar1->value(), 8);
  EXPECT_FALSE(form->Button1->isEnabled());
  EXPECT_FALSE(form->Timer1.Enabled());
}

TEST_F(WindowLoad, EraseWithoutMonitorIsRefused) {
  // A tick with no monitor running (no connect before it).
  MakeWindow();
  form->Timer1.SetEnabled(true);
  Tick();
  const Texts texts = {status::kSelectingRom, status::kErasing, status::kMonitorNotAvailable};
  EXPECT_EQ(log->texts, texts);
  EXPECT_EQ(Lamps(*form), "WWGWWW");
  EXPECT_EQ(board.BoardAt(clock).FramesTaken(), 0u);
}

// A non-empty command line presses Start once, right after the main window
// is first shown: on activation for "1", after the operator's OK for "5".
struct UnattendedCase {
  const char* command_line;
  bool operator_ok;
  bool starts;
};

class Unattended : public ::testing::TestWithParam<UnattendedCase> {};

TEST_P(Unattended, OnePressBeginsTheRun) {
  const UnattendedCase& c = GetParam();
  VirtualClock clock;
  RomFolder roms;
  BoardOnPort board;
  Forms forms(c.command_line, SetupFor(clock, board.Name(), MonitorImageA(), roms.RomFile()));
  StatusLog log(forms.Form5);
  HoldHandOverTimer(forms.Form5);
  if (c.operator_ok) {
    QTest::qWait(20);
    EXPECT_FALSE(forms.Form5.isVisible());
    QTest::mouseClick(forms.Form1.Button1, Qt::LeftButton);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return forms.Form5.isVisible(); }, 5000));
  QTest::qWait(20);
  ASSERT_TRUE(WaitIdle(forms.Form5));
  EXPECT_EQ(forms.Form5.AutoStartDone(), c.starts);
  if (c.starts) {
    EXPECT_EQ(log.texts, kFirstConnect);
    EXPECT_TRUE(forms.Form5.Timer1.Enabled());
    // The tick hands over; no second press follows.
    forms.Form5.Timer1Timer();
    ASSERT_TRUE(WaitIdle(forms.Form5));
    EXPECT_EQ(log.texts.back(), status::kLoadCompleted);
    EXPECT_EQ(Lamps(forms.Form5), "GGGGGG");
    EXPECT_TRUE(forms.Form5.Button1->isEnabled());
  } else {
    EXPECT_TRUE(log.texts.empty());
    EXPECT_TRUE(forms.Form5.FirstStart());
    EXPECT_TRUE(forms.Form5.Button1->isEnabled());
  }
}

INSTANTIATE_TEST_SUITE_P(Window, Unattended,
                         ::testing::Values(UnattendedCase{"", true, false}, UnattendedCase{"1", false, true},
                                           UnattendedCase{"5", true, true}));

}  // namespace
}  // namespace zz::ui::testing
