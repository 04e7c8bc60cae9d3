// SPDX-License-Identifier: GPL-2.0-or-later
// The main window as built, and its window operations.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "tests/ui/ui_fixture.h"

namespace zz::ui::testing {
namespace {

// Builds a TForm5 directly, without the port dialog, and checks it first as constructed and then
// after single calls to its lamp, progress and hand-over methods. No test here shows the window or
// presses Start, so nothing has to be waited for and each result is read right after the call.
// Lamp colours are read through Lamps(), which puts all six shapes in one string, so a comparison
// also catches a lamp that changed when it should not have.
class MainWindow : public ::testing::Test {
 protected:
  // Must stay above form: SetupFor stores this clock's address, and members are destroyed in
  // reverse order, so the clock still exists while the window is torn down.
  VirtualClock clock;
  // With an empty image text the setup's image source returns nullopt for every letter.
  TForm5 form{"", SetupFor(clock, "/nonexistent/zz-port", "", "mx.rom")};
};

TEST_F(MainWindow, AsCreated) {
  EXPECT_EQ(form.windowTitle(), "ZO_Zuze 1.4 (July-8-02)");
  EXPECT_EQ(form.size(), QSize(573, 340));
  EXPECT_EQ(form.font().pixelSize(), 13);
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(form.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

  EXPECT_EQ(form.Label7->text(), "COM 1");
  EXPECT_EQ(form.GroupBox1->title(), "Status ");
  EXPECT_EQ(form.GroupBox1->geometry(), QRect(16, 24, 545, 137));
  EXPECT_EQ(form.Memo1->geometry(), QRect(8, 16, 513, 33));
  EXPECT_TRUE(form.Memo1->isReadOnly());
  EXPECT_EQ(form.Memo1->focusPolicy(), Qt::NoFocus);
  EXPECT_TRUE(form.Memo1->toPlainText().isEmpty());
  EXPECT_EQ(form.ProgressBar1->geometry(), QRect(8, 72, 513, 33));
  EXPECT_FALSE(form.ProgressBar1->isHidden());
  EXPECT_EQ(form.ProgressBar1->minimum(), 0);
  EXPECT_EQ(form.ProgressBar1->maximum(), 100);

  EXPECT_EQ(form.Button1->text(), "Start");
  EXPECT_EQ(form.Button1->geometry(), QRect(16, 280, 89, 33));
  EXPECT_TRUE(form.Button1->isEnabled());
  const std::vector<QWidget*> tab = TabOrder(form);
  ASSERT_FALSE(tab.empty());
  EXPECT_EQ(tab[0], form.Button1);
  EXPECT_EQ(form.Button6->text(), "Restart Receiver");
  EXPECT_EQ(form.Button6->geometry(), QRect(384, 280, 89, 33));
  EXPECT_EQ(form.Button6->font().pixelSize(), 12);
  EXPECT_FALSE(form.Button6->isEnabled());
  EXPECT_TRUE(form.Button6->isHidden());
  EXPECT_EQ(form.Button4->text(), "Exit");
  EXPECT_EQ(form.Button4->geometry(), QRect(480, 280, 81, 33));

  EXPECT_EQ(form.Panel3->geometry(), QRect(16, 168, 545, 89));
  const struct {
    QPoint at;
    const char* caption;
  } lamps[] = {{{16, 16}, "Connection Established"}, {{16, 48}, "RERIZU Running"},   {{200, 16}, "ROM File Selected"},
               {{200, 48}, "Flash Memory Erased"},   {{368, 16}, "Up Load in Progress"}, {{368, 48}, "Up Load Completed"}};
  for (int n = 1; n <= 6; ++n) {
    const auto& l = lamps[n - 1];
    EXPECT_EQ(form.Shape(n)->geometry(), QRect(l.at, QSize(17, 17))) << n;
    EXPECT_EQ(form.LampLabel(n)->text(), l.caption) << n;
    EXPECT_EQ(form.LampLabel(n)->pos(), l.at + QPoint(24, 0)) << n;
  }
  EXPECT_EQ(form.LampLabel(1)->toolTip(), "Indicating whether or not the connection to target is established");
  EXPECT_EQ(Lamps(form), "WWWWWW");

  EXPECT_FALSE(form.Timer1.Enabled());
  EXPECT_EQ(form.Timer1.Interval(), 1000);
  EXPECT_TRUE(form.FirstStart());
  EXPECT_TRUE(form.Session().RomFileName().empty());
}

TEST_F(MainWindow, BlinkUploadLampAlternatesAndRefreshRestoresTheFlag) {
  form.BlinkUploadLamp();
  EXPECT_EQ(Lamps(form), "WWWWGW");
  form.BlinkUploadLamp();
  EXPECT_EQ(Lamps(form), "WWWWWW");
  // The third blink paints Shape5 green again, so the white seen next can only come from
  // RefreshLamps, not from the alternation.
  form.BlinkUploadLamp();
  form.RefreshLamps();  // paints Shape5 from its (clear) flag again
  EXPECT_EQ(Lamps(form), "WWWWWW");
}

TEST_F(MainWindow, ShowProgressSetsTheRangeAndStepsByOne) {
  // Hidden first, so that the next check proves ShowProgress brings the bar back.
  form.ProgressBar1->hide();
  form.ShowProgress(0, 160);
  EXPECT_FALSE(form.ProgressBar1->isHidden());
  EXPECT_EQ(form.ProgressBar1->maximum(), 160);
  EXPECT_EQ(form.ProgressBar1->value(), 1);
  // Repeating the same range continues the count (1, then 2) instead of starting it again.
  form.ShowProgress(0, 160);
  EXPECT_EQ(form.ProgressBar1->value(), 2);
  EXPECT_TRUE(form.Session().ProgressShown());
  form.ClearLamps();  // clears ProgressShown, leaves the bar as it is
  EXPECT_FALSE(form.Session().ProgressShown());
  EXPECT_FALSE(form.ProgressBar1->isHidden());

  // An empty range shows an empty bar, never the busy indicator.
  form.ShowProgress(0, 0);
  // Only the order of the limits is fixed, not a certain maximum. The value must be 0, so the
  // usual step of one does not show for an empty range.
  EXPECT_LT(form.ProgressBar1->minimum(), form.ProgressBar1->maximum());
  EXPECT_EQ(form.ProgressBar1->value(), 0);
}

TEST_F(MainWindow, RomFileSelectionLightsItsLamp) {
  // Called on the session itself, so the lamp and the text are already set when it returns.
  form.Session().HandOverTick();
  EXPECT_EQ(Lamps(form), "WWGWWW");
  EXPECT_EQ(form.Memo1->toPlainText(), " ");
  form.ClearLamps();
  EXPECT_EQ(Lamps(form), "WWGWWW");
}

}  // namespace
}  // namespace zz::ui::testing
