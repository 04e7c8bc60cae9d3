// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/s1c33/loop_skip.h"

#include <algorithm>
#include <initializer_list>
#include <limits>

#include "c33/isa.h"
#include "sim/linear_steps.h"

namespace zz::s1c33 {
namespace {

using c33::Op;
using sim::StepsInInterval;

constexpr std::uint64_t kUnbounded = sim::kStepsUnbounded;
constexpr std::int64_t k2p31 = std::int64_t{1} << 31;
constexpr std::int64_t k2p32 = std::int64_t{1} << 32;

// A flag-setting add or subtract whose operands move between iterations.
struct FlagOp {
  // True picks the sum's breakpoints in FlagSteps, false the difference's; a compare is stored as
  // a subtract.
  bool add = false;
  std::uint32_t x = 0;  // operands in the last recorded unit
  std::uint32_t y = 0;
  std::int64_t dx = 0;  // change per unit
  std::int64_t dy = 0;
  // Carry-in of adc and sbc, 0 for the rest. It is added to a sum and taken off a difference.
  std::int64_t carry = 0;
};

std::int64_t Signed(std::uint32_t v) { return static_cast<std::int32_t>(v); }
// The subtraction wraps and is then read as signed, so a register going from 0 to 0xFFFFFFFF moves
// by -1, not by 4294967295.
std::int64_t Delta(std::uint32_t now, std::uint32_t before) { return static_cast<std::int32_t>(now - before); }

// Units over which the flags of `f` cannot change.
std::uint64_t FlagSteps(const FlagOp& f) {
  if (f.dx == 0 && f.dy == 0) return kUnbounded;
  // The same bits are followed as unsigned and as signed: C and Z depend on the first reading, N
  // and V on the second. 0xFFFFFFFF is 4294967295 in one and -1 in the other.
  const std::int64_t xu = f.x;
  const std::int64_t yu = f.y;
  const std::int64_t xs = Signed(f.x);
  const std::int64_t ys = Signed(f.y);
  std::uint64_t n = kUnbounded;
  // The operands must not wrap, so that their 32-bit values follow the line.
  n = std::min(n, StepsInInterval(xu, f.dx, {0, k2p32}));
  n = std::min(n, StepsInInterval(yu, f.dy, {0, k2p32}));
  // The signed reading wraps at another place: from 0x7FFFFFFF to 0x80000000 the unsigned value
  // goes up by one, while the signed one jumps to -2^31.
  n = std::min(n, StepsInInterval(xs, f.dx, {-k2p31, k2p31}));
  n = std::min(n, StepsInInterval(ys, f.dy, {-k2p31, k2p31}));
  if (f.add) {
    // C and Z from the unsigned sum, N and V from the signed one.
    n = std::min(n, StepsInInterval(xu + yu + f.carry, f.dx + f.dy, {1, k2p32, k2p32 + 1}));
    n = std::min(n, StepsInInterval(xs + ys + f.carry, f.dx + f.dy, {-k2p31, 0, k2p31}));
  } else {
    // The breakpoints part the differences into borrow (below 0), zero (exactly 0) and neither (1
    // and up). With x = 10, y = 3 and dx = -1 the difference starts at 7, stays at 1 or more for
    // six units and reaches 0 on the seventh, where Z changes.
    n = std::min(n, StepsInInterval(xu - yu - f.carry, f.dx - f.dy, {0, 1}));
    // Below -2^31 or from 2^31 up the signed result overflows (V); the breakpoint at 0 is where N
    // changes.
    n = std::min(n, StepsInInterval(xs - ys - f.carry, f.dx - f.dy, {-k2p31, 0, k2p31}));
  }
  return n;
}

// Tests whether the end of a trace repeats with a unit of `p_` iterations, by comparing the last
// unit with the one before it. Plan first checks that the registers move evenly, then walks both
// units side by side. Classify decides for each instruction whether its inputs may move, and
// FlagSteps limits how long its flags hold. The trace is kept by reference and must outlive the
// object.
class Period {
 public:
  Period(const LoopTrace& t, int p) : t_(t), p_(p) {}

  // Fills `plan` while it checks, so the contents count only when it returns true.
  bool Plan(std::uint64_t budget, SkipPlan& plan) {
    const int k = LoopTrace::kIterations;
    // Three heads, one unit apart: with four iterations these are 2, 3 and 4 for a period of 1,
    // and 0, 2 and 4 for a period of 2. A longer period would index before the first head.
    const auto& a = t_.heads[static_cast<std::size_t>(k - 2 * p_)];
    const auto& b = t_.heads[static_cast<std::size_t>(k - p_)];
    const auto& c = t_.heads[static_cast<std::size_t>(k)];
    // The plan has no change for the PSR, so it must be the same at all three heads.
    if (a.state.psr != b.state.psr || b.state.psr != c.state.psr) return false;
    const CoreState& sa = a.state;
    const CoreState& sb = b.state;
    const CoreState& sc = c.state;
    for (int i = 0; i < 16; ++i) {
      // Differences wrap like the registers do: 0xFFFFFFFE, 0, 2 is an even step of 2.
      if (sb.r[i] - sa.r[i] != sc.r[i] - sb.r[i]) return false;
      plan.delta_r[i] = sc.r[i] - sb.r[i];
    }
    if (sb.sp - sa.sp != sc.sp - sb.sp || sb.alr - sa.alr != sc.alr - sb.alr || sb.ahr - sa.ahr != sc.ahr - sb.ahr) {
      return false;
    }
    plan.delta_sp = sc.sp - sb.sp;
    plan.delta_alr = sc.alr - sb.alr;
    plan.delta_ahr = sc.ahr - sb.ahr;

    const std::size_t b1 = t_.iter_begin[static_cast<std::size_t>(k - 2 * p_)];
    const std::size_t b2 = t_.iter_begin[static_cast<std::size_t>(k - p_)];
    const std::size_t e2 = t_.iter_begin[static_cast<std::size_t>(k)];
    // The units are compared index by index, so they need equal lengths; an empty one proves
    // nothing.
    if (b2 - b1 != e2 - b2 || e2 == b2) return false;
    std::uint64_t steps = kUnbounded;
    // Ext prefixes are collected here until the instruction they extend, which consumes them and
    // resets the count.
    int ext_n = 0;
    std::uint32_t ext[2] = {};
    for (std::size_t i = 0; i < e2 - b2; ++i) {
      const LoopTrace::Insn& i1 = t_.insns[b1 + i];
      const LoopTrace::Insn& i2 = t_.insns[b2 + i];
      // Equal addresses and instruction words show that both units took the same path, which is
      // why Classify can pass branches without looking at their conditions.
      if (i1.pc != i2.pc || i1.word != i2.word || !SameTraffic(i1, i2)) return false;
      const c33::InsnDef* d = c33::Decode(i2.word);
      if (d == nullptr) return false;
      if (d->op == Op::kExt) {
        if (ext_n == 2) return false;
        ext[ext_n++] = i2.word & 0x1FFFu;
        continue;
      }
      FlagOp f;
      bool has_flags = false;
      if (!Classify(*d, i1, i2, ext_n, ext, f, has_flags)) return false;
      // The instruction whose flags change soonest limits the whole unit.
      if (has_flags) steps = std::min(steps, FlagSteps(f));
      ext_n = 0;
    }
    plan.eligible = true;
    plan.period = p_;
    plan.unit_cycles = c.cycles - b.cycles;
    plan.unit_instructions = c.instructions - b.instructions;
    // Also guards the division below.
    if (plan.unit_cycles == 0) return false;
    // Rounds down to whole units: a budget of 100 with 30 cycles per unit gives 3. The result may
    // be 0 and the plan still eligible.
    plan.units = std::min(steps, budget / plan.unit_cycles);
    return true;
  }

 private:
  // Compares count, order, address, value, size and direction. A pointer walking through memory
  // therefore disqualifies the loop, even if it reads equal values.
  bool SameTraffic(const LoopTrace::Insn& i1, const LoopTrace::Insn& i2) const {
    if (i1.access_end - i1.access_begin != i2.access_end - i2.access_begin) return false;
    for (std::uint32_t j = 0; j < i1.access_end - i1.access_begin; ++j) {
      if (!(t_.accesses[i1.access_begin + j] == t_.accesses[i2.access_begin + j])) return false;
    }
    return true;
  }

  // Checks one instruction; fills `f` for a flag-setting add/sub whose
  // operands may move.
  static bool Classify(const c33::InsnDef& d, const LoopTrace::Insn& i1, const LoopTrace::Insn& i2, int n,
                       const std::uint32_t* ext, FlagOp& f, bool& has_flags) {
    // The register fields `lo` and `hi` are bits 0-3 and 4-7. The immediate `f6`, bits 4-9,
    // overlaps `hi`, so a case uses one or the other.
    const int lo = i2.word & 15;
    const int hi = (i2.word >> 4) & 15;
    const CoreState& p1 = i1.pre;
    const CoreState& p2 = i2.pre;
    auto same = [&](int r) { return p1.r[r] == p2.r[r]; };
    const std::uint32_t f6 = (i2.word >> 4) & 0x3Fu;
    // The later unit gives the starting point and the difference between the units the slope:
    // operands 5 then 7 become x = 7, dx = 2.
    auto flag_op = [&](bool add, std::uint32_t x1, std::uint32_t x2, std::uint32_t y1, std::uint32_t y2,
                       std::uint32_t carry) {
      has_flags = true;
      f = {add, x2, y2, Delta(x2, x1), Delta(y2, y1), carry};
      return true;
    };
    const std::uint32_t imm13 = c33::ExtImm13(n, ext[0], ext[1]);
    const std::uint32_t carry1 = (p1.psr >> 3) & 1;
    const std::uint32_t carry2 = (p2.psr >> 3) & 1;
    switch (d.op) {
      // Affine instructions: the operands may move.
      case Op::kAddRR:
      case Op::kSubRR:
      case Op::kCmpRR: {
        const bool add = d.op == Op::kAddRR;
        // With an ext prefix the operands are the high register and the immediate; without one
        // they are the low and the high register.
        if (n) return flag_op(add, p1.r[hi], p2.r[hi], imm13, imm13, 0);
        return flag_op(add, p1.r[lo], p2.r[lo], p1.r[hi], p2.r[hi], 0);
      }
      case Op::kAddI:
      case Op::kSubI: {
        const std::uint32_t imm = c33::ExtImm6(f6, n, ext[0], ext[1]);
        return flag_op(d.op == Op::kAddI, p1.r[lo], p2.r[lo], imm, imm, 0);
      }
      case Op::kCmpI: {
        const std::uint32_t imm = c33::ExtSign6(f6, n, ext[0], ext[1]);
        return flag_op(false, p1.r[lo], p2.r[lo], imm, imm, 0);
      }
      case Op::kAdc:
      case Op::kSbc:
        // A carry-in that alternates is not a steady movement, so it cannot be extrapolated.
        if (carry1 != carry2) return false;
        return flag_op(d.op == Op::kAdc, p1.r[lo], p2.r[lo], p1.r[hi], p2.r[hi], carry2);
      case Op::kLdwRR:
      case Op::kLdwI:
      case Op::kAddSp:
      case Op::kSubSp:
      case Op::kNotI:
      case Op::kNop:
        return true;
      case Op::kLdwSR:
        return lo != 0 || same(hi);  // into %psr only a steady value
      case Op::kLdwRS:
        return hi != 0 || p1.psr == p2.psr;
      // Branches: the path is already known to repeat.
      case Op::kJrgt: case Op::kJrge: case Op::kJrlt: case Op::kJrle: case Op::kJrugt:
      case Op::kJruge: case Op::kJrult: case Op::kJrule: case Op::kJreq: case Op::kJrne:
      case Op::kJp: case Op::kCall: case Op::kCallR: case Op::kRet: case Op::kJpR:
        return true;
      // Memory: identical traffic already fixes addresses and values.
      case Op::kLdbM: case Op::kLdubM: case Op::kLdhM: case Op::kLduhM: case Op::kLdwM:
      case Op::kLdbMI: case Op::kLdubMI: case Op::kLdhMI: case Op::kLduhMI: case Op::kLdwMI:
      case Op::kStbM: case Op::kSthM: case Op::kStwM: case Op::kStbMI: case Op::kSthMI: case Op::kStwMI:
      case Op::kLdbSp: case Op::kLdubSp: case Op::kLdhSp: case Op::kLduhSp: case Op::kLdwSp:
      case Op::kStbSp: case Op::kSthSp: case Op::kStwSp:
      case Op::kBtst: case Op::kBclr: case Op::kBset: case Op::kBnot:
      case Op::kPushn: case Op::kPopn:
        return true;
      // Everything else must see the same inputs every time.
      case Op::kAndRR:
      case Op::kOrRR:
      case Op::kXorRR:
        // With an ext prefix the low register is only the destination, so its old value does not
        // matter.
        return same(hi) && (n != 0 || same(lo));
      case Op::kNotRR: case Op::kLdbRR: case Op::kLdubRR: case Op::kLdhRR: case Op::kLduhRR:
      case Op::kScan0: case Op::kScan1: case Op::kSwap: case Op::kMirror:
        return same(hi);
      case Op::kAndI: case Op::kOrI: case Op::kXorI:
      case Op::kSrlI: case Op::kSllI: case Op::kSraI: case Op::kSlaI: case Op::kRrI: case Op::kRlI:
        return same(lo);
      case Op::kSrlR: case Op::kSllR: case Op::kSraR: case Op::kSlaR: case Op::kRrR: case Op::kRlR:
      case Op::kMltH: case Op::kMltuH: case Op::kMltW: case Op::kMltuW:
        return same(lo) && same(hi);
      // Division steps also work on alr, ahr and the flags, so these count as inputs.
      case Op::kDiv0s: case Op::kDiv0u: case Op::kDiv1: case Op::kDiv2s: case Op::kDiv3s:
        return same(hi) && p1.alr == p2.alr && p1.ahr == p2.ahr && p1.psr == p2.psr;
      default:
        // int, reti, halt, slp, brk, retd, mac: never skipped.
        return false;
    }
  }

  const LoopTrace& t_;
  int p_;
};

}  // namespace

SkipPlan PlanSkip(const LoopTrace& trace, std::uint64_t cycle_budget) {
  const auto k = static_cast<std::size_t>(LoopTrace::kIterations);
  // Plan reads index k as the end of the last iteration, so an incomplete trace gets the empty
  // plan, which skips nothing.
  if (trace.heads.size() != k + 1 || trace.iter_begin.size() != k + 1) return {};
  for (int p : {1, 2}) {
    // A fresh plan for each try, since a failed one leaves deltas behind. A status bit reading 0,
    // 1, 0, 1 fails with period 1 because the traffic differs, and can pass with period 2.
    SkipPlan plan;
    if (Period(trace, p).Plan(cycle_budget, plan)) return plan;
  }
  return {};
}

}  // namespace zz::s1c33
