// SPDX-License-Identifier: GPL-2.0-or-later
// A scripted host for the simulated boards: a port on a virtual clock,
// talking to a board the test built, with helpers to send bytes and frames
// and to collect what comes back within a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/port/clock.h"
#include "link/port/port.h"
#include "sim/board.h"
#include "sim/frame.h"
#include "sim/sim_backend.h"

namespace zz::sim::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Frame(std::uint8_t cmd, const Bytes& payload = {}) {
  Bytes f{0x02, 0x00, cmd, static_cast<std::uint8_t>(payload.size())};
  std::uint8_t sum = static_cast<std::uint8_t>(cmd + payload.size());
  for (std::uint8_t b : payload) {
    f.push_back(b);
    sum = static_cast<std::uint8_t>(sum + b);
  }
  f.push_back(sum);
  f.push_back(0x03);
  return f;
}

inline Bytes Addr(std::uint32_t a, const Bytes& rest = {}) {
  // Byte by byte: GCC 12 at -O2 takes an insert after a 4-byte start for an
  // out-of-bounds copy.
  Bytes p;
  p.reserve(4 + rest.size());
  for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<std::uint8_t>(a >> shift));
  for (std::uint8_t b : rest) p.push_back(b);
  return p;
}

constexpr Micros kMs = 1000;

class SimHost {
 public:
  explicit SimHost(const BoardOptions& options) : board_(std::make_shared<Board>(options, 0)) {
    RegisterSimBackend();
    name_ = "sim:test-" + std::to_string(counter_++);
    AttachBoard(name_, board_, 0);
    port_ = std::make_unique<Port>(clock_);
    opened_ = !port_->OpenPort(name_, 9600, 0, 8, 0);
  }
  ~SimHost() {
    port_.reset();
    DetachBoard(name_);
    DetachBoard(name_ + "-b");
  }

  bool Opened() const { return opened_; }
  // The board, brought to the clock's time.
  Board& B() {
    board_->AdvanceTo(FromMicros(clock_.Now()));
    return *board_;
  }
  Port& P() { return *port_; }
  VirtualClock& Clock() { return clock_; }
  Micros Now() const { return clock_.Now(); }

  // A second port on the board's channel B, same clock.
  std::unique_ptr<Port> OpenChannelB(std::uint32_t baud = 9600) {
    AttachBoard(name_ + "-b", board_, 1);
    auto p = std::make_unique<Port>(clock_);
    if (p->OpenPort(name_ + "-b", baud, 0, 8, 0)) return nullptr;
    return p;
  }

  void Line(std::uint32_t baud, std::uint16_t parity = 0, std::uint16_t dataBits = 8) {
    port_->ConfigurePort(baud, parity, dataBits, 0);
  }
  void Send(const Bytes& b) { port_->PortWrite(b.data(), static_cast<std::uint16_t>(b.size())); }
  void Break(int ms) { port_->SendBreak(ms); }
  void Wait(Micros us) { clock_.SleepFor(us); }

  // Everything that arrives from now until now + us.
  static Bytes CollectOn(Port& p, Micros us) {
    Bytes out;
    const Micros deadline = p.GetClock().Now() + us;
    for (;;) {
      std::uint8_t buf[256];
      const int n = p.PortRead(buf, 256);
      out.insert(out.end(), buf, buf + n);
      if (n > 0) continue;
      if (!p.WaitInput(deadline)) break;
    }
    return out;
  }
  Bytes Collect(Micros us) { return CollectOn(*port_, us); }
  // Purge, send, and collect for `us`.
  Bytes Exchange(const Bytes& b, Micros us = 200 * kMs) {
    port_->PurgeRx();
    Send(b);
    return Collect(us);
  }

 private:
  static inline int counter_ = 0;
  VirtualClock clock_;
  std::shared_ptr<Board> board_;
  std::string name_;
  std::unique_ptr<Port> port_;
  bool opened_ = false;
};

}  // namespace zz::sim::testing
