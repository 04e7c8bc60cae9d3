// SPDX-License-Identifier: GPL-2.0-or-later
// The board-to-host side of a USB serial adapter: the characters its UART
// takes off the line wait in the adapter's buffer and reach the host in one
// USB packet, when the buffer is full (62 bytes, the payload of a 64-byte
// packet) or when the latency timer has run out since the first character
// held. With no latency set every character reaches the host as it is whole.
// The host's purge does not reach the adapter; its open resets it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "sim/sim_time.h"

namespace zz::sim {

// A character at the host, with when it got there.
struct HostChar {
  std::uint8_t value;
  Nanos at;
};

class UsbAdapter {
 public:
  static constexpr std::size_t kPacketPayload = 62;

  // The latency timer (0: none, the adapter is left out).
  void SetLatency(Nanos latency) { latency_ = latency; }
  Nanos Latency() const { return latency_; }

  // A character whole at the adapter's UART at `at` (in time order): held,
  // or handed on to `host` with whatever its arrival releases.
  void Take(std::uint8_t value, Nanos at, std::deque<HostChar>& host);
  // Hands on to `host` what the timer has released by `now`.
  void Release(Nanos now, std::deque<HostChar>& host);
  // When the timer releases what is held; kNever when nothing is.
  Nanos NextReleaseAt() const { return held_.empty() ? kNever : first_at_ + latency_; }
  std::size_t Held() const { return held_.size(); }
  // Drops what is held.
  void Clear() { held_.clear(); }

 private:
  void Send(Nanos at, std::deque<HostChar>& host);

  Nanos latency_ = 0;
  std::vector<std::uint8_t> held_;
  Nanos first_at_ = 0;
};

}  // namespace zz::sim
