// SPDX-License-Identifier: GPL-2.0-or-later
// The names a serial port keeps across re-plugging: the links udev makes in
// /dev/serial/by-id (maker, product, serial number) and /dev/serial/by-path
// (the USB socket), each matched to the device it reaches.
#pragma once

#include <string>
#include <vector>

namespace zz {

struct SerialLink {
  std::string path;       // /dev/serial/by-id/usb-...-if00-port0
  std::string points_to;  // as the link reads: ../../ttyUSB0
  bool dangling = false;  // reaches no file or device
};

// The links in `folder`, by name; none when the folder is absent.
std::vector<SerialLink> ReadSerialLinks(const std::string& folder);

// The links of `links` that reach `device` (the same device node or file).
std::vector<std::string> LinksTo(const std::string& device, const std::vector<SerialLink>& links);

// "LINK points to TARGET, which does not exist (an adapter unplugged?)" for
// each dangling link.
std::vector<std::string> DanglingLinkNotes(const std::vector<SerialLink>& links);

}  // namespace zz
