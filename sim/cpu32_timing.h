// SPDX-License-Identifier: GPL-2.0-or-later
// Times of the 68k boards' monitor, shared by the two kinds of board: the
// CPU-level board charges every executed block of code its length times
// kCpu32NanosPerCodeByte; the behavioural board takes the figures below,
// counted in the code of the monitor images' loops, so that both wait as long.
#pragma once

#include "sim/sim_time.h"

namespace zz::sim {

// CPU time per byte of executed code (a 16.78 MHz CPU32, about two clocks a byte).
constexpr Nanos kCpu32NanosPerCodeByte = 120;

// _get_byte_timeout polls 99,999 times; one empty poll runs 66 bytes of code:
// the loop head with its call (8), _mc_byte_ready (30), the test of its
// result (6) and the channel switch with the count (22).
constexpr Nanos kMonitor68kPolls = 99'999;
constexpr Nanos kMonitor68kPollCodeBytes = 66;
// A byte inside a frame that does not come within this time ends the frame (about 792 ms).
constexpr Nanos kMonitor68kByteTimeout = kMonitor68kPolls * kMonitor68kPollCodeBytes * kCpu32NanosPerCodeByte;

// CmdFlashCrc: the table loop takes 26 bytes of code per byte checked (about
// 204 ms per 64 KB). The table is made on the first CRC command: 256 entries
// of eight shift steps (10 bytes of code, 16 for the first of an entry, and 6
// or 12 more as the bit shifted out is 0 or 1) and 12 bytes for the entry,
// 170 bytes an entry on average (about 5.2 ms).
constexpr Nanos kMonitor68kCrcNanosPerByte = 26 * kCpu32NanosPerCodeByte;
constexpr Nanos kMonitor68kCrcTableNanos = 256 * 170 * kCpu32NanosPerCodeByte;

// CmdStreamPacked. Waiting for a block, the monitor gives up after 11,000
// empty polls of 74 bytes of code (the loop's tests 26, its count 16,
// _pk_poll 32): about 98 ms. Dropping bytes after a fault, the same loop
// skips the block test: 62 bytes a poll, silent for about 82 ms.
constexpr Nanos kMonitor68kPackedPolls = 11'000;
constexpr Nanos kMonitor68kPackedSilence = kMonitor68kPackedPolls * 74 * kCpu32NanosPerCodeByte;
constexpr Nanos kMonitor68kPackedDrain = kMonitor68kPackedPolls * 62 * kCpu32NanosPerCodeByte;
// A block whole in the ring: its copy (stored, 31 bytes of code a byte) or
// decode (26 a byte written, about as much for literals as for matches);
// then per word the loop around the erased check (76, with an empty
// _pk_poll), and per word programmed the call of the program cycles and the
// reads until it has taken, each with a _pk_poll (110, beside the bus cycles
// and the chip's own time).
constexpr Nanos kMonitor68kPackedCopyNanosPerByte = 31 * kCpu32NanosPerCodeByte;
constexpr Nanos kMonitor68kPackedDecodeNanosPerByte = 26 * kCpu32NanosPerCodeByte;
constexpr Nanos kMonitor68kPackedWordNanos = 76 * kCpu32NanosPerCodeByte;
constexpr Nanos kMonitor68kPackedProgramNanos = 110 * kCpu32NanosPerCodeByte;

}  // namespace zz::sim
