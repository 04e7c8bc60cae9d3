// SPDX-License-Identifier: GPL-2.0-or-later
// The telnet COM-PORT-OPTION (RFC 2217): the serial-port control messages a
// network serial client and server exchange inside telnet subnegotiations.
// Pure: messages are built to bytes and parsed from bytes (the subnegotiation
// payload after the option byte, with telnet's IAC doubling already undone).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"
#include "link/port/port_backend.h"

namespace zz::rfc2217 {

// The telnet option number.
constexpr std::uint8_t kComPortOption = 44;
// A server's answer carries the client's command code plus this.
constexpr std::uint8_t kServerOffset = 100;

enum class Command : std::uint8_t {
  kSignature = 0,
  kSetBaudRate = 1,
  kSetDataSize = 2,
  kSetParity = 3,
  kSetStopSize = 4,
  kSetControl = 5,
  kNotifyLineState = 6,
  kNotifyModemState = 7,
  kFlowControlSuspend = 8,
  kFlowControlResume = 9,
  kSetLineStateMask = 10,
  kSetModemStateMask = 11,
  kPurgeData = 12,
};
constexpr int kCommandCount = 13;

// SET-CONTROL values this system uses.
enum class Control : std::uint8_t {
  kNoFlowControl = 1,
  kBreakRequest = 4,
  kBreakOn = 5,
  kBreakOff = 6,
};

// PURGE-DATA values.
enum class PurgeWhat : std::uint8_t { kReceive = 1, kTransmit = 2, kBoth = 3 };

struct Message {
  Command command = Command::kSignature;
  bool fromServer = false;
  // The value: the baud rate (4 bytes), else the one value byte. 0 for a
  // signature or a command without a value.
  std::uint32_t value = 0;
  std::string text;  // a signature's text
  bool operator==(const Message&) const = default;
};

// The payload of a message (command byte first).
std::vector<std::uint8_t> Encode(const Message& m);

// Parses one subnegotiation payload, any bytes at all. Refuses an empty
// payload, an unknown command or a value of the wrong length.
Expected<Message> Parse(std::span<const std::uint8_t> payload);

// The four requests that set a line format (baud, size, parity, stop size),
// from the client.
std::vector<Message> LineRequests(const LineSettings& f);

// A server applying a line request to its format: the request's field set,
// or left as it is for a value 0 (a query) or one it does not know. Returns
// the answer to send (the value in force after the request).
Message ApplyLineRequest(const Message& request, LineSettings& format);

}  // namespace zz::rfc2217
