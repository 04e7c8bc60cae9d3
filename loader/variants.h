// SPDX-License-Identifier: GPL-2.0-or-later
// Board variants: what the engine does differently for each, as data.
#pragma once

#include <cstdint>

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

// Traits of a variant; every value outside 1 to 10 gets those of the image-D
// boards (variant 7's row).
const VariantTraits& TraitsOf(int variant);

// The profile of a variant (empty for variant 9 and values outside 1 to 10).
VariantProfile ProfileOf(int variant);

class MarlixIO;
// Writes the fixed start-up registers and the profile through the boot
// loader, in the board's order. Results of the single writes are not used.
void ApplyVariantProfile(MarlixIO& link, const VariantProfile& profile, int variant);

}  // namespace zz
