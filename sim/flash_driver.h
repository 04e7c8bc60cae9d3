// SPDX-License-Identifier: GPL-2.0-or-later
// The monitors' flash drivers as bus-cycle sequences, run through a
// BusCursor against the board's flash chip.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/bus_cursor.h"

namespace zz::sim {

// Reads until the word equals the value written; fails after this many further reads.
constexpr std::uint64_t kProgramPolls = 10000;

// AMD-style driver: [0xF0 to base,] 0xAA to U, 0x55 to L, then the command.
struct AmdDriver {
  std::uint32_t base;
  std::uint32_t u;
  std::uint32_t l;
  bool reset_first;

  bool ProgramWord(BusCursor& c, std::uint32_t a, std::uint16_t w) const;
  // The program cycles only: the chip works on while the CPU goes on.
  void StartProgram(BusCursor& c, std::uint32_t a, std::uint16_t w) const;
  // 0x80 + unlock + `confirm` (0x30 sector, 0x50 block) at a; then reads
  // `poll_at` until bit 7 is 1, without limit.
  bool EraseSector(BusCursor& c, std::uint32_t a, std::uint8_t confirm, std::uint32_t poll_at, bool& hung) const;
  // 0x80 + unlock + 0x10 to U; reads the base until bit 7 is 1, without limit.
  bool EraseChip(BusCursor& c, bool& hung) const;

 private:
  void Unlock(BusCursor& c) const;
};

// The page-program driver of image F.
struct PageDriver {
  std::uint32_t base;
  std::uint32_t u;
  std::uint32_t l;
  Nanos page_pause;  // the short pause after the page (a count to 100)

  void Reset(BusCursor& c) const;
  std::uint16_t ReadStatus(BusCursor& c) const;
  void ClearStatus(BusCursor& c) const;
  // 64 words from a; success unless the status shows bit 7 right after the pause.
  bool ProgramPage(BusCursor& c, std::uint32_t a, const std::uint16_t* words) const;
  bool EraseChip(BusCursor& c, bool& hung) const;

 private:
  void Unlock(BusCursor& c) const;
};

// Programs n data bytes at a, bytes landing at their own addresses: an odd
// start re-programs the word before it with its other half as it reads now,
// an odd tail the word after with its other half; stops at the first word
// that fails. `big_endian`: the byte of the even address is the word's high half.
bool ProgramBytes(BusCursor& c, const std::function<bool(std::uint32_t, std::uint16_t)>& program_word,
                  std::uint32_t a, const std::uint8_t* data, std::size_t n, bool big_endian);

}  // namespace zz::sim
