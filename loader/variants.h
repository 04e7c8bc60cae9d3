// SPDX-License-Identifier: GPL-2.0-or-later
// The host's facts of each board variant, as data: one row per variant in
// one table (how the board is woken, set up, erased and restarted, which
// monitor image it runs and how the ROM goes up, its register profile and
// its flash map). A new board is one more row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/flash_mem.h"
#include "link/link_command.h"
#include "link/target_family.h"
#include "link/variant_profile.h"
#include "link/wakeup.h"

namespace zz {

constexpr int kDefaultVariant = 9;
constexpr int kVariantCount = 10;

enum class UploadForm { kSrecStream, kWholeImage };

struct VariantTraits {
  CpuFamily family;  // wakes, sets up, erases and restarts the board
  // The choices between the family's boards.
  WakeKind wake;
  EraseReplies erase_replies;
  bool armed_erase;         // CmdEraseSetup before CmdEraseFlash (variant 10)
  bool port_control_first;  // 0x0C00 to 0x1E0A before the other registers
  std::uint32_t restart_address;
  // The engine's choices.
  char image;  // monitor image 'A'..'F'
  std::uint32_t run_address;
  std::uint32_t monitor_baud;
  UploadForm upload;
  LinkCommand flash_write;
};

// A range of the flash a variant's monitor erases and may program.
struct FlashRange {
  std::uint32_t first;
  std::uint32_t last;  // inclusive
};

// The sectors of a variant's flash, in address order: what its monitor's
// whole erase clears, sector by sector (they tile the flash map).
std::vector<FlashRange> FlashSectorsOf(int variant);
// The sector a byte of a variant's flash lies in (a byte outside the flash
// map: that byte alone).
FlashRange FlashSectorOf(int variant, std::uint32_t address);
// True when the variant's monitor image takes CmdStreamPacked (the packed
// upload, --compress).
bool HasPackedStream(int variant);
// True when the variant's monitor erases one sector on CmdEraseSector (the
// others refuse it, or their chip's answer to it is not known).
bool HasSectorErase(int variant);
// The command that erases one sector alone on the variant's monitor
// (CmdEraseSector, or image B's CmdEraseListed); none on variant 8, whose
// chip's sector erase is not settled.
std::optional<LinkCommand> SectorEraseCommandOf(int variant);

// Every value outside 1 to 10 gets the facts of the image-D boards (variant
// 7's row), its traits and flash map alike.
const VariantTraits& TraitsOf(int variant);

// The profile of a variant (empty for variant 9 and values outside 1 to 10).
VariantProfile ProfileOf(int variant);

// The programmable ranges of a variant, in address order. Every byte of a
// ROM must lie inside before anything is erased.
std::span<const FlashRange> FlashMapOf(int variant);

// True when [address, address + length) lies inside one range of the map; an
// empty record (length 0) must have its address inside.
bool InFlashMap(int variant, std::uint32_t address, std::uint32_t length);

// "0x400000-0x405FFF, 0x420000-0x4FFFFF".
std::string FlashMapText(int variant);

// An address as the operator is shown it: "0x400000" (at least six digits).
std::string HexAddress(std::uint32_t address);

class MarlixIO;
// Writes the fixed start-up registers and the profile through the boot
// loader, in the board's order. Results of the single writes are not used.
// With `stop_when_silent` the writes end at the first one nobody answered.
void ApplyVariantProfile(MarlixIO& link, const VariantProfile& profile, int variant, bool stop_when_silent = false);

}  // namespace zz
