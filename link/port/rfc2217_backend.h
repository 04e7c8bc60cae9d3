// SPDX-License-Identifier: GPL-2.0-or-later
// The RFC 2217 backend: a serial port of a network serial server
// ("rfc2217://HOST:PORT"), reached over TCP with the telnet COM-PORT-OPTION.
#pragma once

#include <memory>
#include <string>

#include "link/port/port_backend.h"

namespace zz {

constexpr const char* kRfc2217Scheme = "rfc2217://";

// Splits "rfc2217://HOST:PORT" ("[::1]:PORT" for IPv6); false with `error`.
bool ParseRfc2217Name(const std::string& name, std::string& host, std::string& port, std::string& error);

std::unique_ptr<PortBackend> OpenRfc2217Backend(const std::string& name, Clock& clock, std::string& error);

}  // namespace zz
