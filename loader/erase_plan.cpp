// SPDX-License-Identifier: GPL-2.0-or-later
#include "loader/erase_plan.h"

#include <algorithm>

#include "loader/repair.h"
#include "srec/crc32.h"

namespace zz {
namespace {

constexpr std::uint8_t kErased = 0xFF;

std::string RangeText(const FlashRange& r) { return HexAddress(r.first) + "-" + HexAddress(r.last); }

}  // namespace

std::vector<FlashRange> TouchedSectors(int variant, const std::vector<RomSpan>& spans) {
  std::vector<DifferingRun> runs;
  for (const RomSpan& s : spans) {
    if (s.bytes.empty()) continue;
    runs.push_back({s.address, s.address + static_cast<std::uint32_t>(s.bytes.size() - 1)});
  }
  std::vector<FlashRange> sectors;
  for (const DifferingRun& r : SectorsHolding(variant, runs)) sectors.push_back({r.first, r.last});
  return sectors;
}

std::uint32_t SectorCrcAfterLoad(const FlashRange& sector, const std::vector<RomSpan>& spans) {
  std::vector<std::uint8_t> bytes(std::uint64_t{sector.last} - sector.first + 1, kErased);
  for (const RomSpan& piece : SpansInSectors(spans, {sector})) {
    std::copy(piece.bytes.begin(), piece.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(piece.address - sector.first));
  }
  return Crc32(bytes.data(), bytes.size());
}

ErasePlan PlanTouchedErase(int variant, const std::vector<RomSpan>& spans, bool skip_same, SectorEraseTarget& target) {
  ErasePlan plan;
  plan.flash_sectors = static_cast<int>(FlashSectorsOf(variant).size());
  plan.touched = TouchedSectors(variant, spans);
  for (const FlashRange& sector : plan.touched) {
    const bool same = skip_same && target.SectorCrc(sector) == SectorCrcAfterLoad(sector, spans);
    (same ? plan.same : plan.to_erase).push_back(sector);
  }
  return plan;
}

bool EraseSectors(const std::vector<FlashRange>& sectors, SectorEraseTarget& target, int& erased) {
  for (const FlashRange& sector : sectors) {
    if (!target.EraseOneSector(sector)) {
      target.Notice("erase: the monitor did not erase the sector " + RangeText(sector) + " (" +
                    std::to_string(erased) + " of " + std::to_string(sectors.size()) + " sectors erased before it)");
      return false;
    }
    ++erased;
  }
  return true;
}

std::vector<RomSpan> SpansInSectors(const std::vector<RomSpan>& spans, const std::vector<FlashRange>& sectors) {
  std::vector<DifferingRun> runs;
  for (const FlashRange& s : sectors) runs.push_back({s.first, s.last});
  return SpansWithin(spans, runs);
}

std::string EraseSummaryText(const ErasePlan& plan) {
  std::string text = "erased " + std::to_string(plan.erased) + " of " + std::to_string(plan.flash_sectors) +
                     (plan.flash_sectors == 1 ? " sector" : " sectors");
  if (!plan.same.empty()) text += " (" + std::to_string(plan.same.size()) + " already held the ROM)";
  return text;
}

}  // namespace zz
