// SPDX-License-Identifier: GPL-2.0-or-later
// `ports`: the serial ports of this machine and the COMn port map.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/expected.h"
#include "link/port/port_names.h"

namespace zz {

struct SerialPortInfo {
  std::string name;  // the device path, e.g. /dev/ttyUSB0
  std::string description;
  std::string transport;  // "native", "usb", "bluetooth" or "unknown"
  int usb_vid = -1;       // -1 where not known
  int usb_pid = -1;
  std::string usb_serial;  // empty where not known
};

// The serial ports the system enumerates, or why they cannot be. Ports are
// listed, never opened.
Expected<std::vector<SerialPortInfo>> ListSerialPorts();

// One line per port: name, description, and where known USB VID:PID and
// serial number.
void PrintSerialPorts(const std::vector<SerialPortInfo>& ports, std::ostream& out);

// COM1..COM20, what each reaches through `map`, whether the entry is mapped
// or the default, and whether a device path is present.
void PrintPortMap(const PortMap& map, std::ostream& out);

// Both of the above. Returns 0, or 1 when the ports could not be enumerated
// (the map is still printed).
int RunPorts(const PortMap& map, std::ostream& out);

}  // namespace zz
