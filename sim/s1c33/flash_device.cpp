// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/s1c33/flash_device.h"

namespace zz::s1c33 {

bool FlashDevice::Map(std::uint32_t base, std::string* error) {
  base_ = base;
  if (!machine_.bus().MapDevice(base, chip_.Size(), this, error)) return false;
  machine_.AddEventSource(this);
  return true;
}

Nanos FlashDevice::NextEvent() const {
  const sim::Nanos end = chip_.BusyUntil();
  return end == 0 ? kNever : end;
}

std::uint16_t FlashDevice::Read16(std::uint32_t addr) { return chip_.Read16(Offset(addr), machine_.Now()); }

void FlashDevice::Write16(std::uint32_t addr, std::uint16_t value) {
  chip_.Write16(Offset(addr), value, machine_.Now());
  machine_.Reschedule();
}

// A byte read takes its lane of the halfword (the even address is the low
// byte on this little-endian bus).
std::uint8_t FlashDevice::Read8(std::uint32_t addr) {
  const std::uint16_t w = Read16(addr & ~1u);
  return static_cast<std::uint8_t>((addr & 1) ? w >> 8 : w);
}

// A byte write drives its lane; the chip sees a halfword cycle with the
// other lane at 0.
void FlashDevice::Write8(std::uint32_t addr, std::uint8_t value) {
  Write16(addr & ~1u, static_cast<std::uint16_t>((addr & 1) ? value << 8 : value));
}

}  // namespace zz::s1c33
