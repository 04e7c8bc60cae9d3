// SPDX-License-Identifier: GPL-2.0-or-later
// The serial ports of this machine as the system lists them (never opened):
// each device with its driver, a USB adapter's identity and the links that
// name it; libudev on Linux, the registry on Windows.
#pragma once

#include <string>
#include <vector>

#include "base/expected.h"

namespace zz {

struct SerialPortInfo {
  std::string name;  // the device path, e.g. /dev/ttyUSB0
  std::string description;  // what the system calls it, where it names it
  std::string transport;  // "native", "usb", "bluetooth" or "unknown"
  int usb_vid = -1;       // -1 where not known
  int usb_pid = -1;
  std::string usb_serial;  // empty where not known
  std::string driver;      // the kernel driver behind it: ftdi_sio, cdc_acm, serial8250
  std::string maker;       // a USB adapter's manufacturer
  std::string product;     // and its product name
  std::vector<std::string> by_id;    // its links in /dev/serial/by-id
  std::vector<std::string> by_path;  // and in /dev/serial/by-path
};

// The ports, and what the listing could not learn ("udev has no record of
// these ports ...", a link that points nowhere): notes, the ports still
// listed.
struct PortListing {
  std::vector<SerialPortInfo> ports;
  std::vector<std::string> notes;
};

// The serial ports the system enumerates, or why they cannot be. Ports are
// listed, never opened.
Expected<PortListing> ListSerialPorts();

}  // namespace zz
