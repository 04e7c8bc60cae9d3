// Board variants: what the engine does differently for each, as data.
#pragma once

#include <cstdint>

#include "link/flash_mem.h"
#include "link/link_command.h"
#include "link/wakeup.h"

namespace zz {

constexpr int kDefaultVariant = 9;
constexpr int kVariantCount = 10;

enum class UploadForm { kSrecStream, kWholeImage };

struct VariantTraits {
  WakeKind wake;
  char image;  // monitor image 'A'..'F'
  std::uint32_t run_address;
  std::uint32_t monitor_baud;
  UploadForm upload;
  LinkCommand flash_write;
  std::uint32_t restart_address;
  bool register_init;      // the connect writes the board's registers
  bool armed_erase;        // CmdEraseSetup before CmdEraseFlash (variant 10)
  EraseReplies erase_replies;
  bool port_control_first;  // 0x0C00 to 0x1E0A before the other registers
};

// Traits of a variant; every value outside 1 to 10 gets those of the image-D
// boards (variant 7's row).
const VariantTraits& TraitsOf(int variant);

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

// The board's register settings for the active variant.
struct VariantProfile {
  std::uint32_t RegBase = 0;
  std::uint32_t ScratchAddr = 0;
  RegionEntry Regions[4];
  ByteRegEntry ByteRegs[8];
  WordRegEntry WordRegs[4];
  RegGroupEntry RegGroups[8];
};

// The profile of a variant (empty for variant 9 and values outside 1 to 10).
VariantProfile ProfileOf(int variant);

class MarlixIO;
// Writes the fixed start-up registers and the profile through the boot
// loader, in the board's order. Results of the single writes are not used.
void ApplyVariantProfile(MarlixIO& link, const VariantProfile& profile, int variant);

}  // namespace zz
