// SPDX-License-Identifier: GPL-2.0-or-later
// A board's faults written as one text, items separated by commas:
//
//   line noise (on the loader's port, channel 0):
//     flip=R drop=R double=R insert=R burst=R
//                     the chance per character (0 to 1, e.g. 1e-4) that it has
//                     one bit inverted, is lost, arrives twice, is followed by
//                     a stray character, starts a burst (the chances add up
//                     to at most 1)
//     burst-len=N     characters a burst garbles (1 to 4096; default 8)
//     dir=D           to-board, to-host or both (the default)
//     from=S          where the noise starts: start (the default), boot (when
//                     the boot loader runs: the monitor download), monitor
//                     (when the monitor runs: erase, upload, verify), or a
//                     number N (the N-th character of the direction, from 0)
//     seed=N          the noise's seed (default 1); the same seed gives the
//                     same noise on the same characters
//   board faults:
//     weak=ADDR       the flash byte at ADDR takes its value only on its
//                     second program after an erase
//     fade=ADDR       the flash byte at ADDR loses a bit (0x04) 1 ms after
//                     every program: a verify over it fails, repairs too
//                     (one of weak and fade)
//     silent-monitor  nothing the monitor sends reaches the line
//     slow-erase=F    every erase takes F times as long (F > 0)
//
// Example: "flip=1e-4,drop=1e-5,dir=both,from=monitor,seed=7,weak=0xC10003".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "sim/faults.h"

namespace zz::sim {

class Board;

struct FaultSpec {
  LineNoise to_board;  // noise of each direction (no chance set: none)
  LineNoise to_host;
  bool silent_monitor = false;
  double erase_factor = 1.0;
  std::optional<std::uint32_t> weak_address;  // a weak cell of the second-program kind
  std::optional<std::uint32_t> fade_address;  // a weak cell that fades after every program
};

// The faults of `text`, or why it is no fault set (naming the item).
Expected<FaultSpec> ParseFaultSpec(std::string_view text);

// Puts the faults on the board (its lock held by the caller); refused when
// the weak cell lies outside the board's flash.
Status ApplyFaultSpec(const FaultSpec& spec, Board& board);

}  // namespace zz::sim
