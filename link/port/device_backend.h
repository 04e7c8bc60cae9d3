// SPDX-License-Identifier: GPL-2.0-or-later
// The device backend: a serial device opened through POSIX termios (UARTs,
// USB adapters, pseudo-terminals).
#pragma once

#include <memory>
#include <string>

#include "link/port/port_backend.h"

namespace zz {

std::unique_ptr<PortBackend> OpenDeviceBackend(const std::string& path, Clock& clock, std::string& error);

}  // namespace zz
