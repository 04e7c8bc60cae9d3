// SPDX-License-Identifier: GPL-2.0-or-later
// Fast-forwarding of the 68k monitor's waiting loops (a count of polls of a
// receive ring in RAM, a wait for the interrupt to move a pointer).
//
// The CPU records the blocks of code of a loop that repeats without touching
// a device, and the registers at two passes of the same block one unit (one
// or more turns of the loop) apart. PlanLoop decodes the unit's code and says
// how many more units can be applied at once. The answer is exact: the unit
// qualifies only when
// - every instruction in it is one of a known set (moves, compares, tests,
//   the add and subtract forms without extend, logic, shifts, branches,
//   calls and returns, set-on-condition), so that what each reads, writes
//   and does to the condition codes is known;
// - the registers that differ between the two passes (the counters) are read
//   by nothing but an `addq`/`subq.l #k` on themselves, and written by nothing
//   else, and their sum of steps is the difference seen;
// - the condition codes at the start of the unit are set before anything
//   reads them, and every condition read from a counter's step keeps its
//   value over the skipped units (worked out from the counter's linear
//   movement; it may not wrap either).
// The caller checks the rest: the same RAM at both passes, no device access
// in the unit, and no event (an interrupt, the end of the run) before the
// skipped units end. Then n units equal adding n times each counter's
// difference and n times the unit's time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace zz::sim {

struct LoopBlock {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  bool operator==(const LoopBlock&) const = default;
};

// d0-d7 then a0-a7.
using LoopRegs = std::array<std::uint32_t, 16>;

struct LoopPlan {
  static constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();
  bool eligible = false;
  std::uint64_t units = 0;  // most units the conditions allow (kUnbounded: no condition reads a counter)
  LoopRegs delta{};         // per unit
};

// `code(address, size)`: the bytes of a block (nullptr: not plain memory).
// `before`, `after`: the registers at the unit's start, one unit apart.
LoopPlan PlanLoop(const std::vector<LoopBlock>& unit,
                  const std::function<const std::uint8_t*(std::uint32_t, std::uint32_t)>& code,
                  const LoopRegs& before, const LoopRegs& after);

}  // namespace zz::sim
