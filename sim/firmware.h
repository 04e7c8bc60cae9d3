// SPDX-License-Identifier: GPL-2.0-or-later
// The board's running firmware, as far as the wake-up sees it: it listens on
// its own line for the strings (and breaks) that make it hand the board over
// to the resident boot loader.
//   break + wake:  a break, then the wake packet; variant 5 needs string A
//                  first; variant 1 answers with the sync pair 00 6E. Once
//                  woken, the loader request is echoed with "**" and the
//                  boot loader takes over when the echo has left.
//   string B:      string B hands over at once.
//   probe:         the probe byte hands over; the boot loader answers it.
// Unlike the boot loaders and monitors, it drops characters its UART flags
// with a parity or framing error, so a string sent with another parity or
// rate does not count.
#pragma once

#include "sim/board.h"
#include "sim/frame.h"

namespace zz::sim {

class Firmware final : public Program {
 public:
  explicit Firmware(Board& board);
  const char* Name() const override { return "firmware"; }
  void Start(Nanos t) override;
  void OnChar(int channel, const RxChar& c) override;

  bool StringASeen() const { return string_a_seen_; }
  bool BreakSeen() const { return break_seen_; }
  bool Woken() const { return woken_; }

 private:
  void HandOver(Nanos t, bool answer_probe);
  StringMatcher string_a_{kStringA};
  StringMatcher string_b_{kStringB};
  StringMatcher wake_{kWakePacket};
  StringMatcher request_{kLoaderRequest};
  bool string_a_seen_ = false;
  bool break_seen_ = false;
  bool woken_ = false;
  bool leaving_ = false;
};

}  // namespace zz::sim
