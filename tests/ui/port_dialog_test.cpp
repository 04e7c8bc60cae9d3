// SPDX-License-Identifier: GPL-2.0-or-later
// The port dialog: its layout, the settings it holds, the command line and
// the port buttons.
#include <gtest/gtest.h>

#include <algorithm>

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "tests/ui/ui_fixture.h"
#include "ui/forms.h"

namespace zz::ui::testing {
namespace {

// A port map whose COM1 and COM2 reach nothing: an unattended run ends at
// once with "cannot connect".
LoadSetup NowhereSetup(Clock& clock) { return SetupFor(clock, "/nonexistent/zz-port", "", "mx.rom"); }

TEST(PortDialog, LayoutAndDefaults) {
  VirtualClock clock;
  Forms forms("", NowhereSetup(clock));
  TForm1& f = forms.Form1;
  EXPECT_EQ(f.windowTitle(), "ZO_Zuze 1.4");
  EXPECT_EQ(f.size(), QSize(225, 273));
  EXPECT_EQ(f.font().pixelSize(), 11);
  EXPECT_EQ(f.GroupBox1->title(), "COM Port Select");
  EXPECT_EQ(f.GroupBox1->geometry(), QRect(8, 16, 209, 193));
  EXPECT_EQ(f.Button1->text(), "OK");
  EXPECT_EQ(f.Button1->geometry(), QRect(80, 224, 73, 33));
  // OK first, then the ports in order.
  const std::vector<QWidget*> tab = TabOrder(f);
  // 21 is the OK button plus the 20 port buttons. It has to be an ASSERT: the three-iterator
  // std::equal below reads 20 entries from tab.begin() + 1 without checking that they exist.
  ASSERT_EQ(tab.size(), 21u);
  EXPECT_EQ(tab[0], f.Button1);
  EXPECT_TRUE(std::equal(f.RadioButtons.begin(), f.RadioButtons.end(), tab.begin() + 1));
  EXPECT_TRUE(f.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(f.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

  // Three columns (ports 1-7, 8-14, 15-20) of rows 24 pixels apart.
  struct Row {
    int port;
    const char* caption;
    QPoint at;
  };
  // Samples the ends of the columns. Port 7 is the seventh row, 16 + 6 * 24 = 160; port 20 is the
  // sixth row of the last column, 16 + 5 * 24 = 136. Only the first caption has no space before
  // its number.
  const Row rows[] = {{1, "COM1", {8, 16}},     {2, "COM 2", {8, 40}},     {7, "COM 7", {8, 160}},
                      {8, "COM 8", {72, 16}},   {14, "COM 14", {72, 160}}, {15, "COM 15", {136, 16}},
                      {20, "COM 20", {136, 136}}};
  for (const Row& r : rows) {
    const QRadioButton* b = f.RadioButtons[static_cast<std::size_t>(r.port - 1)];
    EXPECT_EQ(b->text(), r.caption) << r.port;
    EXPECT_EQ(b->pos(), r.at) << r.port;
    // pos() is relative to the parent, so the positions in the table hold only while GroupBox1 is
    // the parent.
    EXPECT_EQ(b->parentWidget(), f.GroupBox1) << r.port;
  }
  EXPECT_TRUE(f.RadioButtons[0]->isChecked());

  // The index counts from 0, so COM1 is 0, while the port numbers in this test's table count from
  // 1.
  EXPECT_EQ(f.PortIndex(), 0);
  EXPECT_EQ(f.LinkBaud(), 9600u);
  EXPECT_EQ(f.TargetVariant(), 9);
  EXPECT_TRUE(f.isVisible());
  EXPECT_FALSE(forms.Form5.isVisible());
  EXPECT_FALSE(forms.Form4.isVisible());
}

struct CommandLineCase {
  const char* command_line;
  bool presses_ok;      // OK is pressed on activation
  int port_index;
  const char* label;    // the port label after activation
  bool hides_on_ok;     // OK hides the dialog (else: zero size, still shown)
};

class CommandLines : public ::testing::TestWithParam<CommandLineCase> {};

// Each case reaches the main window by one of two ways: activation presses OK itself, or the test
// clicks it after checking that nothing was pressed. The checks after that are shared, and differ
// only in how the dialog leaves the screen.
TEST_P(CommandLines, ActivationAndOk) {
  const CommandLineCase& c = GetParam();
  VirtualClock clock;
  Forms forms(c.command_line, NowhereSetup(clock));
  // Activation either leaves the dialog active or (OK pressed) shows the main window.
  ASSERT_TRUE(QTest::qWaitFor([&] { return forms.Form1.isActiveWindow() || forms.Form5.isVisible(); }, 5000));
  // Serves the event loop a little longer, so that an unwanted press following activation would
  // have happened before the checks.
  QTest::qWait(20);
  EXPECT_EQ(forms.Form5.isVisible(), c.presses_ok);
  EXPECT_EQ(forms.Form1.PortIndex(), c.port_index);
  EXPECT_EQ(forms.Form5.Label7->text(), c.label);
  EXPECT_TRUE(forms.Form1.RadioButtons[0]->isChecked());  // the shown selection stays

  if (!c.presses_ok) QTest::mouseClick(forms.Form1.Button1, Qt::LeftButton);
  EXPECT_TRUE(forms.Form5.isVisible());
  EXPECT_EQ(forms.Form5.Label7->text(), c.label);
  if (c.hides_on_ok) {
    EXPECT_FALSE(forms.Form1.isVisible());
    EXPECT_EQ(forms.Form1.size(), QSize(225, 273));
  } else {
    EXPECT_TRUE(forms.Form1.isVisible());
    EXPECT_EQ(forms.Form1.size(), QSize(0, 0));
  }
  // A command line that presses OK can also have started a run; its stage must end before Forms
  // and the clock are destroyed.
  EXPECT_TRUE(WaitIdle(forms.Form5));
}

// "21" selects the same port as "2", index 1, and not port 21. "5" does not press OK, yet OK then
// shrinks the dialog to zero size as for the other non-empty command lines. The label "COM 1",
// with a space, is the text from before any selection; a selection writes "COM1" or "COM2".
INSTANTIATE_TEST_SUITE_P(PortDialog, CommandLines,
                         ::testing::Values(CommandLineCase{"", false, 0, "COM 1", true},
                                           CommandLineCase{"1", true, 0, "COM1", false},
                                           CommandLineCase{"2", true, 1, "COM2", false},
                                           CommandLineCase{"21", true, 1, "COM2", false},
                                           CommandLineCase{"5", false, 0, "COM 1", false}));

// Clicks a radio button on its indicator, near the left edge.
void ClickPort(TForm1& f, int port) {
  QRadioButton* b = f.RadioButtons[static_cast<std::size_t>(port - 1)];
  // Without a point the click would go to the widget's centre, which may lie beyond the part of a
  // radio button that reacts.
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
}

TEST(PortDialog, PortButtons) {
  VirtualClock clock;
  Forms forms("", NowhereSetup(clock));
  ClickPort(forms.Form1, 15);
  EXPECT_TRUE(forms.Form1.RadioButtons[14]->isChecked());
  EXPECT_EQ(forms.Form1.PortIndex(), 14);
  // Unescaped, the label reads \\.\COM15, the Windows device form that ports above COM9 need; COM1
  // and COM2 below use the short form.
  EXPECT_EQ(forms.Form5.Label7->text(), "\\\\.\\COM15");

  // With no command line, COM1 and COM 2 only select.
  ClickPort(forms.Form1, 2);
  EXPECT_EQ(forms.Form1.PortIndex(), 1);
  EXPECT_EQ(forms.Form5.Label7->text(), "COM2");
  // Going back to the first port gives "COM1" rather than the initial "COM 1", which shows that
  // the click wrote the label.
  ClickPort(forms.Form1, 1);
  EXPECT_EQ(forms.Form1.PortIndex(), 0);
  EXPECT_EQ(forms.Form5.Label7->text(), "COM1");
  EXPECT_FALSE(forms.Form5.isVisible());
  EXPECT_TRUE(forms.Form1.isVisible());
}

// Each port button's tool tip names what the port reaches and what the
// machine's port listing knows of it; the dialog's size and buttons stay.
TEST(PortDialog, PortToolTipsCarryTheListedIdentity) {
  VirtualClock clock;
  LoadSetup setup = NowhereSetup(clock);
  setup.ports.Set(3, "/dev/ttyUSB0");
  Forms forms("", std::move(setup));
  TForm1& f = forms.Form1;
  int listed = 0;
  f.SetPortLister([&listed]() -> Expected<PortListing> {
    ++listed;
    SerialPortInfo usb;
    usb.name = "/dev/ttyUSB0";
    usb.maker = "Prolific Technology Inc.";
    usb.product = "USB-Serial Controller";
    usb.by_id = {"/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0"};
    return PortListing{{usb}, {}};
  });
  f.ShowPortIdentities();
  EXPECT_EQ(listed, 1) << "one listing for all twenty buttons";
  EXPECT_EQ(f.RadioButton3->toolTip(),
            "COM3 -> /dev/ttyUSB0\nby-id: /dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0"
            "\nmaker: Prolific Technology Inc.\nproduct: USB-Serial Controller");
  EXPECT_EQ(f.RadioButton1->toolTip(),
            "COM1 -> /nonexistent/zz-port\nnot a serial port of this machine (none is listed there)");
  EXPECT_TRUE(f.RadioButton20->toolTip().startsWith("COM20 -> /dev/ttyS19"));
  EXPECT_EQ(f.RadioButton3->text(), "COM 3");
  EXPECT_EQ(f.RadioButton20->text(), "COM 20");
  EXPECT_EQ(f.size(), QSize(225, 273));
  EXPECT_EQ(f.findChildren<QRadioButton*>().size(), 20);
}

TEST(PortDialog, VariantSelectorsAreUnbound) {
  VirtualClock clock;
  Forms forms("", NowhereSetup(clock));
  TForm1& f = forms.Form1;
  // Just the 20 port buttons exist, so no widget leads to the handlers for 21 to 30 and the test
  // has to call them directly.
  EXPECT_EQ(f.findChildren<QRadioButton*>().size(), 20);

  using Handler = void (TForm1::*)();
  const struct {
    Handler handler;
    int variant;
  } selectors[] = {{&TForm1::RadioButton21Click, 1}, {&TForm1::RadioButton22Click, 2}, {&TForm1::RadioButton23Click, 3},
                   {&TForm1::RadioButton24Click, 4}, {&TForm1::RadioButton25Click, 5}, {&TForm1::RadioButton26Click, 6},
                   {&TForm1::RadioButton27Click, 7}, {&TForm1::RadioButton28Click, 8}, {&TForm1::RadioButton29Click, 9}};
  // The order matters for the last entry: 9 is also the default variant, so its check means
  // something only because the handler before it has set 8.
  for (const auto& s : selectors) {
    (f.*s.handler)();
    EXPECT_EQ(f.TargetVariant(), s.variant);
    EXPECT_EQ(f.LinkBaud(), 9600u);
  }
  // Comes after the loop because it is the one selector here that moves the baud rate away from
  // the 9600 the loop expects.
  f.RadioButton30Click();
  EXPECT_EQ(f.TargetVariant(), 10);
  EXPECT_EQ(f.LinkBaud(), 38400u);
}

TEST(PortDialog, ClosingItEndsTheProgram) {
  VirtualClock clock;
  Forms forms("", NowhereSetup(clock));
  bool closed = false;
  // Queued so that it runs inside exec(): a quit requested before the loop starts has no effect,
  // and the loop would then run until the guard fires.
  QTimer::singleShot(0, &forms.Form1, [&] {
    closed = true;
    forms.Form1.close();
  });
  QTimer guard;  // ends a loop that would not end by itself
  guard.setSingleShot(true);
  bool guard_fired = false;
  QObject::connect(&guard, &QTimer::timeout, [&] {
    guard_fired = true;
    QCoreApplication::exit(1);
  });
  guard.start(5000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  // Together with the exit code this shows that the loop ended after the close and not before it.
  EXPECT_TRUE(closed);
  EXPECT_FALSE(guard_fired);
}

TEST(FatalErrorDialog, TextAndContinue) {
  VirtualClock clock;
  Forms forms("", NowhereSetup(clock));
  TForm4& f = forms.Form4;
  EXPECT_TRUE(f.windowTitle().isEmpty());
  EXPECT_EQ(f.Memo1->toPlainText(),
            " FATAL ERROR !!!\nOstrel excesses number of attempts allowed.\n Please re-cycle power on the targer,\n "
            "and restart Ostrel again.\n");
  EXPECT_EQ(f.Button1->text(), "Continue");
  EXPECT_EQ(f.Button1->geometry(), QRect(112, 112, 97, 33));
  EXPECT_FALSE(f.isVisible());

  bool pressed = false;
  // Queued for the running loop, as Continue has to end it. click() also works on a button that is
  // not on screen, and Form4 is never shown here.
  QTimer::singleShot(0, &f, [&] {
    pressed = true;
    f.Button1->click();
  });
  QTimer guard;
  guard.setSingleShot(true);
  // If Continue does not end the loop, the guard does so with code 1, so the test fails instead of
  // hanging.
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  guard.start(5000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_TRUE(pressed);
}

}  // namespace
}  // namespace zz::ui::testing
