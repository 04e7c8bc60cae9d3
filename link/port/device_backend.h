// SPDX-License-Identifier: GPL-2.0-or-later
// The device backend: a serial device opened through POSIX termios (UARTs,
// USB adapters, pseudo-terminals).
#pragma once

#include <memory>
#include <string>

#include "link/port/port_backend.h"

namespace zz {

// The device at `path`, or why not: "<path>: no such device", "... port is
// busy (in use by another program)", "... not a serial device", ...
OpenedBackend OpenDeviceBackend(const std::string& path, Clock& clock);

}  // namespace zz
