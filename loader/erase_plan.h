// SPDX-License-Identifier: GPL-2.0-or-later
// The erase of only the sectors a ROM touches: which sectors of the
// variant's flash hold ROM bytes, which of them the board already holds as
// the load would leave them (its monitor's CRC-32 of the sector against the
// ROM's bytes with 0xFF elsewhere: neither erased nor written again), and
// the one-sector erases of the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "loader/rom_span.h"
#include "loader/variants.h"

namespace zz {

// How the flash is erased before the upload.
enum class EraseMode {
  kWhole,    // the monitor's whole erase (the load as it always was)
  kTouched,  // only the sectors the ROM touches, one by one
};

// What a sector erase works through (the engine).
class SectorEraseTarget {
 public:
  virtual ~SectorEraseTarget() = default;
  // The monitor's CRC-32 of the sector's bytes; none when it refused or did
  // not answer.
  virtual std::optional<std::uint32_t> SectorCrc(const FlashRange& sector) = 0;
  // The sector erased alone: false when the monitor refused or did not answer.
  virtual bool EraseOneSector(const FlashRange& sector) = 0;
  virtual void Notice(const std::string& text) = 0;
};

struct ErasePlan {
  int flash_sectors = 0;             // the variant's sectors in all
  std::vector<FlashRange> touched;   // the sectors holding ROM bytes, in address order
  std::vector<FlashRange> same;      // of those, the ones that hold what the load leaves
  std::vector<FlashRange> to_erase;  // touched but not same
  int erased = 0;                    // erased so far
};

// The sectors of `variant` that hold bytes of `spans`, in address order.
std::vector<FlashRange> TouchedSectors(int variant, const std::vector<RomSpan>& spans);

// The CRC-32 of `sector` as the load leaves it: the bytes of `spans` that
// lie in it, 0xFF everywhere else.
std::uint32_t SectorCrcAfterLoad(const FlashRange& sector, const std::vector<RomSpan>& spans);

// The plan for `spans`; with `skip_same` every touched sector's CRC-32 is
// asked for and compared first.
ErasePlan PlanTouchedErase(int variant, const std::vector<RomSpan>& spans, bool skip_same, SectorEraseTarget& target);

// Erases `sectors` in turn; false at the first the monitor did not erase
// (named in a notice, the sectors after it left as they are). `erased`
// counts the sectors erased.
bool EraseSectors(const std::vector<FlashRange>& sectors, SectorEraseTarget& target, int& erased);

// The bytes of `spans` that lie in `sectors` (address order), cut at the
// sectors' bounds.
std::vector<RomSpan> SpansInSectors(const std::vector<RomSpan>& spans, const std::vector<FlashRange>& sectors);

// "erased 2 of 8 sectors", and with sectors that already held the ROM
// "erased 1 of 8 sectors (1 already held the ROM)".
std::string EraseSummaryText(const ErasePlan& plan);

}  // namespace zz
