// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/port/com_port_option.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace zz::rfc2217 {
namespace {

// The option's codes for parity and stop size against the line's.
struct ParityCode {
  Parity parity;
  std::uint8_t code;
};
// One table serves both directions, CodeOf for sending and ParityOfCode for receiving, so the two
// cannot disagree.
constexpr ParityCode kParityCodes[] = {{Parity::kNone, 1}, {Parity::kOdd, 2}, {Parity::kEven, 3}};

struct StopCode {
  StopBits stop;
  std::uint8_t code;
};
// The codes do not follow size: two stop bits are 2, one and a half are 3.
constexpr StopCode kStopCodes[] = {{StopBits::kOne, 1}, {StopBits::kTwo, 2}, {StopBits::kOneAndHalf, 3}};

// Bytes of value each command carries (-1: any, a signature's text).
constexpr int kValueBytes[kCommandCount] = {-1, 4, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1};

std::uint8_t CodeOf(Parity p) {
  const auto it = std::find_if(std::begin(kParityCodes), std::end(kParityCodes), [&](const auto& c) { return c.parity == p; });
  // 0 stands for no entry in the table; ApplyLineRequest treats it as a request that changes
  // nothing.
  return it == std::end(kParityCodes) ? 0 : it->code;
}

std::uint8_t CodeOf(StopBits s) {
  const auto it = std::find_if(std::begin(kStopCodes), std::end(kStopCodes), [&](const auto& c) { return c.stop == s; });
  return it == std::end(kStopCodes) ? 0 : it->code;
}

std::optional<Parity> ParityOfCode(std::uint32_t code) {
  const auto it = std::find_if(std::begin(kParityCodes), std::end(kParityCodes), [&](const auto& c) { return c.code == code; });
  if (it == std::end(kParityCodes)) return std::nullopt;
  return it->parity;
}

std::optional<StopBits> StopOfCode(std::uint32_t code) {
  const auto it = std::find_if(std::begin(kStopCodes), std::end(kStopCodes), [&](const auto& c) { return c.code == code; });
  if (it == std::end(kStopCodes)) return std::nullopt;
  return it->stop;
}

}  // namespace

// Gives the code byte, then the value most significant byte first: a client's request for 9600
// baud is 01 00 00 25 80. The result is the bare message, without Telnet framing and without
// doubling of 0xFF bytes.
std::vector<std::uint8_t> Encode(const Message& m) {
  const auto code = static_cast<std::uint8_t>(m.command);
  std::vector<std::uint8_t> out;
  out.reserve(1 + std::max<std::size_t>(4, m.text.size()));
  out.push_back(static_cast<std::uint8_t>(code + (m.fromServer ? kServerOffset : 0)));
  // A command beyond the table is encoded as its code byte alone.
  const int bytes = code < kCommandCount ? kValueBytes[code] : 0;
  if (bytes < 0) {
    for (const char c : m.text) out.push_back(static_cast<std::uint8_t>(c));
  } else {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(m.value >> (8 * i)));
  }
  return out;
}

// Reverses Encode for one unframed message. An empty payload, an unknown command or a value of the
// wrong length gives an error, not a partly filled message.
Expected<Message> Parse(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return Unexpected("empty COM-PORT-OPTION message");
  Message m;
  std::uint8_t code = payload[0];
  if (code >= kServerOffset) {
    m.fromServer = true;
    code = static_cast<std::uint8_t>(code - kServerOffset);
  }
  // This check must come before kValueBytes is indexed. The error text shows the byte as received,
  // with any server offset still in it.
  if (code >= kCommandCount) return Unexpected("unknown COM-PORT-OPTION command " + std::to_string(payload[0]));
  m.command = static_cast<Command>(code);
  const std::span<const std::uint8_t> value = payload.subspan(1);
  const int bytes = kValueBytes[code];
  if (bytes < 0) {
    m.text.assign(value.begin(), value.end());
    return m;
  }
  // The length must match exactly, which also limits the loop below to four bytes at most.
  if (value.size() != static_cast<std::size_t>(bytes)) {
    return Unexpected("COM-PORT-OPTION command " + std::to_string(payload[0]) + " with " +
                      std::to_string(value.size()) + " value bytes (expected " + std::to_string(bytes) + ")");
  }
  for (const std::uint8_t b : value) m.value = (m.value << 8) | b;
  return m;
}

// Each setting travels as its own message, so each can be answered, and turned down, separately.
std::vector<Message> LineRequests(const LineSettings& f) {
  return {
      {Command::kSetBaudRate, false, f.baud, {}},
      {Command::kSetDataSize, false, f.dataBits, {}},
      {Command::kSetParity, false, CodeOf(f.parity), {}},
      {Command::kSetStopSize, false, CodeOf(f.stopBits), {}},
  };
}

// Plays the server's part: an acceptable value is stored in `format`, and the answer carries the
// setting now in force. With even parity set, a request for parity code 9 changes nothing and is
// answered with 3, so the client can see that its value was not taken.
Message ApplyLineRequest(const Message& request, LineSettings& format) {
  Message answer = request;
  answer.fromServer = true;
  const std::uint32_t v = request.value;
  switch (request.command) {
    case Command::kSetBaudRate:
      // Zero leaves the speed alone, so such a request simply reads it back.
      if (v != 0) format.baud = v;
      answer.value = format.baud;
      break;
    case Command::kSetDataSize:
      if (v >= 5 && v <= 8) format.dataBits = static_cast<std::uint16_t>(v);
      answer.value = format.dataBits;
      break;
    case Command::kSetParity:
      if (const auto p = ParityOfCode(v)) format.parity = *p;
      answer.value = CodeOf(format.parity);
      break;
    case Command::kSetStopSize:
      if (const auto s = StopOfCode(v)) format.stopBits = *s;
      answer.value = CodeOf(format.stopBits);
      break;
    // Other commands leave `format` untouched and are echoed with their own value, marked as
    // coming from the server.
    default:
      break;
  }
  return answer;
}

}  // namespace zz::rfc2217
