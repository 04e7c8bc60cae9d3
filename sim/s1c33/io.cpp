// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/s1c33/io.h"

namespace zz::s1c33 {

// Splits bus accesses into bytes, lowest address first, and sends each byte to the serial channel,
// the timers or a plain register array. A write is logged once at its full width before any of its
// bytes takes effect. The array also backs the TTBR, which is copied from the core at the start
// and back to it on each accepted write. Received characters go to the serial channel, then the
// machine is rescheduled because its next event may now be earlier.
OnChipIo::OnChipIo(Machine& machine, std::uint32_t timer_input_hz)
    : machine_(machine), timers_(timer_input_hz), serial_(timers_), regs_(std::make_unique<std::uint8_t[]>(kSize)) {
  const std::uint32_t ttbr = machine_.core().ttbr;
  for (int i = 0; i < 4; ++i) regs_[kTtbr - kBase + static_cast<std::uint32_t>(i)] = static_cast<std::uint8_t>(ttbr >> (8 * i));
  machine_.bus().MapDevice(kBase, kSize, this);
  machine_.AddEventSource(this);
}

void OnChipIo::ReceiveByte(std::uint8_t byte, Micros at, bool parity_error, bool framing_error) {
  ReceiveByteNs(byte, at * kNanosPerMicro, parity_error, framing_error);
}

void OnChipIo::ReceiveByteNs(std::uint8_t byte, Nanos at, bool parity_error, bool framing_error) {
  serial_.Receive(byte, at, parity_error, framing_error);
  machine_.Reschedule();
}

bool OnChipIo::ReadIsPure(std::uint32_t addr) const { return serial_.ReadIsPure(addr); }

std::uint8_t OnChipIo::ReadByte(std::uint32_t addr) {
  // The serial range includes its last register, while the timer range ends before kEnd. Bytes in
  // either range bypass regs_.
  if (addr >= SerialChannel::kTxd && addr <= SerialChannel::kIrda) return serial_.Read(addr);
  if (addr >= Timer8::kBase && addr < Timer8::kEnd) return timers_.Read(addr);
  return regs_[addr - kBase];
}

void OnChipIo::WriteByte(std::uint32_t addr, std::uint8_t v) {
  const Nanos now = machine_.Now();
  if (addr >= SerialChannel::kTxd && addr <= SerialChannel::kIrda) {
    serial_.Write(addr, v, now);
    return;
  }
  if (addr >= Timer8::kBase && addr < Timer8::kEnd) {
    timers_.Write(addr, v);
    serial_.ClockChanged(now);
    return;
  }
  if (addr == kTtbrUnlock) {
    ttbr_unlocked_ = v == kTtbrKey;
  } else if (addr >= kTtbr && addr < kTtbr + 4) {
    // TTBR is write-protected; 0x59 at 0x4812D opens it and a write to its
    // top byte closes it again. Bits 9:0 read as 0.
    if (!ttbr_unlocked_) return;
    if (addr == kTtbr) v = 0;
    if (addr == kTtbr + 1) v &= 0xFC;
    if (addr == kTtbr + 3) {
      v &= 0x0F;
      ttbr_unlocked_ = false;
    }
    regs_[addr - kBase] = v;
    std::uint32_t t = 0;
    for (std::uint32_t i = 0; i < 4; ++i) t |= static_cast<std::uint32_t>(regs_[kTtbr - kBase + i]) << (8 * i);
    machine_.core().ttbr = t;
    return;
  }
  regs_[addr - kBase] = v;
}

void OnChipIo::Record(std::uint32_t addr, std::uint32_t value, int width) {
  writes_.push_back({addr, value, width, machine_.Now()});
}

std::uint8_t OnChipIo::Read8(std::uint32_t addr) { return ReadByte(addr); }

std::uint16_t OnChipIo::Read16(std::uint32_t addr) {
  return static_cast<std::uint16_t>(ReadByte(addr) | ReadByte(addr + 1) << 8);
}

std::uint32_t OnChipIo::Read32(std::uint32_t addr) {
  return static_cast<std::uint32_t>(Read16(addr)) | static_cast<std::uint32_t>(Read16(addr + 2)) << 16;
}

void OnChipIo::Write8(std::uint32_t addr, std::uint8_t v) {
  Record(addr, v, 1);
  WriteByte(addr, v);
}

void OnChipIo::Write16(std::uint32_t addr, std::uint16_t v) {
  Record(addr, v, 2);
  WriteByte(addr, static_cast<std::uint8_t>(v));
  WriteByte(addr + 1, static_cast<std::uint8_t>(v >> 8));
}

void OnChipIo::Write32(std::uint32_t addr, std::uint32_t v) {
  Record(addr, v, 4);
  for (std::uint32_t i = 0; i < 4; ++i) WriteByte(addr + i, static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace zz::s1c33
