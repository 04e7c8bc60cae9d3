// SPDX-License-Identifier: GPL-2.0-or-later
// An MC68681-compatible DUART on a board's two serial channels: mode
// registers behind a pointer, clock-select codes of baud-rate set 1, the
// command register (enable, resets, break), per channel a three-character
// receive FIFO and a transmitter with holding and shift register, the
// interrupt status and mask registers, the interrupt vector, and the output
// port (set/reset registers) whose pins follow the complement of its bits.
// Register n sits at byte offset 2n + 1 of the board's DUART address.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>

#include "sim/board.h"

namespace zz::sim {

class Duart {
 public:
  static constexpr int kFifoDepth = 3;
  // Interrupt status bits.
  static constexpr std::uint8_t kTxRdyA = 0x01, kRxRdyA = 0x02, kTxRdyB = 0x10, kRxRdyB = 0x20;

  explicit Duart(Board& board);
  // Puts both channels' formats on the board's lines.
  void Attach(Nanos t);

  // Register access by register number (0 to 15) at CPU time t.
  std::uint8_t Read(int reg, Nanos t);
  void Write(int reg, std::uint8_t value, Nanos t);

  // A character the channel's receiver completed.
  void Receive(int channel, const RxChar& c);

  // The interrupt output at t, and the earliest moment from t on at which it
  // is asserted while nobody touches the DUART (kNever: not before then).
  bool Irq(Nanos t) const { return (Isr(t) & imr_) != 0; }
  Nanos IrqAt(Nanos t) const;
  std::uint8_t Vector() const { return ivr_; }
  std::uint8_t Isr(Nanos t) const;
  std::uint8_t Imr() const { return imr_; }
  // Output-port pins (true = high); called back on every change.
  bool Pin(int n) const { return ((opr_ >> n) & 1) == 0; }
  std::function<void(Nanos t, std::uint8_t pins)> on_output;

  // Nothing received unread and the transmitters empty by t.
  bool Quiet(Nanos t) const;
  std::uint8_t ClockSelect(int channel) const { return ch_[static_cast<std::size_t>(channel)].csr; }

 private:
  struct Chan {
    std::uint8_t mr[2] = {0, 0};
    int mr_pointer = 0;
    std::uint8_t csr = 0xBB;
    bool rx_on = false;
    bool tx_on = false;
    std::deque<std::uint8_t> fifo;
    bool overrun = false;
    Nanos last_start = 0;  // start of the character last handed to the transmitter
    Nanos last_end = 0;    // end of the character last handed to the transmitter
  };
  std::uint8_t Status(int channel, Nanos t) const;
  bool TxReady(const Chan& c, Nanos t) const { return c.tx_on && c.last_start <= t; }
  bool TxEmpty(const Chan& c, Nanos t) const { return c.last_end <= t; }
  void Command(int channel, std::uint8_t value, Nanos t);
  void ApplyFormat(int channel, Nanos t);
  void SetOutput(std::uint8_t opr, Nanos t);

  Board& board_;
  std::array<Chan, 2> ch_;
  std::uint8_t imr_ = 0;
  std::uint8_t ivr_ = 0x0F;
  std::uint8_t acr_ = 0;
  std::uint8_t opcr_ = 0;
  std::uint8_t opr_ = 0xFF;
};

// The DUART's rate for a clock-select code of baud-rate set 1 (0: none a loader can use).
std::uint32_t DuartSet1Rate(std::uint8_t code);

}  // namespace zz::sim
