// SPDX-License-Identifier: GPL-2.0-or-later
// Exit and the main window's close box while a stage talks to a port that
// never answers (a pseudo-terminal nobody reads), on the real clock: the
// worker stops, the port is closed and the program ends promptly.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <QPushButton>
#include <QTimer>
#include <chrono>

#include "loader/load_run.h"
#include "tests/ui/exit_child_run.h"
#include "tests/ui/ui_fixture.h"
#include "ui/forms.h"

namespace zz::ui::testing {
namespace {

class SilentTerminal {
 public:
  SilentTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
      const char* name = ::ptsname(master_);
      if (name != nullptr) slave_name_ = name;
    }
  }
  ~SilentTerminal() {
    if (master_ >= 0) ::close(master_);
  }
  SilentTerminal(const SilentTerminal&) = delete;
  SilentTerminal& operator=(const SilentTerminal&) = delete;

  const std::string& SlaveName() const { return slave_name_; }
  // Something the loader wrote is waiting at our end.
  bool HasInput() const {
    pollfd p{master_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
  }

 private:
  int master_ = -1;
  std::string slave_name_;
};

enum class Leave { kExitButton, kCloseBox };

class ExitDuringConnect : public ::testing::TestWithParam<Leave> {};

TEST_P(ExitDuringConnect, EndsPromptlyWithThePortClosed) {
  SilentTerminal terminal;
  ASSERT_FALSE(terminal.SlaveName().empty());
  RealClock clock;
  RomFolder roms;
  Forms forms("", SetupFor(clock, terminal.SlaveName(), MonitorImageA(), roms.RomFile()));
  QTest::mouseClick(forms.Form1.Button1, Qt::LeftButton);
  ASSERT_TRUE(forms.Form5.isVisible());
  QTest::mouseClick(forms.Form5.Button1, Qt::LeftButton);

  // In the middle of the wake-up exchange: connecting, bytes on the line.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return forms.Form5.Memo1->toPlainText() == status::kConnecting && terminal.HasInput(); }, 5000));
  EXPECT_TRUE(forms.Form5.StageRunning());
  EXPECT_TRUE(forms.Form5.Session().PortOpen());

  using Steady = std::chrono::steady_clock;
  Steady::time_point pressed;
  QTimer::singleShot(0, &forms.Form5, [&] {
    pressed = Steady::now();
    if (GetParam() == Leave::kExitButton) {
      QTest::mouseClick(forms.Form5.Button4, Qt::LeftButton);
    } else {
      forms.Form5.close();
    }
  });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  guard.start(10000);
  EXPECT_EQ(QCoreApplication::exec(), 0);  // the loop ended through the port dialog
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - pressed);
  EXPECT_LT(took.count(), 500);
  EXPECT_FALSE(forms.Form5.Session().PortOpen());
  EXPECT_TRUE(forms.Form5.Session().StopRequested());
  EXPECT_FALSE(clock.StopRequested());  // the run's own stop, not the process's
  // The stopped stage ends as a failed connect; Start stays disabled.
  (void)QTest::qWaitFor([&] { return forms.Form5.Memo1->toPlainText() == status::kTimeOut; }, 1000);
  EXPECT_EQ(forms.Form5.Memo1->toPlainText(), status::kTimeOut);
  EXPECT_FALSE(forms.Form5.Button1->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Window, ExitDuringConnect, ::testing::Values(Leave::kExitButton, Leave::kCloseBox),
                         [](const auto& p) { return p.param == Leave::kExitButton ? "ExitButton" : "CloseBox"; });

// The whole process, as the program ends: Exit in the middle of the
// wake-up exchange ends it, with a clean status. (How fast: exit_bench.)
TEST(ExitProcess, ExitInTheMiddleOfAnExchangeEndsTheProcess) {
  const ExitRun run = RunExitChild(ZZ_EXIT_CHILD, "exchange", 20000);
  EXPECT_EQ(run.status, 0);
  EXPECT_GE(run.after_exit_ms, 0.0);
}

}  // namespace
}  // namespace zz::ui::testing
