// SPDX-License-Identifier: GPL-2.0-or-later
// What a load that erases only the sectors its ROM touches must leave: the
// ROM's bytes, 0xFF in the rest of the touched sectors, the old contents
// everywhere else; a ROM in two sectors to show it, and a chip full of old
// contents to start from.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "loader/variants.h"
#include "tests/common/s1c33_test_rom.h"

namespace zz::sim::testing {

// Old contents over the whole chip: what untouched sectors must keep.
inline void FillWithOldContents(Board& board) {
  std::vector<std::uint8_t>& chip = board.Flash().MutableArray();
  std::uint32_t x = 0x13579BDF;
  for (std::uint8_t& b : chip) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16 | 0x01);  // never 0xFF
  }
}

// A ROM in two sectors of the variant's flash: 300 bytes from an odd address
// near the start of its second sector, 64 bytes ending its last one; the
// sectors it touches.
inline RomBytes TwoSectorRom(int variant, std::vector<FlashRange>& touched) {
  const std::vector<FlashRange> sectors = FlashSectorsOf(variant);
  touched = {sectors[1], sectors.back()};
  RomBytes rom;
  std::uint32_t x = 0x2545F491u + static_cast<std::uint32_t>(variant);
  const auto put = [&](std::uint32_t at, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      rom[at + i] = static_cast<std::uint8_t>(x);
    }
  };
  put(touched[0].first + 0x101, 300);
  put(touched[1].last - 63, 64);
  return rom;
}

inline bool InAny(const std::vector<FlashRange>& sectors, std::uint32_t a) {
  return std::any_of(sectors.begin(), sectors.end(), [a](const FlashRange& s) { return a >= s.first && a <= s.last; });
}

// Every byte of the chip: the ROM's, 0xFF in the rest of the touched
// sectors, the old contents everywhere else. "" when it holds.
inline std::string FlashAfterTouchedLoad(Board& board, std::uint32_t base, const std::vector<std::uint8_t>& before,
                                  const RomBytes& rom, const std::vector<FlashRange>& touched) {
  const std::vector<std::uint8_t>& chip = board.Flash().Array();
  for (std::size_t i = 0; i < chip.size(); ++i) {
    const auto a = static_cast<std::uint32_t>(base + i);
    const auto it = rom.find(a);
    const std::uint8_t want = it != rom.end() ? it->second : InAny(touched, a) ? 0xFF : before[i];
    if (chip[i] != want) {
      return "flash at " + HexAddress(a) + " holds " + std::to_string(chip[i]) + ", want " + std::to_string(want) +
             (it != rom.end() ? " (the ROM)" : InAny(touched, a) ? " (erased)" : " (kept)");
    }
  }
  return "";
}

inline std::uint32_t FlashBase(int variant) { return variant >= 9 ? 0xC00000 : 0x400000; }

}  // namespace zz::sim::testing
