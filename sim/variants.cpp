// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/variants.h"

namespace zz::sim {
namespace {

// Describes each simulated board as one row of a constant table and looks a row up by its number.
// Line formats and flash addresses used by several rows are named once above the table, so
// changing one of them reaches the rows that share it. FindVariant hands out a pointer into the
// table itself: callers share the row, cannot modify it through that pointer and must not free it.
constexpr LineSettings k9600N{9600, Parity::kNone, 8, StopBits::kOne};
constexpr LineSettings k9600O{9600, Parity::kOdd, 8, StopBits::kOne};
constexpr LineSettings k19200N{19200, Parity::kNone, 8, StopBits::kOne};
constexpr LineSettings k38400N{38400, Parity::kNone, 8, StopBits::kOne};

// The flash bases also tie the restart addresses to the chip: kRestart68k lies 0x420 above
// kFlash68k, and the two S1C33 rows restart 0x4020 and 0x5020 above kFlashS1c33. Moving a base
// means moving these too.
constexpr std::uint32_t kFlash68k = 0x400000;
constexpr std::uint32_t kFlashS1c33 = 0xC00000;
constexpr std::uint32_t kRestart68k = 0x400420;

// clang-format off
constexpr VariantSpec kVariants[] = {
  // v  family          img  run       restart      firmware  wake                 A      sync   boot     flash                           base         RAM base  RAM size  low RAM
  {1,  Family::k68k,   'E', 0x490000, kRestart68k, k19200N, Wake::kBreakAndWake, false, true,  k9600N, FlashModel::kAmd512Bottom68k,   kFlash68k,   0x490000, 0x40000, 0xC00},
  {2,  Family::k68k,   'D', 0x490000, kRestart68k, k9600N,  Wake::kBreakAndWake, false, false, k9600N, FlashModel::kAmd512Bottom68k,   kFlash68k,   0x490000, 0x40000, 0xC00},
  {3,  Family::k68k,   'D', 0x490000, kRestart68k, k9600N,  Wake::kBreakAndWake, false, false, k9600N, FlashModel::kAmd512Bottom68k,   kFlash68k,   0x490000, 0x40000, 0xC00},
  {4,  Family::k68k,   'D', 0x490000, kRestart68k, k9600N,  Wake::kBreakAndWake, false, false, k9600N, FlashModel::kAmd512Bottom68k,   kFlash68k,   0x490000, 0x40000, 0xC00},
  {5,  Family::k68k,   'C', 0x508000, kRestart68k, k9600N,  Wake::kBreakAndWake, true,  false, k9600N, FlashModel::kAmd1MBottom68k,    kFlash68k,   0x500000, 0x40000, 0xC00},
  {6,  Family::k68k,   'D', 0x490000, kRestart68k, k9600N,  Wake::kBreakAndWake, false, false, k9600N, FlashModel::kAmd512Bottom68k,   kFlash68k,   0x490000, 0x40000, 0xC00},
  {7,  Family::k68k,   'D', 0x490000, kRestart68k, k9600N,  Wake::kBreakAndWake, false, false, k9600N, FlashModel::kAmd512Bottom68k,   kFlash68k,   0x490000, 0x40000, 0xC00},
  {8,  Family::k68k,   'F', 0x600000, kRestart68k, k9600N,  Wake::kBreakAndWake, false, false, k9600N, FlashModel::kPage2M,            kFlash68k,   0x600000, 0x40000, 0xC00},
  {9,  Family::kS1c33, 'A', 0x800,    0xC04020,    k9600O,  Wake::kStringB,      false, false, k9600N, FlashModel::kAmd512BottomS1c33, kFlashS1c33, 0x000000, 0x20000, 0},
  {10, Family::kS1c33, 'B', 0x800,    0xC05020,    k38400N, Wake::kProbe,        false, false, k38400N, FlashModel::kUniform256,       kFlashS1c33, 0x000000, 0x20000, 0},
};
// clang-format on

}  // namespace

// Matches the variant field, not the position, so rows may be reordered; of two rows with one
// number the earlier would win. 0 and 11 match no row and fall through to nullptr.
const VariantSpec* FindVariant(int variant) {
  // The loop variable has to be a reference: with a copy, the returned pointer would dangle.
  for (const VariantSpec& v : kVariants) {
    if (v.variant == variant) return &v;
  }
  return nullptr;
}

}  // namespace zz::sim
