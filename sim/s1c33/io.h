// SPDX-License-Identifier: GPL-2.0-or-later
// The on-chip I/O area (0x40000-0x4FFFF) of an S1C33209-class chip, as far
// as the monitor uses it: serial channel 1, the 8-bit timers that clock it,
// and the TTBR vector-base register. Every other byte register (prescaler at
// 0x40140, port function select at 0x402D0, ...) is plain storage: it reads
// back what was written. Every write is recorded with its time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "link/port/clock.h"
#include "sim/s1c33/bus.h"
#include "sim/s1c33/machine.h"
#include "sim/s1c33/serial.h"

namespace zz::s1c33 {

struct IoWrite {
  std::uint32_t address = 0;
  std::uint32_t value = 0;
  int width = 1;  // bytes
  Nanos time = 0;
};

class OnChipIo final : public Device, public EventSource {
 public:
  static constexpr std::uint32_t kBase = 0x40000;
  static constexpr std::uint32_t kSize = 0x10000;
  static constexpr std::uint32_t kTtbr = 0x48134;
  static constexpr std::uint32_t kTtbrUnlock = 0x4812D;
  static constexpr std::uint8_t kTtbrKey = 0x59;
  // Prescaler output feeding the 8-bit timers. With it the serial rate is
  // 12,504,000 / (16 x (reload + 1)) baud.
  static constexpr std::uint32_t kDefaultTimerHz = 25'008'000;

  // Maps itself at 0x40000 and joins the machine's events.
  explicit OnChipIo(Machine& machine, std::uint32_t timer_input_hz = kDefaultTimerHz);
  OnChipIo(const OnChipIo&) = delete;
  OnChipIo& operator=(const OnChipIo&) = delete;

  SerialChannel& serial() { return serial_; }
  const Timer8& timers() const { return timers_; }

  // A character arriving at the channel's receiver, complete at `at`.
  void ReceiveByte(std::uint8_t byte, Micros at, bool parity_error = false, bool framing_error = false);
  void ReceiveByteNs(std::uint8_t byte, Nanos at, bool parity_error = false, bool framing_error = false);
  void SetTxCallback(std::function<void(const TxByte&)> fn) { serial_.SetTxCallback(std::move(fn)); }

  // The stored value of a byte register.
  std::uint8_t Reg(std::uint32_t addr) const { return regs_[addr - kBase]; }
  const std::vector<IoWrite>& writes() const { return writes_; }

  // Device
  std::uint8_t Read8(std::uint32_t addr) override;
  void Write8(std::uint32_t addr, std::uint8_t value) override;
  std::uint16_t Read16(std::uint32_t addr) override;
  std::uint32_t Read32(std::uint32_t addr) override;
  void Write16(std::uint32_t addr, std::uint16_t value) override;
  void Write32(std::uint32_t addr, std::uint32_t value) override;
  bool ReadIsPure(std::uint32_t addr) const override;

  // EventSource
  Nanos NextEvent() const override { return serial_.NextEvent(); }
  void OnEvent(Nanos now) override { serial_.OnEvent(now); }

 private:
  std::uint8_t ReadByte(std::uint32_t addr);
  void WriteByte(std::uint32_t addr, std::uint8_t value);
  void Record(std::uint32_t addr, std::uint32_t value, int width);

  Machine& machine_;
  Timer8 timers_;
  SerialChannel serial_;
  std::unique_ptr<std::uint8_t[]> regs_;
  bool ttbr_unlocked_ = false;
  std::vector<IoWrite> writes_;
};

}  // namespace zz::s1c33
