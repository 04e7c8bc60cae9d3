// SPDX-License-Identifier: GPL-2.0-or-later
// The `ports` sub-command: the enumerated ports and the COMn map.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/ports_cmd.h"

namespace zz {
namespace {

// Prints port lists and COM maps into string streams and compares the text. The first two tests
// pass fixed input; the last runs the whole sub-command on the real machine, so it pins only the
// exit code, the heading and the first line of the map.
std::vector<std::string> Lines(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(PortsCommand, PortLinesShowWhatIsKnown) {
  // An empty description or serial number drops its part of the line, and ids of -1 drop the USB
  // pair; 0x000A keeps its zeros as 000a.
  const std::vector<SerialPortInfo> ports = {
      {"/dev/ttyUSB0", "FT232R USB UART", "usb", 0x0403, 0x6001, "A50285BI"},
      {"/dev/ttyACM0", "", "usb", 0x2E8A, 0x000A, ""},
      {"/dev/ttyS0", "ttyS0", "native", -1, -1, ""},
  };
  std::ostringstream out;
  PrintSerialPorts(ports, out);
  const std::vector<std::string> want = {
      "Serial ports:",
      "  /dev/ttyUSB0  FT232R USB UART  (usb, USB 0403:6001, serial number A50285BI)",
      "  /dev/ttyACM0  (usb, USB 2e8a:000a)",
      "  /dev/ttyS0  ttyS0  (native)",
  };
  EXPECT_EQ(Lines(out.str()), want);

  out.str("");
  PrintSerialPorts({}, out);
  EXPECT_EQ(out.str(), "Serial ports:\n  none found\n");
}

TEST(PortsCommand, MapShowsAllTwentyNamesAndMarksMappedOnes) {
  PortMap map;
  map.Set(3, "/dev/zz-no-such-device");
  map.Set(4, "sim:9");
  map.Set(20, "/dev/null");
  std::ostringstream out;
  PrintPortMap(map, out);
  const std::vector<std::string> lines = Lines(out.str());
  // The heading is lines[0], so COMn is at lines[n]; the final newline adds no empty entry.
  ASSERT_EQ(lines.size(), 21u) << out.str();
  EXPECT_EQ(lines[3], "  COM3  -> /dev/zz-no-such-device  mapped, no such device");
  EXPECT_EQ(lines[4], "  COM4  -> sim:9  mapped");
  EXPECT_EQ(lines[20], "  COM20 -> /dev/null  mapped, present");
  // Cut after 28 characters: the default device of COM10 is checked, the rest of the line is left
  // open.
  EXPECT_EQ(lines[10].substr(0, 28), "  COM10 -> /dev/ttyS9  defau");
}

TEST(PortsCommand, RunListsThisMachineThenTheMap) {
  // The machine's own ports vary; the enumeration must work and come first.
  std::ostringstream out;
  EXPECT_EQ(RunPorts(PortMap(), out), 0) << out.str();
  const std::string text = out.str();
  // rfind from position 0 can match only at the very start.
  EXPECT_EQ(text.rfind("Serial ports:\n", 0), 0u) << text;
  EXPECT_NE(text.find("COMn port map:\n  COM1  -> /dev/ttyS0  default"), std::string::npos) << text;
}

}  // namespace
}  // namespace zz
