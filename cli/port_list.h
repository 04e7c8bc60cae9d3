// SPDX-License-Identifier: GPL-2.0-or-later
// The ports of one command: each name checked and resolved before anything
// starts (a bad name is refused at once, with what is wrong), the variant of
// the board behind it, and a port named twice (under any spelling that
// reaches the same line) refused.
#pragma once

#include <string>
#include <vector>

#include "base/expected.h"
#include "link/port/port_names.h"

namespace zz::cli {

struct RunPort {
  std::string given;      // as on the command line: "/dev/ttyUSB0@2", "sim:9#2"
  std::string name;       // without its variant: the name the port is opened by
  std::string target;     // what `name` reaches through the port map: "/dev/ttyS2", "sim:9"
  std::string canonical;  // a device path with links, "." and ".." resolved; else `target`
  int variant = 0;        // of the board behind it
  bool simulated = false;
  bool device = false;    // a device path (not sim:N, not rfc2217://)
};

// `given` checked and resolved: the port's variant is its own ("PORT@N"),
// that of a simulated board ("sim:N"), else `variant`. A sim:N board with
// `variant_given` and another variant is refused; so are an empty name, a
// COMn outside COM1-COM255, a bad rfc2217://HOST:PORT, and a path that is a
// regular file or a folder.
Expected<RunPort> ResolvePort(const std::string& given, const PortMap& map, int variant, bool variant_given);

// Nothing when every one of `ports` is a port of its own, else which two are
// one port: equal targets, or device paths that reach one device.
Status DistinctPorts(const std::vector<RunPort>& ports);


}  // namespace zz::cli
