// SPDX-License-Identifier: GPL-2.0-or-later
// The board side of the packet link: the frame hunt and parse a boot loader
// or monitor runs on its received bytes, the byte-string matcher the running
// firmware uses for its wake-up strings, and the reply frames.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/command_codes.h"

namespace zz::sim {

constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint8_t kProbeByte = 0x05;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;

// Frame hunt and parse, one received byte at a time: hunt for 0x02 (every
// 0x05 met while hunting is a probe to answer), then 0x00, cmd, len, len
// payload bytes, the checksum (cmd + len + payload, modulo 256) and 0x03. A
// wrong byte ends the frame at once; the hunt restarts with the next byte.
class FrameReceiver {
 public:
  enum class Event { kNone, kProbe, kFrame, kBadFrame };
  enum class Fault { kNone, kSecondByte, kChecksum, kEndByte, kTimeout };

  Event Feed(std::uint8_t b);
  // The time-out of a byte inside a frame; kBadFrame when a frame was open.
  Event TimeOut();
  bool InFrame() const { return state_ != State::kHunt; }
  void Reset() { state_ = State::kHunt; }

  std::uint8_t Cmd() const { return cmd_; }
  std::uint8_t Len() const { return len_; }
  const std::uint8_t* Payload() const { return payload_.data(); }
  Fault LastFault() const { return fault_; }

 private:
  enum class State { kHunt, kZero, kCmd, kLen, kPayload, kChecksum, kEnd };
  Event Bad(Fault f);
  State state_ = State::kHunt;
  std::uint8_t cmd_ = 0;
  std::uint8_t len_ = 0;
  std::uint8_t sum_ = 0;
  int got_ = 0;
  std::array<std::uint8_t, 256> payload_{};
  Fault fault_ = Fault::kNone;
};

// Finds a fixed byte string in a byte stream: true when the bytes fed last
// spell it (bytes of one occurrence do not count toward the next).
class StringMatcher {
 public:
  explicit StringMatcher(std::vector<std::uint8_t> pattern) : pattern_(std::move(pattern)) {}
  bool Feed(std::uint8_t b);
  void Reset() { recent_.clear(); }

 private:
  std::vector<std::uint8_t> pattern_;
  std::vector<std::uint8_t> recent_;
};

// A reply frame 02 00 code n data checksum 03.
std::vector<std::uint8_t> ReplyFrame(std::uint8_t code, const std::vector<std::uint8_t>& data);

// Big-endian 32-bit value at p.
inline std::uint32_t BigEndian32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Wake-up strings of the running firmware and the answers the loader expects.
inline const std::vector<std::uint8_t> kWakePacket{0x10, 0x27, 0x10, 0x03};
inline const std::vector<std::uint8_t> kStringA{0x10, 0x3F, 0x8C, 0x10, 0x03};
inline const std::vector<std::uint8_t> kStringB{0x10, 0x1E, 0x4D, 0x10, 0x03};
inline const std::vector<std::uint8_t> kLoaderRequest{0x10, 0x1E, 0x54, 0x10, 0x03};
inline const std::vector<std::uint8_t> kLoaderEcho{0x2A, 0x2A};
inline const std::vector<std::uint8_t> kSyncPair{0x00, 0x6E};

}  // namespace zz::sim
