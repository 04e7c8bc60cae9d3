// SPDX-License-Identifier: GPL-2.0-or-later
// How long a run waits on its board before it gives a stage up. The window
// waits as it always has (the erase's status 20 times up to 30 s); the
// command line bounds every wait by the work it waits for: the chip's worst
// case per sector the monitor erases, the characters in flight at the
// line's rate, the board's reply times. The bounds of each stage, per
// variant, are what a board that goes silent costs at most.
#pragma once

#include <cstdint>

#include "link/flash_mem.h"
#include "link/port/clock.h"

namespace zz {

enum class WaitBounds {
  kSpecified,  // as the window waits
  kByWork,     // each wait bounded by its work (the command line)
};

// The erase of a variant's monitor as work: the sectors (or blocks) it
// erases, and the longest one may take on the board's chip.
struct EraseWork {
  int sectors;
  Micros worst_per_sector;
};
EraseWork EraseWorkOf(int variant);

// What the answers on a variant's board are waited for where each wait is
// bounded by its work (link/marlix_io.h): the chip's longest program of a
// word (variant 8's: of a 128-byte page), its longest sector erase, and the
// board's reply time.
AnswerWork AnswerWorkOf(int variant);

// The status wait of the erase: as the window waits, or the erase's work
// plus the board's reply time, in waits of one second (each one the
// progress line can show).
EraseWait EraseWaitOf(int variant, WaitBounds bounds);
// What that wait comes to in all.
Micros EraseStatusBound(int variant, WaitBounds bounds);

// The longest each stage waits from the moment its board goes silent to its
// failure: connect (the wake-up and the probes; `finds_monitor`: also the
// probe at the monitor's speed), the monitor download with its check, the
// erase, one upload block, the verify and one read frame.
struct StageBounds {
  Micros connect;
  Micros download;
  Micros erase;
  Micros upload;
  Micros verify;
  Micros read;
};
StageBounds StageBoundsOf(int variant, WaitBounds bounds, bool finds_monitor);

}  // namespace zz
