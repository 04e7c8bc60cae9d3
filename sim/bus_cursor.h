// SPDX-License-Identifier: GPL-2.0-or-later
// A CPU working through bus cycles on its own time line: every access takes
// one bus cycle, and a poll loop skips ahead to the end of the flash chip's
// embedded operation instead of reading through it one cycle at a time.
#pragma once

#include <cstdint>

#include "sim/memory.h"
#include "sim/sim_time.h"

namespace zz::sim {

class BusCursor {
 public:
  BusCursor(Memory& memory, Nanos start, Nanos access) : mem_(memory), now_(start), access_(access) {}

  Nanos Now() const { return now_; }
  void Wait(Nanos d) { now_ += d; }
  void WaitUntil(Nanos t) { now_ = t > now_ ? t : now_; }
  Memory& Mem() { return mem_; }

  void W16(std::uint32_t a, std::uint16_t v) {
    mem_.Write16(a, v, now_);
    now_ += access_;
  }
  std::uint16_t R16(std::uint32_t a) {
    const std::uint16_t v = mem_.Read16(a, now_);
    now_ += access_;
    return v;
  }
  std::uint32_t R32(std::uint32_t a) {
    const std::uint32_t v = mem_.Read32(a, now_);
    now_ += 2 * access_;
    return v;
  }

  // Reads the word at `a` until pred(word) holds. max_reads: how many reads
  // after the first may fail (0: no limit). Returns false when it gave up;
  // `hung` is set when an unlimited loop could never end.
  template <class Pred>
  bool Poll(std::uint32_t a, Pred pred, std::uint64_t max_reads, bool& hung) {
    std::uint64_t reads = 0;
    for (;;) {
      if (pred(R16(a))) return true;
      FlashChip* chip = mem_.Flash();
      const Nanos busy = chip != nullptr ? chip->BusyUntil() : 0;
      if (busy > now_) {
        // Every read until the operation ends shows status.
        const auto skipped = static_cast<std::uint64_t>((busy - now_) / access_);
        if (max_reads != 0 && reads + skipped >= max_reads) {
          now_ += static_cast<Nanos>(max_reads - reads) * access_;
          return false;
        }
        reads += skipped;
        now_ = busy;
        continue;
      }
      // Nothing will change the word any more.
      if (max_reads == 0) {
        hung = true;
        return false;
      }
      now_ += static_cast<Nanos>(max_reads - reads) * access_;
      return false;
    }
  }

 private:
  Memory& mem_;
  Nanos now_;
  Nanos access_;
};

}  // namespace zz::sim
