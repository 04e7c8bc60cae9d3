// SPDX-License-Identifier: GPL-2.0-or-later
// A host for board-side cases that run against either kind of simulated
// board - the behavioural monitor or the CPU-level board that runs the real
// image - on the virtual clock: it starts the monitor the way the boot loader
// does, talks to it at a given line format and collects the replies with the
// times they arrived.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/common/board_image.h"
#include "tests/common/sim_host.h"

namespace zz::sim::testing {

// Bytes from the board, each with the clock's time when the host read it.
struct Reply {
  Bytes bytes;
  std::vector<Micros> at;

  bool Empty() const { return bytes.empty(); }
  Micros First() const { return at.empty() ? -1 : at.front(); }
  Micros Last() const { return at.empty() ? -1 : at.back(); }
};

class BoardHost : public SimHost {
 public:
  // `options` choose the board and its kind; the board starts in its boot
  // loader unless they say otherwise.
  explicit BoardHost(BoardOptions options) : SimHost(WithBootLoader(std::move(options))) {}

  // Writes the image into RAM and calls its run address as the boot loader
  // does; the host line then takes `line`.
  void StartMonitor(const ImageRecords& image, const LineSettings& line) {
    PokeImage(B(), image);
    B().RunCode(FromMicros(Now()), B().Spec().run_address, true);
    SetLine(line);
    Wait(kMs);
  }

  void SetLine(const LineSettings& f) {
    P().ConfigurePort(f.baud, static_cast<std::uint16_t>(f.parity), f.dataBits, static_cast<std::uint16_t>(f.stopBits));
  }

  // Everything that arrives within `us` from now.
  Reply CollectTimed(Micros us) {
    Reply r;
    const Micros deadline = Now() + us;
    for (;;) {
      std::uint8_t buf[256];
      const int n = P().PortRead(buf, 256);
      for (int i = 0; i < n; ++i) {
        r.bytes.push_back(buf[i]);
        r.at.push_back(Now());
      }
      if (n > 0) continue;
      if (!P().WaitInput(deadline)) break;
    }
    return r;
  }

  // Purges, sends `b` (returns once the last byte has left) and collects
  // for `us`. SentAt() is when the request had left.
  Reply Ask(const Bytes& b, Micros us = 200 * kMs) {
    P().PurgeRx();
    Send(b);
    sent_at_ = Now();
    return CollectTimed(us);
  }
  Micros SentAt() const { return sent_at_; }

 private:
  static BoardOptions WithBootLoader(BoardOptions o) {
    if (o.start == StartIn::kFirmware) o.start = StartIn::kBootLoader;
    return o;
  }
  Micros sent_at_ = 0;
};

}  // namespace zz::sim::testing
