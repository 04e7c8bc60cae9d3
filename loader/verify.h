// SPDX-License-Identifier: GPL-2.0-or-later
// Verification of the board's flash against the ROM after an upload: the
// monitor's CRC-32 of each range (at most 64 KB a question). Where a CRC
// differs the range is narrowed by the CRCs of its sectors and of halves of
// them, and only the pieces that still differ are read back with
// CmdReadMem to find the differing bytes; where the monitor refuses or does
// not answer that command, the range is read back whole.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "link/marlix_io.h"
#include "loader/rom_span.h"

namespace zz {

// Bytes next to each other that differ from the ROM.
struct DifferingRun {
  std::uint32_t first;
  std::uint32_t last;  // inclusive
};

struct VerifyResult {
  enum class Kind {
    kMatch,     // every byte as in the ROM
    kMismatch,  // `address` holds `read` instead of `expected`
    kNoAnswer,  // the board stopped answering; `address` is the first byte not verified
  };
  Kind kind = Kind::kMatch;
  std::uint32_t address = 0;
  std::uint8_t expected = 0;
  std::uint8_t read = 0;
  bool crc_answered = false;   // the monitor computed at least one CRC
  std::uint32_t read_back = 0; // bytes read back with CmdReadMem
  // With every difference asked for: each run of differing bytes, in
  // address order (`address` is then the first of them).
  std::vector<DifferingRun> differing;
};

// Replies longer than one byte need the monitor's own character format. The
// S1C33 monitors send 8N1 while their wake-up leaves the host at 8O1: a
// train of 8N1 characters read as 8O1 takes each next start bit for a stop
// bit. While this lives the host reads in 8N1 (the monitors take either);
// then it goes back to its settings, so the frames after stay as they were.
class MonitorCharacterFormat {
 public:
  explicit MonitorCharacterFormat(MarlixIO& link);
  ~MonitorCharacterFormat();
  MonitorCharacterFormat(const MonitorCharacterFormat&) = delete;
  MonitorCharacterFormat& operator=(const MonitorCharacterFormat&) = delete;

 private:
  MarlixIO& link_;
  LineSettings saved_;
  bool changed_ = false;
};

// Called with the bytes verified so far.
using VerifyProgress = std::function<void(std::uint64_t done)>;

// The last address of the flash sector holding `address`: where a differing
// range is cut first.
using SectorLast = std::function<std::uint32_t(std::uint32_t address)>;

// CRC questions a differing 64 KB range may take to narrow it down; the
// pieces still differing when they are spent are read back whole.
constexpr int kNarrowQuestions = 48;

// Stops at the first byte that differs, or with `every_difference` reads on
// and lists them all (a repair needs them); a board that stops answering
// ends it either way. Without `sector_last` a differing range is only halved.
VerifyResult VerifyFlash(MarlixIO& link, const std::vector<RomSpan>& spans, const VerifyProgress& progress = {},
                         bool every_difference = false, const SectorLast& sector_last = {});

// Reads `count` bytes from `address` with CmdReadMem; false when the board
// stopped answering (`out` then holds what was read).
bool ReadFlash(MarlixIO& link, std::uint32_t address, std::uint32_t count, std::vector<std::uint8_t>& out,
               const VerifyProgress& progress = {});

}  // namespace zz
