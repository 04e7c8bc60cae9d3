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

// One line per port: name, description, transport, driver, and where known
// USB VID:PID and serial number; a line for each of its links; the notes.
void PrintSerialPorts(const PortListing& listing, std::ostream& out);

// COM1..COM20, what each reaches through `map`, whether the entry is mapped
// or the default, and whether a device path is present.
void PrintPortMap(const PortMap& map, std::ostream& out);

// Both of the above, or with `json` one object holding both ("ports",
// "notes", "port_map"; "error" when the ports could not be listed). Returns
// 0, or 1 when the ports could not be enumerated (the map is still printed).
int RunPorts(const PortMap& map, std::ostream& out, bool json = false);

}  // namespace zz
