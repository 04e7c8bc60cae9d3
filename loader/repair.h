// SPDX-License-Identifier: GPL-2.0-or-later
// The repair of a flash that does not hold the ROM after its upload: the
// differing bytes are found, the sectors holding them erased again and their
// ROM bytes written again (by the sector erase where the board's monitor has
// one, else by erasing the whole flash and writing the whole ROM again), and
// the flash checked again - a few rounds at most.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "loader/load_display.h"
#include "loader/rom_span.h"
#include "loader/verify.h"

namespace zz {

// Rounds of erase, write and check after the first check. A byte that has
// not held after three rewrites of its sector will not hold after a fourth.
constexpr int kRepairRounds = 3;

// What a repair works through (the engine).
class RepairTarget {
 public:
  virtual ~RepairTarget() = default;
  // Every byte of `spans` that the flash does not hold.
  virtual VerifyResult Check(const std::vector<RomSpan>& spans) = 0;
  // True when the monitor can erase a sector alone (EraseSector).
  virtual bool ErasesOneSector() const = 0;
  // The sector starting at `address` erased: false when the monitor refused
  // it or did not answer.
  virtual bool EraseSector(std::uint32_t address) = 0;
  // `spans` written into erased flash in blocks: false when the board stopped
  // answering.
  virtual bool WriteSpans(const std::vector<RomSpan>& spans) = 0;
  // The whole flash erased and the whole ROM uploaded again: false when that
  // failed.
  virtual bool EraseAndUploadAgain() = 0;
  virtual void Notice(const std::string& text) = 0;
};

// The ROM's bytes that lie in the sectors given (first and last address of
// each, in address order).
std::vector<RomSpan> SpansWithin(const std::vector<RomSpan>& rom, const std::vector<DifferingRun>& sectors);

// The sectors of `variant`'s flash that hold the differing bytes, in address
// order, each once.
std::vector<DifferingRun> SectorsHolding(int variant, const std::vector<DifferingRun>& differing);

// Checks `check` (spans of `rom`) and repairs what differs, at most
// kRepairRounds times; the last check's result. `recovery` counts the
// repaired sectors and the whole erases.
VerifyResult CheckAndRepair(int variant, const std::vector<RomSpan>& rom, const std::vector<RomSpan>& check,
                            RepairTarget& target, LoadRecovery& recovery);

}  // namespace zz
