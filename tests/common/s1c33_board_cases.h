// SPDX-License-Identifier: GPL-2.0-or-later
// One table of board-side cases for the monitors of images A and B, run
// against both kinds of simulated board: the behavioural monitor and the
// CPU-level board that runs the image itself. A case talks to the board
// only over the line (and sets up or inspects the flash chip, which both
// kinds share); what it saw is compared between the kinds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/board_host.h"

namespace zz::sim::testing {

enum class BoardKind { kBehavioural, kCpu };
const char* KindName(BoardKind kind);

// What one case saw on one board.
struct CaseSeen {
  std::vector<std::string> failed;  // the case's expectations that did not hold
  Bytes replies;                    // every byte the board sent to the case's requests, in order
  int diag = -1;                    // DiagWord at the end, read over the line
  std::uint32_t flashChanges = 0;   // CRC-32 over (offset, new value) of every flash byte the case changed
  bool operator==(const CaseSeen&) const = default;
};

class S1c33Host;

constexpr unsigned kImageA = 1;  // variant 9
constexpr unsigned kImageB = 2;  // variant 10

struct S1c33Case {
  const char* name;
  unsigned images;  // kImageA, kImageB or both
  bool cpuOnly;     // only a CPU can suffer it (a write over the monitor's own image)
  bool erased;      // the board's flash starts erased (else: old firmware)
  void (*run)(S1c33Host& h);
};

const std::vector<S1c33Case>& S1c33Cases();
bool CaseApplies(const S1c33Case& c, int variant);
// Runs the case on a fresh board of `variant` (9 or 10) and `kind`.
CaseSeen RunS1c33Case(const S1c33Case& c, int variant, BoardKind kind);

// Figures for the benchmark: the time from a CmdFlashCrc request to its
// reply for `count` bytes, and the longest pause inside a frame that the
// monitor still waits through (both in microseconds of the virtual clock).
Micros CrcReplyTime(int variant, BoardKind kind, std::uint32_t count);
Micros LongestPauseServed(int variant, BoardKind kind);

}  // namespace zz::sim::testing
