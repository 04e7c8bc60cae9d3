// SPDX-License-Identifier: GPL-2.0-or-later
// The RFC 2217 backend: a serial port of a network serial server
// ("rfc2217://HOST:PORT"), reached over TCP with the telnet COM-PORT-OPTION.
#pragma once

#include <memory>
#include <string>

#include "link/port/port_backend.h"

namespace zz {

constexpr const char* kRfc2217Scheme = "rfc2217://";

// Where a network serial port is: the server's host and TCP port.
struct Rfc2217Address {
  std::string host;  // a name, or an address (IPv6 without its brackets)
  std::string port;  // decimal, 1 to 65535
};

// Splits "rfc2217://HOST:PORT" ("[::1]:PORT" for IPv6), or refuses a name
// of another form.
Expected<Rfc2217Address> ParseRfc2217Name(const std::string& name);

// The port `name` ("rfc2217://HOST:PORT") once the server agrees to serial
// port control, or why not.
OpenedBackend OpenRfc2217Backend(const std::string& name, Clock& clock);

}  // namespace zz
