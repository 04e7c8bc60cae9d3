// SPDX-License-Identifier: GPL-2.0-or-later
// The port dialog's decisions: the captions, what the command line's first
// character does, the ports and the variant selectors.
#include "window/port_dialog.h"

#include <gtest/gtest.h>

#include "link/port/port_names.h"

namespace zz::window {
namespace {

TEST(PortDialog, CaptionsHaveABlankFromPortTwoOn) {
  EXPECT_EQ(PortDialog::PortCaption(1), "COM1");
  EXPECT_EQ(PortDialog::PortCaption(2), "COM 2");
  EXPECT_EQ(PortDialog::PortCaption(20), "COM 20");
}

TEST(PortDialog, TheCommandLineDecidesActivationOkAndTheUnattendedStart) {
  struct Case {
    const char* command_line;
    int activated;        // the port whose handler FormActivate runs
    bool port1_press_ok;  // a click of COM1 presses OK
    bool hides_on_ok;
    bool unattended;
  };
  const Case cases[] = {
      {"", 0, false, true, false},       {"1", 1, true, false, true}, {"2", 2, true, false, true},
      {"5", 0, false, false, true},      {"12", 1, true, false, true}, {" 1", 0, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command_line);
    PortDialog dialog(c.command_line);
    EXPECT_EQ(dialog.ActivatedPort(), c.activated);
    EXPECT_EQ(dialog.HidesOnOk(), c.hides_on_ok);
    EXPECT_EQ(dialog.StartsUnattended(), c.unattended);
    const auto picked = dialog.PickPort(1);
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(picked->press_ok, c.port1_press_ok);
    // Ports past 2 never press OK.
    EXPECT_FALSE(dialog.PickPort(3)->press_ok);
  }
}

TEST(PortDialog, PortsSetTheIndexAndTheLabelOutOfRangeChangesNothing) {
  PortDialog dialog("");
  EXPECT_EQ(dialog.PortIndex(), 0);
  const auto picked = dialog.PickPort(15);
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(dialog.PortIndex(), 14);
  EXPECT_EQ(picked->label, PortNames[14]);
  EXPECT_FALSE(dialog.PickPort(0).has_value());
  EXPECT_FALSE(dialog.PickPort(21).has_value());
  EXPECT_EQ(dialog.PortIndex(), 14);
}

TEST(PortDialog, VariantSelectorsSetTheVariantAndTheTenthItsBaud) {
  PortDialog dialog("");
  EXPECT_EQ(dialog.TargetVariant(), 9);
  EXPECT_EQ(dialog.LinkBaud(), 9600u);
  dialog.PickVariant(21);
  EXPECT_EQ(dialog.TargetVariant(), 1);
  EXPECT_EQ(dialog.LinkBaud(), 9600u);
  dialog.PickVariant(30);
  EXPECT_EQ(dialog.TargetVariant(), 10);
  EXPECT_EQ(dialog.LinkBaud(), 38400u);
  dialog.PickVariant(31);  // no such selector
  EXPECT_EQ(dialog.TargetVariant(), 10);
}

}  // namespace
}  // namespace zz::window
