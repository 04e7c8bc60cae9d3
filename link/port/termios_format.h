// SPDX-License-Identifier: GPL-2.0-or-later
// Line settings in POSIX termios terms: the speed codes, and the format a
// terminal's settings stand for.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>

#include "link/port/port_backend.h"

namespace zz {

// The speed code of a baud rate; none for a rate termios has no code for.
std::optional<speed_t> SpeedCode(std::uint32_t baud);
// The baud rate of a speed code; 0 for none.
std::uint32_t BaudOfSpeed(speed_t code);
// The character size flag of 5 to 8 data bits.
tcflag_t DataBitsFlag(std::uint16_t dataBits);

// The format a terminal's settings stand for.
LineSettings FormatOfTermios(const termios& t);

}  // namespace zz
