// SPDX-License-Identifier: GPL-2.0-or-later
// A Microwire serial EEPROM organised in 16-bit words (select, clock, and one
// data line used for both directions). Instructions are a start bit 1, two
// operation bits and an address field, clocked in on rising clock edges while
// selected: READ 10 (a dummy 0, then 16 data bits, most significant first,
// each after a rising edge), WRITE 01 (16 data bits; the self-timed write
// starts when select drops), ERASE 11, and under 00 the two top address bits
// select EWEN 11, EWDS 00, WRAL 01, ERAL 10. Writes need EWEN since power-up.
// While selected and not shifting data, the data line shows ready (1) or
// busy (0).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/sim_time.h"

namespace zz::sim {

class SerialEeprom {
 public:
  explicit SerialEeprom(int address_bits = 10, Nanos write_time = 5 * kNanosPerMilli);

  void Select(bool on, Nanos t);
  void Clock(bool high, Nanos t);
  void SetDataIn(bool v) { di_ = v; }
  bool DataOut(Nanos t) const;

  std::vector<std::uint16_t>& Words() { return words_; }
  const std::vector<std::uint16_t>& Words() const { return words_; }
  int AddressBits() const { return address_bits_; }
  std::uint64_t WritesDone() const { return writes_done_; }

 private:
  enum class Phase { kIdle, kStart, kOp, kAddress, kData, kReadOut, kDone };
  void Decode(Nanos t);
  void FinishCommand(Nanos t);

  int address_bits_;
  Nanos write_time_;
  std::vector<std::uint16_t> words_;
  bool selected_ = false;
  bool clock_ = false;
  bool di_ = false;
  bool do_ = true;
  bool write_enabled_ = false;
  Nanos busy_until_ = 0;
  Phase phase_ = Phase::kIdle;
  int bits_ = 0;
  std::uint32_t op_ = 0;
  std::uint32_t address_ = 0;
  std::uint32_t data_ = 0;
  bool pending_ = false;  // a write waits for select to drop
  std::uint64_t writes_done_ = 0;
};

}  // namespace zz::sim
