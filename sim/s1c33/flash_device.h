// SPDX-License-Identifier: GPL-2.0-or-later
// A flash chip of the simulated boards on the S1C33 bus: 16-bit accesses
// pass straight to the chip at the machine's time, byte and word accesses
// are split into the halfword lanes of the 16-bit bus, and the end of an
// embedded program or erase is a machine event, so a loop that polls the
// chip's status is fast-forwarded to it.
#pragma once

#include <cstdint>

#include "sim/flash.h"
#include "sim/s1c33/bus.h"
#include "sim/s1c33/machine.h"

namespace zz::s1c33 {

class FlashDevice final : public Device, public EventSource {
 public:
  // Maps `chip` at `base` (over its whole size) and joins the machine's
  // events. False when the range is taken (`error` tells why).
  FlashDevice(Machine& machine, sim::FlashChip& chip) : machine_(machine), chip_(chip) {}
  FlashDevice(const FlashDevice&) = delete;
  FlashDevice& operator=(const FlashDevice&) = delete;
  bool Map(std::uint32_t base, std::string* error = nullptr);

  std::uint8_t Read8(std::uint32_t addr) override;
  void Write8(std::uint32_t addr, std::uint8_t value) override;
  std::uint16_t Read16(std::uint32_t addr) override;
  void Write16(std::uint32_t addr, std::uint16_t value) override;
  // Reads have no effect apart from the status toggle bit while busy.
  bool ReadIsPure(std::uint32_t) const override { return true; }

  Nanos NextEvent() const override;
  void OnEvent(Nanos now) override { chip_.Settle(now); }

 private:
  std::uint32_t Offset(std::uint32_t addr) const { return addr - base_; }

  Machine& machine_;
  sim::FlashChip& chip_;
  std::uint32_t base_ = 0;
};

}  // namespace zz::s1c33
