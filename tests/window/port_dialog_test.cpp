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

// A machine with a USB adapter and a native UART, as the udev listing gives them.
PortListing TwoPorts() {
  SerialPortInfo usb;
  usb.name = "/dev/ttyUSB0";
  usb.transport = "usb";
  usb.maker = "FTDI";
  usb.product = "FT232R USB UART";
  usb.usb_serial = "A50285BI";
  usb.by_id = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"};
  usb.by_path = {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"};
  SerialPortInfo uart;
  uart.name = "/dev/ttyS1";
  uart.transport = "native";
  return {{usb, uart}, {}};
}

TEST(PortDialog, ThePortIdentityIsWhatTheMapReachesAndWhatTheListingKnowsOfIt) {
  PortMap map;
  ASSERT_TRUE(map.Parse("COM3=/dev/ttyUSB0,COM4=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0,"
                        "COM5=sim:9,COM12=/dev/ttyACM7"));
  const Expected<PortListing> listing = TwoPorts();
  const std::string usb_lines =
      "\nby-id: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"
      "\nby-path: /dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"
      "\nmaker: FTDI\nproduct: FT232R USB UART\nserial: A50285BI";
  struct Case {
    int port;
    std::string text;
  };
  const Case cases[] = {
      {3, "COM3 -> /dev/ttyUSB0" + usb_lines},
      // A link in the map: the device it names, then the same identity.
      {4, "COM4 -> /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\ndevice: /dev/ttyUSB0" + usb_lines},
      // Unmapped: the default device, a UART with no USB identity.
      {2, "COM2 -> /dev/ttyS1"},
      {5, "COM5 -> sim:9"},
      {12, "COM12 -> /dev/ttyACM7\nnot a serial port of this machine (none is listed there)"},
      {0, ""},
      {21, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(PortDialog::PortIdentity(c.port, map, listing), c.text);
  }
  const Expected<PortListing> refused = Unexpected(std::string("libudev cannot start: No such file or directory"));
  EXPECT_EQ(PortDialog::PortIdentity(3, map, refused),
            "COM3 -> /dev/ttyUSB0\nthe serial ports cannot be listed: libudev cannot start: No such file or directory");
}

}  // namespace
}  // namespace zz::window
