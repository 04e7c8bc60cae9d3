// SPDX-License-Identifier: GPL-2.0-or-later
// Fast-forwarding of polling loops.
//
// When a loop that reads a device keeps doing the same thing, the core
// records a few of its iterations and asks PlanSkip how many more can be
// applied at once. The answer is exact, not a guess: the loop qualifies only
// when
// - consecutive iterations (or pairs of them, for a status bit that toggles
//   on each read) take the same path with identical memory traffic, reads of
//   devices being side-effect free and no device written;
// - every instruction whose inputs change between iterations is an affine one
//   (add, sub, cmp, adc, sbc, register moves), so that each register moves by
//   a fixed amount per iteration;
// - the flags that each compare or add produces stay the same for all the
//   skipped iterations, worked out from the linear movement of its operands,
//   so every branch goes the same way.
// Within those bounds, n iterations equal adding n times the per-iteration
// change to the registers and n times its cycles to the clock.
#pragma once

#include <cstdint>
#include <vector>

namespace zz::s1c33 {

struct CoreState {
  std::uint32_t r[16] = {};
  std::uint32_t sp = 0;
  std::uint32_t psr = 0;
  std::uint32_t alr = 0;
  std::uint32_t ahr = 0;
  std::uint32_t pc = 0;
};

struct LoopTrace {
  struct Head {
    CoreState state;
    std::uint64_t cycles = 0;
    std::uint64_t instructions = 0;
  };
  struct Insn {
    std::uint32_t pc = 0;
    std::uint16_t word = 0;
    CoreState pre;  // state before the instruction
    std::uint32_t access_begin = 0;
    std::uint32_t access_end = 0;
  };
  struct Access {
    std::uint32_t address = 0;
    std::uint32_t value = 0;
    std::uint8_t size = 0;
    bool write = false;
    bool operator==(const Access&) const = default;
  };

  static constexpr int kIterations = 4;  // recorded iterations
  static constexpr std::size_t kMaxInsns = 512;

  std::vector<Head> heads;                // heads[i] before iteration i
  std::vector<std::size_t> iter_begin;    // first insn of iteration i
  std::vector<Insn> insns;
  std::vector<Access> accesses;

  void Clear() {
    heads.clear();
    iter_begin.clear();
    insns.clear();
    accesses.clear();
  }
};

struct SkipPlan {
  std::uint64_t units = 0;       // how many units to skip (0: none)
  int period = 1;                // iterations per unit
  std::uint32_t delta_r[16] = {};
  std::uint32_t delta_sp = 0;
  std::uint32_t delta_alr = 0;
  std::uint32_t delta_ahr = 0;
  std::uint64_t unit_cycles = 0;
  std::uint64_t unit_instructions = 0;
  bool eligible = false;         // the loop qualifies (units may still be 0 for lack of time)
};

// `cycle_budget`: cycles left before the next event or the end of the run.
SkipPlan PlanSkip(const LoopTrace& trace, std::uint64_t cycle_budget);

}  // namespace zz::s1c33
