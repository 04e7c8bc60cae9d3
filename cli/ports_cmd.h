// SPDX-License-Identifier: GPL-2.0-or-later
// `ports`: the serial ports of this machine and the COMn port map.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/expected.h"
#include "link/port/port_names.h"
#include "link/port/serial_ports.h"

namespace zz {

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
