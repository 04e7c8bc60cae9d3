// SPDX-License-Identifier: GPL-2.0-or-later
#include "loader/flash_map.h"

#include <cstdio>

namespace zz {
namespace {

// From the board-side erase lists and the flash regions of the profiles.
constexpr FlashRange kFlash68k[] = {{0x400000, 0x47FFFF}};
// Variant 5's monitor never erases 0x406000-0x41FFFF.
constexpr FlashRange kFlashVariant5[] = {{0x400000, 0x405FFF}, {0x420000, 0x4FFFFF}};
// Variant 8: the whole-image window (the chip is larger).
constexpr FlashRange kFlashVariant8[] = {{0x400000, 0x47FFFF}};
// Variant 9: above the boot area and the resident entry (0xC00000-0xC07FFF).
constexpr FlashRange kFlashVariant9[] = {{0xC08000, 0xC7FFFF}};
constexpr FlashRange kFlashVariant10[] = {{0xC05000, 0xC3FFFF}};

constexpr std::span<const FlashRange> kMaps[] = {
    kFlash68k, kFlash68k, kFlash68k, kFlash68k, kFlashVariant5,
    kFlash68k, kFlash68k, kFlashVariant8, kFlashVariant9, kFlashVariant10,
};

}  // namespace

std::span<const FlashRange> FlashMapOf(int variant) {
  if (variant < 1 || variant > 10) variant = 7;
  return kMaps[variant - 1];
}

bool InFlashMap(int variant, std::uint32_t address, std::uint32_t length) {
  for (const FlashRange& r : FlashMapOf(variant)) {
    if (address < r.first || address > r.last) continue;
    // Within the range: the last byte too (computed without wrapping).
    return length == 0 || length - 1 <= r.last - address;
  }
  return false;
}

std::string HexAddress(std::uint32_t address) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%06X", address);
  return buf;
}

std::string FlashMapText(int variant) {
  std::string text;
  for (const FlashRange& r : FlashMapOf(variant)) {
    text += (text.empty() ? "" : ", ") + HexAddress(r.first) + "-" + HexAddress(r.last);
  }
  return text;
}

}  // namespace zz
