// SPDX-License-Identifier: GPL-2.0-or-later
// A board's flash contents against S-record files: write them out, load
// them, and compare them with a ROM file byte by byte.
#pragma once

#include <cstdint>
#include <string>

#include "base/expected.h"
#include "sim/memory.h"

namespace zz::sim {

class Board;

struct RomComparison {
  bool readable = false;          // the file could be read to its end
  std::string error;              // why not
  std::uint64_t bytes = 0;        // data bytes of the file inside the flash
  std::uint64_t outside = 0;      // data bytes of the file outside the flash
  std::uint64_t mismatches = 0;   // flash bytes that differ from the file
  std::uint32_t first_mismatch = 0;
  bool Matches() const { return readable && mismatches == 0 && outside == 0 && bytes > 0; }
};

// Compares every data byte of the S-record file with the flash.
RomComparison CompareFlashWithRom(const Memory& memory, const std::string& path);

// Writes the flash as S3 records of 32 bytes (runs of erased bytes left out
// when `skip_erased`). Refused when the file cannot be written.
Status WriteFlashSrec(const Memory& memory, const std::string& path, bool skip_erased);

// Writes a board's flash as WriteFlashSrec does (erased runs left out), after
// a program or erase the chip is still running behind its last answer has
// ended. The caller holds the board's lock.
Status WriteBoardFlash(Board& board, const std::string& path);

// Puts the data of an S-record file into the flash array (board set-up);
// refused when the file cannot be read or has a fault.
Status LoadFlashSrec(Memory& memory, const std::string& path);

}  // namespace zz::sim
