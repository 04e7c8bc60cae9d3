// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/eeprom.h"

#include <algorithm>

namespace zz::sim {

// Models the EEPROM as a phase machine driven by its pins. Clock shifts one bit in or out per
// rising edge, Decode runs on the last address bit and chooses the next phase, and FinishCommand
// carries out a completed write when select drops. A write takes no simulated work of its own: it
// only sets busy_until_, which is compared with the caller's t, so times passed in must not run
// backwards.
SerialEeprom::SerialEeprom(int address_bits, Nanos write_time)
    : address_bits_(address_bits), write_time_(write_time), words_(std::size_t{1} << address_bits, 0xFFFF) {}

void SerialEeprom::Select(bool on, Nanos t) {
  if (on == selected_) return;
  selected_ = on;
  if (!on) {
    // A command cut short before its last bit never set pending_, so dropping select then changes
    // no word.
    FinishCommand(t);
    phase_ = Phase::kIdle;
    return;
  }
  phase_ = Phase::kStart;
  bits_ = 0;
  op_ = address_ = data_ = 0;
  pending_ = false;
}

void SerialEeprom::FinishCommand(Nanos t) {
  if (!pending_) return;
  // Cleared before the checks below, so a write refused while writes are disabled or the chip is
  // busy is lost, not kept for the next deselect.
  pending_ = false;
  if (!write_enabled_ || t < busy_until_) return;
  const std::uint32_t n = static_cast<std::uint32_t>(words_.size());
  switch (op_) {
    case 0b01:  // WRITE
      words_[address_ % n] = static_cast<std::uint16_t>(data_);
      break;
    case 0b11:  // ERASE
      words_[address_ % n] = 0xFFFF;
      break;
    case 0b00:  // WRAL / ERAL
      // With 10 address bits the shift is 8: address 0x100 gives 01 and fills with data_, 0x200
      // gives 10 and fills with 0xFFFF.
      std::fill(words_.begin(), words_.end(),
                (address_ >> (address_bits_ - 2)) == 0b01 ? static_cast<std::uint16_t>(data_) : 0xFFFF);
      break;
    default:
      return;
  }
  ++writes_done_;
  busy_until_ = t + write_time_;
}

void SerialEeprom::Clock(bool high, Nanos t) {
  const bool rising = high && !clock_;
  // The level is recorded even while deselected, so a clock that is already high when select rises
  // does not count as an edge.
  clock_ = high;
  if (!rising || !selected_) return;
  switch (phase_) {
    case Phase::kIdle:
    case Phase::kDone:
      return;
    case Phase::kStart:
      // Zeros ahead of the start bit are skipped, however many are clocked.
      if (di_) {
        phase_ = Phase::kOp;
        bits_ = 0;
      }
      return;
    case Phase::kOp:
      op_ = (op_ << 1) | (di_ ? 1u : 0u);
      if (++bits_ == 2) {
        phase_ = Phase::kAddress;
        bits_ = 0;
      }
      return;
    case Phase::kAddress:
      address_ = (address_ << 1) | (di_ ? 1u : 0u);
      if (++bits_ == address_bits_) Decode(t);
      return;
    case Phase::kData:
      data_ = (data_ << 1) | (di_ ? 1u : 0u);
      if (++bits_ == 16) {
        pending_ = true;
        phase_ = Phase::kDone;
      }
      return;
    case Phase::kReadOut:
      do_ = ((data_ >> 15) & 1u) != 0;
      // Zeros move in from the right, so edges after the 16th read 0; the address does not advance
      // to the next word.
      data_ = (data_ << 1) & 0xFFFF;
      return;
  }
}

void SerialEeprom::Decode(Nanos) {
  bits_ = 0;
  const std::uint32_t n = static_cast<std::uint32_t>(words_.size());
  switch (op_) {
    case 0b10:  // READ: dummy 0 now, the data bits on the following edges
      data_ = words_[address_ % n];
      do_ = false;
      phase_ = Phase::kReadOut;
      return;
    case 0b01:
      phase_ = Phase::kData;
      data_ = 0;
      return;
    case 0b11:
      pending_ = true;
      phase_ = Phase::kDone;
      return;
    default:
      break;
  }
  // Only operation 00 gets here; the two top address bits tell its four commands apart.
  switch (address_ >> (address_bits_ - 2)) {
    case 0b11:
      write_enabled_ = true;
      phase_ = Phase::kDone;
      return;
    case 0b00:
      write_enabled_ = false;
      phase_ = Phase::kDone;
      return;
    case 0b01:
      phase_ = Phase::kData;
      data_ = 0;
      return;
    default:
      pending_ = true;
      phase_ = Phase::kDone;
      return;
  }
}

bool SerialEeprom::DataOut(Nanos t) const {
  if (!selected_) return true;  // released line, pulled up
  if (phase_ == Phase::kReadOut) return do_;
  return t >= busy_until_;
}

}  // namespace zz::sim
