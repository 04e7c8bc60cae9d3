// SPDX-License-Identifier: GPL-2.0-or-later
// Each variant's flash map: the ranges its monitor erases and may program.
// Every byte of a ROM must lie inside before anything is erased.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zz {

struct FlashRange {
  std::uint32_t first;
  std::uint32_t last;  // inclusive
};

// The programmable ranges of a variant, in address order (variant 7's for
// values outside 1 to 10, as the variant table does).
std::span<const FlashRange> FlashMapOf(int variant);

// True when [address, address + length) lies inside one range of the map; an
// empty record (length 0) must have its address inside.
bool InFlashMap(int variant, std::uint32_t address, std::uint32_t length);

// An address as the operator is shown it: "0x400000" (at least six digits).
std::string HexAddress(std::uint32_t address);

// "0x400000-0x405FFF, 0x420000-0x4FFFFF".
std::string FlashMapText(int variant);

}  // namespace zz
