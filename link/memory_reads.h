// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the board's memory through a running monitor: CmdReadMem (a data
// reply frame of up to 249 bytes) and CmdFlashCrc (the CRC-32 of a range,
// computed on the board). Both answer with a data reply frame
// (02 00 92 n data checksum 03); a monitor that refuses the command answers
// NAK, an older one may not answer at all.
#pragma once

#include <cstdint>
#include <vector>

#include "link/marlix_io.h"

namespace zz {

enum class ReadReply {
  kData,     // the reply frame came, checksum right
  kRefused,  // NAK
  kSilent,   // nothing usable within the waits (or a stop request)
};

// The most bytes one CmdReadMem reply carries (a 255-byte frame).
constexpr int kReadMemMax = kMaxPayload;
// The largest range one CmdFlashCrc may cover.
constexpr std::uint32_t kFlashCrcMax = 0x10000;

// Timings of the two exchanges: attempts, the pause before each send, the
// monitor's reaction time, and the CRC's computing time per 64 KB (the
// slowest of our monitors takes well under a second).
struct MemoryReadTiming {
  static constexpr int kAttempts = 3;
  static constexpr int kPauseMs = 10;
  static constexpr Micros kReplyLatency = 200 * kMicrosPerMilli;
  static constexpr Micros kCrcPer64K = 4 * kMicrosPerSecond;
};

// `count` (up to kReadMemMax) bytes from `address` into `out`.
ReadReply ReadMemory(MarlixIO& link, std::uint32_t address, int count, std::vector<std::uint8_t>& out);

// The CRC-32 of `count` (1 to kFlashCrcMax) bytes from `address`.
ReadReply FlashCrc(MarlixIO& link, std::uint32_t address, std::uint32_t count, std::uint32_t& crc);

}  // namespace zz
