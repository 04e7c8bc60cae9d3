// SPDX-License-Identifier: GPL-2.0-or-later
// Serial channel 1 of the on-chip serial interface (asynchronous mode),
// clocked by 8-bit timer 3.
//
// Registers (byte wide):
//   0x401E5 transmit data  0x401E6 receive data  0x401E7 status
//   0x401E8 control        0x401E9 IrDA / clock divider
// Status: D0 receive buffer full, D1 transmit buffer empty, D2 overrun,
//   D3 parity error, D4 framing error, D5 transmitting. Writing 0 to D2-D4
//   clears them; the other bits are read-only.
// Control: D1:0 mode (11 = 8-bit async, 10 = 7-bit async), D3 two stop
//   bits, D4 odd parity, D5 parity enable, D6 receive enable, D7 transmit
//   enable.
// Only the transmit/receive data and the status bits 0 and 1 are taken from
// the chip's documentation; the remaining bit layout is the common one of
// this serial block and is not confirmed for the S1C33209.
//
// Bit rate = timer-3 underflow rate / 2 / 16 (DIVMD, D4 of 0x401E9, = 1) or
// / 8 (DIVMD = 0). The manuals of two sibling chips disagree on DIVMD's
// polarity; this follows the monitor's line set-up, which writes 0x10 there
// and whose rate formula 12,504,000 / (16 x (reload + 1)) divides by 16.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "link/port/clock.h"
#include "link/port/port_backend.h"
#include "sim/sim_time.h"

namespace zz::s1c33 {

using sim::kNanosPerSecond;
using sim::kNever;
using sim::Nanos;

// One character the channel put on the wire.
struct TxByte {
  std::uint8_t byte = 0;
  Nanos start_ns = 0;  // leading edge of the start bit
  Nanos end_ns = 0;    // end of the last stop bit
  Micros start = 0;
  Micros end = 0;
  double baud = 0;       // the channel's real bit rate
  int data_bits = 8;
  bool parity = false;
  bool odd_parity = false;
  int stop_bits = 1;
};

class Timer8;

class SerialChannel {
 public:
  static constexpr std::uint32_t kTxd = 0x401E5;
  static constexpr std::uint32_t kRxd = 0x401E6;
  static constexpr std::uint32_t kStatus = 0x401E7;
  static constexpr std::uint32_t kControl = 0x401E8;
  static constexpr std::uint32_t kIrda = 0x401E9;

  enum Status : std::uint8_t {
    kRdbf = 0x01,
    kTdbe = 0x02,
    kOverrun = 0x04,
    kParityError = 0x08,
    kFramingError = 0x10,
    kTransmitting = 0x20,
  };

  explicit SerialChannel(const Timer8& clock) : clock_(clock) {}

  std::uint8_t Read(std::uint32_t addr);
  void Write(std::uint32_t addr, std::uint8_t value, Nanos now);
  bool ReadIsPure(std::uint32_t addr) const { return addr != kRxd; }

  // A character arrives complete (its stop bit ends) at `at`.
  void Receive(std::uint8_t byte, Nanos at, bool parity_error, bool framing_error);

  // Wire callback for each transmitted character (called when it ends).
  void SetTxCallback(std::function<void(const TxByte&)> fn) { on_tx_ = std::move(fn); }

  // Bits per second now (0 when the timer does not clock the channel).
  double BitRate() const;
  // Bits per character now (start + data + parity + stop).
  int FrameBits() const;
  // Nanoseconds one character takes now (0 when not clocked).
  Nanos CharTimeNs() const;
  // The channel's line format now, its rate rounded to whole bits per
  // second (baud 0 when not clocked): what a line model's receiver at this
  // end samples with.
  LineSettings Format() const;

  Nanos NextEvent() const;
  void OnEvent(Nanos now);
  // The timer's clock changed: a waiting transmission may start.
  void ClockChanged(Nanos now);

  std::uint8_t status() const { return status_; }
  std::uint8_t control() const { return control_; }

 private:
  bool Async() const { return (control_ & 0x02) != 0; }
  bool TxEnabled() const { return (control_ & 0x80) != 0; }
  bool RxEnabled() const { return (control_ & 0x40) != 0; }
  void StartShift(Nanos at);

  const Timer8& clock_;
  std::uint8_t status_ = kTdbe;
  std::uint8_t control_ = 0;
  std::uint8_t irda_ = 0;
  std::uint8_t txd_ = 0;
  std::uint8_t rxd_ = 0;
  // Transmitter: the byte in the shift register, and one waiting in the buffer.
  bool shifting_ = false;
  std::uint8_t shift_byte_ = 0;
  Nanos shift_start_ = 0;
  Nanos shift_end_ = kNever;
  bool buffered_ = false;
  std::uint8_t buffer_byte_ = 0;
  // Receiver: characters announced by the line, in time order.
  struct Incoming {
    std::uint8_t byte;
    Nanos at;
    bool parity_error;
    bool framing_error;
  };
  std::deque<Incoming> incoming_;
  std::function<void(const TxByte&)> on_tx_;

};

// The four 8-bit programmable timers (0x40160-0x4016F). Only what clocks
// the serial interface is modelled: the reload value and the control bits
// D0 (run; its position is not confirmed for this chip), D1 (preset, a
// trigger) and D2 (clock output to the serial interface).
class Timer8 {
 public:
  static constexpr std::uint32_t kBase = 0x40160;
  static constexpr std::uint32_t kEnd = 0x40170;

  explicit Timer8(std::uint32_t input_hz) : input_hz_(input_hz) {}
  std::uint8_t Read(std::uint32_t addr) const { return regs_[addr - kBase]; }
  void Write(std::uint32_t addr, std::uint8_t value) { regs_[addr - kBase] = static_cast<std::uint8_t>(value & ((addr & 3) == 0 ? 0xFD : 0xFF)); }

  std::uint8_t Reload(int timer) const { return regs_[4 * timer + 1]; }
  // The clock `timer` passes to the serial interface: its underflow rate
  // input / (reload + 1), halved. 0 when it is stopped or its output is off.
  double SerialClockHz(int timer) const;
  // Input clock cycles per serial-interface clock.
  std::uint32_t Period(int timer) const { return 2u * (Reload(timer) + 1u); }
  bool Clocking(int timer) const { return (regs_[4 * timer] & 0x05) == 0x05; }
  std::uint32_t input_hz() const { return input_hz_; }

 private:
  std::uint32_t input_hz_;
  std::uint8_t regs_[16] = {};
};

}  // namespace zz::s1c33
