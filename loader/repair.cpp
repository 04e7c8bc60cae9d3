// SPDX-License-Identifier: GPL-2.0-or-later
#include "loader/repair.h"

#include <algorithm>
#include <set>

#include "loader/variants.h"

namespace zz {
namespace {

// Both ends of a run are inclusive, so a run from 0x10 to 0x1F counts 16 and one with first equal
// to last counts 1. Widening before the subtraction keeps a run over the full 32-bit range from
// wrapping to 0.
std::uint64_t BytesIn(const std::vector<DifferingRun>& runs) {
  std::uint64_t n = 0;
  for (const DifferingRun& r : runs) n += std::uint64_t{r.last} - r.first + 1;
  return n;
}

std::string SectorList(const std::vector<DifferingRun>& sectors) {
  std::string text;
  for (const DifferingRun& s : sectors) text += (text.empty() ? "" : ", ") + HexAddress(s.first) + "-" + HexAddress(s.last);
  return text;
}

bool AllInFlashMap(int variant, const std::vector<DifferingRun>& sectors) {
  return std::all_of(sectors.begin(), sectors.end(),
                     [variant](const DifferingRun& s) { return InFlashMap(variant, s.first, s.last - s.first + 1); });
}

// Erases each sector in turn; false at the first the monitor did not erase.
bool EraseEach(const std::vector<DifferingRun>& sectors, RepairTarget& target) {
  // Sectors erased before a failure stay erased, so after a false the caller cannot merely keep
  // the old contents; CheckAndRepair then erases and uploads everything.
  return std::all_of(sectors.begin(), sectors.end(),
                     [&target](const DifferingRun& s) { return target.EraseSector(s.first); });
}

}  // namespace

std::vector<RomSpan> SpansWithin(const std::vector<RomSpan>& rom, const std::vector<DifferingRun>& sectors) {
  std::vector<RomSpan> out;
  for (const DifferingRun& s : sectors) {
    for (const RomSpan& span : rom) {
      // The overlap is worked out half-open in 64 bits, so an end at 0x100000000 does not wrap. A
      // span at 0x400100 of 0x200 bytes against the sector 0x400200-0x4003FF gives from 0x400200
      // and to 0x400300: 0x100 bytes, taken from offset 0x100 of the span.
      const std::uint64_t span_end = span.address + std::uint64_t{span.bytes.size()};  // one past
      const std::uint64_t from = std::max<std::uint64_t>(span.address, s.first);
      const std::uint64_t to = std::min<std::uint64_t>(span_end, std::uint64_t{s.last} + 1);
      if (from >= to) continue;
      RomSpan piece;
      piece.address = static_cast<std::uint32_t>(from);
      const auto begin = span.bytes.begin() + static_cast<std::ptrdiff_t>(from - span.address);
      piece.bytes.assign(begin, begin + static_cast<std::ptrdiff_t>(to - from));
      out.push_back(std::move(piece));
    }
  }
  std::sort(out.begin(), out.end(), [](const RomSpan& a, const RomSpan& b) { return a.address < b.address; });
  return out;
}

std::vector<DifferingRun> SectorsHolding(int variant, const std::vector<DifferingRun>& differing) {
  std::vector<DifferingRun> sectors;
  for (const DifferingRun& run : differing) {
    // Jumps from sector to sector rather than byte by byte. The 64-bit cursor lets the loop end
    // when a sector's last address is 0xFFFFFFFF, where a 32-bit one would return to 0.
    for (std::uint64_t at = run.first; at <= run.last;) {
      const FlashRange s = FlashSectorOf(variant, static_cast<std::uint32_t>(at));
      // Drops only a repeat of the sector just added; the sort and unique below catch repeats from
      // runs that are out of order.
      if (sectors.empty() || sectors.back().first != s.first) sectors.push_back({s.first, s.last});
      at = std::uint64_t{s.last} + 1;
    }
  }
  std::sort(sectors.begin(), sectors.end(), [](const DifferingRun& a, const DifferingRun& b) { return a.first < b.first; });
  sectors.erase(std::unique(sectors.begin(), sectors.end(),
                            [](const DifferingRun& a, const DifferingRun& b) { return a.first == b.first; }),
                sectors.end());
  return sectors;
}

VerifyResult CheckAndRepair(int variant, const std::vector<RomSpan>& rom, const std::vector<RomSpan>& check,
                            RepairTarget& target, LoadRecovery& recovery) {
  std::set<std::uint32_t> repaired;
  VerifyResult v = target.Check(check);
  // Only a mismatch is repaired; another kind of result is returned at once. Three rounds mean at
  // most four checks.
  for (int round = 1; v.kind == VerifyResult::Kind::kMismatch && round <= kRepairRounds; ++round) {
    // The conditions for the sector path are tested left to right with the erasing last, so no
    // sector is erased unless all of them lie in the flash map.
    const std::vector<DifferingRun> sectors = SectorsHolding(variant, v.differing);
    // A sector is erased alone only where the monitor can and the whole
    // sector lies in the flash the loader may program.
    const bool by_sector = target.ErasesOneSector() && AllInFlashMap(variant, sectors) && EraseEach(sectors, target);
    std::string how;
    if (by_sector) {
      // Taken from the whole ROM, not from the checked spans, because the erase also cleared ROM
      // bytes that the check may not cover.
      target.WriteSpans(SpansWithin(rom, sectors));
      how = "erased and written again";
    } else {
      target.EraseAndUploadAgain();
      ++recovery.whole_erases;
      how = "the whole flash erased and the ROM written again";
    }
    // Keyed by start address over all rounds, so a sector repaired twice counts once.
    for (const DifferingRun& s : sectors) repaired.insert(s.first);
    recovery.repaired_sectors = static_cast<int>(repaired.size());
    // Must precede the next check, which replaces the differing runs counted here.
    target.Notice("verify: " + std::to_string(BytesIn(v.differing)) + " bytes differ in " +
                  std::to_string(sectors.size()) + (sectors.size() == 1 ? " sector (" : " sectors (") +
                  SectorList(sectors) + "): " + how + " (repair " + std::to_string(round) + " of " +
                  std::to_string(kRepairRounds) + ")");
    // A write that failed shows in the check that follows.
    v = target.Check(check);
  }
  return v;
}

}  // namespace zz
