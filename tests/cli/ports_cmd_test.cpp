// SPDX-License-Identifier: GPL-2.0-or-later
// The `ports` sub-command: the enumerated ports and the COMn map.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/ports_cmd.h"
#include "link/port/serial_links.h"
#include "tests/cli/json_check.h"

namespace zz {
namespace {

// getline drops the newline and yields no extra empty line after the last one, so the number of
// lines can be compared exactly.
std::vector<std::string> Lines(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(PortsCommand, PortLinesShowWhatIsKnown) {
  // Sets the fields that every port here needs; the others keep their defaults, and -1 for both
  // ids marks a port that is not USB.
  const auto port = [](const char* name, const char* transport, int vid, int pid) {
    SerialPortInfo p;
    p.name = name;
    p.transport = transport;
    p.usb_vid = vid;
    p.usb_pid = pid;
    return p;
  };
  // The port with everything known: its links are printed on lines of their own below it, by-id
  // before by-path.
  SerialPortInfo ftdi = port("/dev/ttyUSB0", "usb", 0x0403, 0x6001);
  ftdi.usb_serial = "A50285BI";
  ftdi.driver = "ftdi_sio";
  ftdi.maker = "FTDI";
  ftdi.product = "FT232R USB UART";
  ftdi.by_id = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"};
  ftdi.by_path = {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"};
  SerialPortInfo com1 = port("COM1", "native", -1, -1);
  com1.description = "\\Device\\Serial0";
  // The second port has ids only, which checks that absent details leave no gaps and that ids
  // print as four lower-case hex digits: 0x000A becomes 000a. The second list holds notes, printed
  // after the ports.
  const PortListing listing{{ftdi, port("/dev/ttyACM0", "usb", 0x2E8A, 0x000A), com1},
                            {"udev has no record of /dev/ttyUSB0"}};
  std::ostringstream out;
  PrintSerialPorts(listing, out);
  const std::vector<std::string> want = {
      "Serial ports:",
      "  /dev/ttyUSB0  FTDI FT232R USB UART  (usb, driver ftdi_sio, USB 0403:6001, serial number A50285BI)",
      "      /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
      "      /dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
      "  /dev/ttyACM0  (usb, USB 2e8a:000a)",
      "  COM1  \\Device\\Serial0  (native)",
      "  note: udev has no record of /dev/ttyUSB0",
  };
  EXPECT_EQ(Lines(out.str()), want);

  // Empties the stream, so that the next check sees only the output for an empty listing.
  out.str("");
  PrintSerialPorts({}, out);
  EXPECT_EQ(out.str(), "Serial ports:\n  none found\n");
}

// Links in a folder of their own: to a file, to nothing, and a plain file
// that is no link.
TEST(PortsCommand, SerialLinksFindTheirDevicesAndNameTheDanglingOnes) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("zz-links-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "by-id");
  { std::ofstream(dir / "ttyUSB0") << ""; }
  { std::ofstream(dir / "ttyUSB1") << ""; }
  // A relative target counts from the folder of the link, by-id, and not from the working folder.
  // This link and the absolute one below therefore reach the same ttyUSB0.
  fs::create_symlink("../ttyUSB0", dir / "by-id" / "usb-A");
  fs::create_symlink(dir / "ttyUSB0", dir / "by-id" / "usb-B");
  fs::create_symlink("../ttyUSB7", dir / "by-id" / "usb-gone");
  { std::ofstream(dir / "by-id" / "not-a-link") << ""; }

  const std::vector<SerialLink> links = ReadSerialLinks((dir / "by-id").string());
  // Three of the four entries: the plain file is left out, but the dangling link is kept, since
  // DanglingLinkNotes needs it.
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(LinksTo((dir / "ttyUSB0").string(), links),
            (std::vector<std::string>{(dir / "by-id" / "usb-A").string(), (dir / "by-id" / "usb-B").string()}));
  EXPECT_TRUE(LinksTo((dir / "ttyUSB1").string(), links).empty());
  // The note quotes the target as it is stored in the link, "../ttyUSB7", not as a resolved path.
  EXPECT_EQ(DanglingLinkNotes(links),
            std::vector<std::string>{(dir / "by-id" / "usb-gone").string() +
                                     " points to ../ttyUSB7, which does not exist (an adapter unplugged?)"});
  // A folder that does not exist gives an empty list and not an error.
  EXPECT_TRUE(ReadSerialLinks((dir / "absent").string()).empty());
  fs::remove_all(dir);
}

TEST(PortsCommand, MapShowsAllTwentyNamesAndMarksMappedOnes) {
  PortMap map;
  // The three entries cover a device path that is absent, a simulated board, for which no presence
  // is reported, and a device that exists.
  map.Set(3, "/dev/zz-no-such-device");
  map.Set(4, "sim:9");
  map.Set(20, "/dev/null");
  std::ostringstream out;
  PrintPortMap(map, out);
  const std::vector<std::string> lines = Lines(out.str());
  // One heading and twenty names, so lines[n] is the line of COMn in the checks below.
  ASSERT_EQ(lines.size(), 21u) << out.str();
  EXPECT_EQ(lines[3], "  COM3  -> /dev/zz-no-such-device  mapped, no such device");
  EXPECT_EQ(lines[4], "  COM4  -> sim:9  mapped");
  EXPECT_EQ(lines[20], "  COM20 -> /dev/null  mapped, present");
  // COM10 was not set, so it shows its default, ttyS9, one number lower. Only the first 28
  // characters are compared, which end inside "default", because the rest may depend on the
  // machine.
  EXPECT_EQ(lines[10].substr(0, 28), "  COM10 -> /dev/ttyS9  defau");
}

TEST(PortsCommand, RunListsThisMachineThenTheMap) {
  // The machine's own ports vary; the enumeration must work and come first.
  std::ostringstream out;
  EXPECT_EQ(RunPorts(PortMap(), out), 0) << out.str();
  const std::string text = out.str();
  // rfind with position 0 can match only at the start, so this is a prefix test: the listing has
  // to come first.
  EXPECT_EQ(text.rfind("Serial ports:\n", 0), 0u) << text;
  EXPECT_NE(text.find("COMn port map:\n  COM1  -> /dev/ttyS0  default"), std::string::npos) << text;

  out.str("");
  // The third argument selects JSON. The ports differ between machines, so only the syntax and the
  // opening key are checked.
  EXPECT_EQ(RunPorts(PortMap(), out, true), 0) << out.str();
  EXPECT_TRUE(testing::JsonSyntax::Valid(out.str())) << out.str();
  EXPECT_EQ(out.str().rfind("{\"ports\":[", 0), 0u) << out.str();
}

}  // namespace
}  // namespace zz
