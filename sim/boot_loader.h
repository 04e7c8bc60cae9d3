// SPDX-License-Identifier: GPL-2.0-or-later
// The resident boot loader: answers the probe byte with ACK while it hunts
// for frames, copies CmdWriteMem data into memory and answers ACK, and calls
// the code of CmdRunAt (a register stub, the monitor image, or the firmware).
// The 68k boot loaders also answer the loader request with "**". Bad frames
// and other commands get no answer. It takes every character its UART hands
// over, those flagged with a parity or framing error included.
#pragma once

#include "sim/board.h"
#include "sim/frame.h"

namespace zz::sim {

class BootLoader final : public Program {
 public:
  explicit BootLoader(Board& board);
  const char* Name() const override { return "boot loader"; }
  void Start(Nanos t) override;
  void OnChar(int channel, const RxChar& c) override;

 private:
  void Serve(Nanos t);
  FrameReceiver frame_;
  StringMatcher request_{kLoaderRequest};
  Nanos last_byte_ = 0;
};

}  // namespace zz::sim
