// SPDX-License-Identifier: GPL-2.0-or-later
// VariantProfile: a 68k board's register settings, written through its boot
// loader before the monitor is downloaded. The values of each variant are in
// the variant table (loader/variants.cpp); the order and the way they are
// written belong to the family (link/family_m68k.cpp).
#pragma once

#include <cstdint>

namespace zz {

struct RegionEntry {
  std::uint32_t base = 0, mask = 0;
  bool present = false;
};
struct ByteRegEntry {
  std::uint8_t value = 0;
  bool present = false;
};
struct WordRegEntry {
  std::uint16_t value = 0;
  bool present = false;
};
struct RegGroupEntry {
  std::uint32_t base = 0, option = 0;
  bool present = false;
};

struct VariantProfile {
  std::uint32_t RegBase = 0;
  std::uint32_t ScratchAddr = 0;
  RegionEntry Regions[4];
  ByteRegEntry ByteRegs[8];
  WordRegEntry WordRegs[4];
  RegGroupEntry RegGroups[8];
};

}  // namespace zz
