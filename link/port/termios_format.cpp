// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/port/termios_format.h"

#include <algorithm>
#include <iterator>

namespace zz {
namespace {

// Translates between line settings and termios values with two constant tables: speed pairs
// searched from either side, and size flags indexed by data bits. A speed missing from the table
// reads back as baud 0.
struct BaudCode {
  std::uint32_t baud;
  speed_t code;
};

constexpr BaudCode kBauds[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
    {921600, B921600},
};

constexpr tcflag_t kDataBits[] = {CS5, CS6, CS7, CS8};

}  // namespace

std::optional<speed_t> SpeedCode(std::uint32_t baud) {
  const auto it = std::find_if(std::begin(kBauds), std::end(kBauds), [&](const BaudCode& b) { return b.baud == baud; });
  if (it == std::end(kBauds)) return std::nullopt;
  return it->code;
}

std::uint32_t BaudOfSpeed(speed_t code) {
  const auto it = std::find_if(std::begin(kBauds), std::end(kBauds), [&](const BaudCode& b) { return b.code == code; });
  return it == std::end(kBauds) ? 0 : it->baud;
}

// Clamping keeps the index within 0 to 3: 7 gives index 2 (CS7), while 4 gives CS5 and 9 gives
// CS8.
tcflag_t DataBitsFlag(std::uint16_t dataBits) { return kDataBits[std::clamp<std::uint16_t>(dataBits, 5, 8) - 5]; }

LineSettings FormatOfTermios(const termios& t) {
  LineSettings f;
  f.baud = BaudOfSpeed(cfgetospeed(&t));
  f.dataBits = 8;
  for (std::uint16_t bits = 5; bits <= 8; ++bits) {
    // The size is a multi-bit field, so it is masked and compared whole; on Linux CS5 is 0 and
    // could not be tested as a flag.
    if ((t.c_cflag & CSIZE) == DataBitsFlag(bits)) f.dataBits = bits;
  }
  const bool odd = (t.c_cflag & PARODD) != 0;
  // PARENB decides first, as PARODD has no meaning while parity is off.
  f.parity = (t.c_cflag & PARENB) == 0 ? Parity::kNone : odd ? Parity::kOdd : Parity::kEven;
  f.stopBits = (t.c_cflag & CSTOPB) != 0 ? StopBits::kTwo : StopBits::kOne;
  return f;
}

}  // namespace zz
