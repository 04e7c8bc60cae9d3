// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/s1c33/core.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>

#include "c33/isa.h"

namespace zz::s1c33 {

using c33::Op;

// Interprets 16-bit instruction words one at a time and charges cycles until a limit or a stop.
// Run fetches a word and passes it to Exec, which looks it up in a pre-decoded table, works on the
// register state and moves pc. Memory traffic goes through Load and Store; when one fails, Fault
// has already settled pc and the stop or handler entry, so callers just return. Taken backward
// relative branches reach BackEdge, which records a few passes of a polling loop and lets
// ApplySkip advance registers and counters in one step. Reset must load pc before the first Run.
const char* StopReasonText(StopReason r) {
  switch (r) {
    case StopReason::kLimit: return "time limit reached";
    case StopReason::kStopRequested: return "stop requested";
    case StopReason::kHalt: return "halted (standby)";
    case StopReason::kBreak: return "brk";
    case StopReason::kUndefined: return "undefined instruction";
    case StopReason::kMisaligned: return "misaligned access";
    case StopReason::kExtOverflow: return "more than two ext in a row";
    case StopReason::kBadSlot: return "instruction not allowed in a delay slot";
    case StopReason::kBusError: return "access to an unmapped address";
  }
  return "?";
}

namespace {

// Pre-decoded form of every 16-bit word.
struct Dec {
  Op op = Op::kInvalid;
  std::uint8_t cycles = 1;
  bool delayed = false;
  bool slot_ok = false;
};

// Debug handler and its save area (the PE core's layout; not confirmed for
// this core).
constexpr std::uint32_t kDebugEntry = 0x60000;
constexpr std::uint32_t kDebugSavePc = 0x60008;
constexpr std::uint32_t kDebugSaveR0 = 0x6000C;

enum ShiftOp { kSrl, kSll, kSra, kRr, kRl };

// The narrowing cast drops the upper bits and the widening one copies bit 7 up: 0x80 becomes
// 0xFFFFFF80, 0x7F stays 0x7F.
std::uint32_t SignExtend8(std::uint32_t v) { return static_cast<std::uint32_t>(static_cast<std::int8_t>(v)); }
std::uint32_t SignExtend16(std::uint32_t v) { return static_cast<std::uint32_t>(static_cast<std::int16_t>(v)); }

const std::array<Dec, 65536>& DecodeTable() {
  // Built once on first use and kept for the life of the program, shared by all cores. It is
  // filled on the heap because 65536 entries would be a large stack object.
  static const auto table = [] {
    auto t = std::make_unique<std::array<Dec, 65536>>();
    for (std::uint32_t w = 0; w < 65536; ++w) {
      const c33::InsnDef* d = c33::Decode(static_cast<std::uint16_t>(w));
      if (d == nullptr) continue;
      (*t)[w] = {d->op, d->cycles, d->delayed, d->slot != c33::Slot::kNo};
    }
    return t;
  }();
  return *table;
}

}  // namespace

// The discarded call builds the table now, so the first executed instruction does not pay for it.
Core::Core(Bus& bus, CoreConfig config) : bus_(bus), config_(config) { DecodeTable(); }

// Clears registers, a pending ext and the loop detector, but keeps ttbr, the cycle and instruction
// counters and the back-off table. Returns false when the reset vector can't be read; pc then
// holds no usable entry point.
bool Core::Reset() {
  s_ = CoreState{};
  halted_ = false;
  ext_n_ = 0;
  in_slot_ = false;
  recording_ = false;
  loop_head_ = 0xFFFFFFFF;
  std::uint32_t v = 0;
  if (!bus_.Read32(ttbr + vec::kReset, v)) return false;
  s_.pc = v & ~1u;
  return true;
}

StopReason Core::Run(std::uint64_t cycle_limit) {
  limit_ = cycle_limit;
  // Any stop requested before this call is dropped here; only requests made while the loop runs
  // count.
  stop_ = StopReason::kLimit;
  // In standby no instruction runs: the clock jumps to the limit and the result is kHalt. The max
  // keeps the clock from going backwards when it has already passed the limit.
  if (halted_) {
    cycles_ = std::max(cycles_, limit_);
    return last_stop_ = StopReason::kHalt;
  }
  running_ = true;
  // The limit is tested between instructions, so the last one may overshoot it. A pending ext
  // lives in members and survives into the next Run.
  while (cycles_ < limit_) {
    std::uint32_t w = 0;
    // Fetches bypass Load so that they don't appear among a recording's data accesses. insn_pc_ is
    // set by hand here because Exec, which normally sets it, has not run for this address.
    if (!bus_.Read16(s_.pc, w)) {
      insn_pc_ = s_.pc;
      Fault(StopReason::kBusError, s_.pc);
      break;
    }
    if (trace_) [[unlikely]] trace_(*this, s_.pc, static_cast<std::uint16_t>(w));
    // Must come before Exec: the record holds the registers as they were before the instruction,
    // and Load and Store attach their accesses to the newest record.
    if (recording_) [[unlikely]] RecordInsn(s_.pc, static_cast<std::uint16_t>(w));
    Exec(static_cast<std::uint16_t>(w));
    ++instructions_;
    if (stop_ != StopReason::kLimit) [[unlikely]] break;
  }
  running_ = false;
  // A recording cut short by the end of the run would see the peripherals
  // change under it; start again later.
  if (recording_) AbortRecording(0);
  return last_stop_ = stop_;
}

// Settles a failed instruction either by entering a handler or by stopping the run. Bus errors,
// bad slots and brk have no vector here and stop the run in both configurations. faulted_ tells
// the callers up the chain to leave pc alone.
void Core::Fault(StopReason r, std::uint32_t addr) {
  fault_pc_ = insn_pc_;
  fault_addr_ = addr;
  // Drops a pending prefix, which would otherwise modify the first instruction run after the
  // fault.
  ext_n_ = 0;
  if (config_.faults_to_vectors) {
    std::uint32_t offset = 0;
    switch (r) {
      case StopReason::kUndefined: offset = vec::kUndefined; break;
      case StopReason::kMisaligned: offset = vec::kMisaligned; break;
      case StopReason::kExtOverflow: offset = vec::kExtOverflow; break;
      default: break;
    }
    if (offset != 0) {
      in_slot_ = false;
      Exception(offset, insn_pc_);
      faulted_ = true;
      return;
    }
  }
  // pc goes back to the failing instruction, so another Run tries the same word again.
  s_.pc = insn_pc_;
  stop_ = r;
  faulted_ = true;
}

// Pushes the return address, then PSR, the reverse of the order in which reti pops them. With sp =
// 0x1000 the address lands at 0xFFC and PSR at 0xFF8. PSR is copied before IE is cleared, so reti
// restores the old interrupt state.
void Core::Exception(std::uint32_t offset, std::uint32_t return_pc) {
  const std::uint32_t old_psr = s_.psr;
  if (!Push(return_pc) || !Push(old_psr)) return;
  s_.psr &= ~psr::kIE;
  std::uint32_t handler = 0;
  if (!Load<4>(ttbr + offset, handler)) return;
  s_.pc = handler & ~1u;
}

// N is the access size, 1, 2 or 4, so N - 1 is the alignment mask and bytes always pass. On false,
// Fault has already run and the caller must return without writing registers or moving pc.
template <int N>
bool Core::Load(std::uint32_t a, std::uint32_t& v) {
  if (a & (N - 1)) {
    Fault(StopReason::kMisaligned, a);
    return false;
  }
  const bool ok = N == 1 ? bus_.Read8(a, v) : N == 2 ? bus_.Read16(a, v) : bus_.Read32(a, v);
  if (!ok) {
    Fault(StopReason::kBusError, a);
    return false;
  }
  if (recording_) [[unlikely]] {
    trace_buf_.accesses.push_back({a, v, static_cast<std::uint8_t>(N), false});
    // Extends the range of the current instruction, so one that makes several accesses, such as
    // popn, owns them all.
    if (!trace_buf_.insns.empty()) trace_buf_.insns.back().access_end = static_cast<std::uint32_t>(trace_buf_.accesses.size());
  }
  return true;
}

// Mirrors Load. The value is not narrowed here: a byte store hands all 32 bits of the register to
// the bus and to the record.
template <int N>
bool Core::Store(std::uint32_t a, std::uint32_t v) {
  if (a & (N - 1)) {
    Fault(StopReason::kMisaligned, a);
    return false;
  }
  const bool ok = N == 1 ? bus_.Write8(a, v) : N == 2 ? bus_.Write16(a, v) : bus_.Write32(a, v);
  if (!ok) {
    Fault(StopReason::kBusError, a);
    return false;
  }
  if (recording_) [[unlikely]] {
    trace_buf_.accesses.push_back({a, v, static_cast<std::uint8_t>(N), true});
    if (!trace_buf_.insns.empty()) trace_buf_.insns.back().access_end = static_cast<std::uint32_t>(trace_buf_.accesses.size());
  }
  return true;
}

bool Core::Push(std::uint32_t v) {
  // sp moves only after the store succeeds, so a failed push leaves it unchanged.
  if (!Store<4>(s_.sp - 4, v)) return false;
  s_.sp -= 4;
  return true;
}

bool Core::Pop(std::uint32_t& v) {
  if (!Load<4>(s_.sp, v)) return false;
  s_.sp += 4;
  return true;
}

// The 64-bit sum keeps the carry in bit 32. V is set when both operands share a sign that the
// result lacks: 0x7FFFFFFF + 1 gives 0x80000000 with N = 1, V = 1, C = 0, while 0xFFFFFFFF + 1
// gives 0 with Z = 1, C = 1. PSR bits above 3 are kept.
std::uint32_t Core::Add(std::uint32_t a, std::uint32_t b, std::uint32_t carry) {
  const std::uint64_t wide = std::uint64_t{a} + b + carry;
  const auto r = static_cast<std::uint32_t>(wide);
  const std::uint32_t v = ((~(a ^ b) & (a ^ r)) >> 31) & 1;
  s_.psr = (s_.psr & ~0xFu) | (r >> 31) | (r == 0 ? psr::kZ : 0u) | (v << 2) | (static_cast<std::uint32_t>(wide >> 32) << 3);
  return r;
}

// C means borrow: 3 - 5 gives 0xFFFFFFFE with N = 1, C = 1, V = 0. The unsigned branches and sbc
// depend on this sense.
std::uint32_t Core::Sub(std::uint32_t a, std::uint32_t b, std::uint32_t borrow) {
  const std::uint32_t r = a - b - borrow;
  // Compared in 64 bits because b + borrow can wrap: with b = 0xFFFFFFFF and borrow = 1 a 32-bit
  // sum would be 0 and the borrow would be lost.
  const std::uint32_t c = std::uint64_t{a} < std::uint64_t{b} + borrow ? 1u : 0u;
  const std::uint32_t v = (((a ^ b) & (a ^ r)) >> 31) & 1;
  s_.psr = (s_.psr & ~0xFu) | (r >> 31) | (r == 0 ? psr::kZ : 0u) | (v << 2) | (c << 3);
  return r;
}

// Shifts and rotates set N and Z only; V and C keep their values (stated
// for sra, taken for the others the same way, as no source says otherwise).
void Core::Shift(std::uint32_t& rd, int op, int n) {
  // n must stay below 32, since a C++ shift by the full width is undefined.
  std::uint32_t v = rd;
  switch (op) {
    case kSrl: v >>= n; break;
    case kSll: v <<= n; break;
    // The signed cast makes the shift copy the sign bit: 0x80000000 by 4 gives 0xF8000000.
    case kSra: v = static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> n); break;
    case kRr: v = std::rotr(v, n); break;
    default: v = std::rotl(v, n); break;
  }
  rd = v;
  SetNZ(v);  // V and C unchanged
}

// mac %rs: while r(s) != 0, add the signed product of the halfwords at
// r(s+1) and r(s+2) to AHR:ALR, step both pointers by 2 and count r(s) down;
// MO records a signed 64-bit overflow. The register window and the overflow
// rule are not confirmed for this core. The count and pointers live in
// registers, so a long mac is cut at the cycle limit and resumed by
// re-executing the same word.
void Core::Mac(int rs) {
  std::uint32_t& count = s_.r[rs];
  // Register numbers wrap, so with rs = 15 the pointers are r0 and r1. All three are references,
  // so progress is visible in the registers after each product.
  std::uint32_t& p1 = s_.r[(rs + 1) & 15];
  std::uint32_t& p2 = s_.r[(rs + 2) & 15];
  while (count != 0) {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    // Both loads come before any update, so a fault leaves the count and pointers at the failing
    // pair.
    if (!Load<2>(p1, a) || !Load<2>(p2, b)) return;
    const std::int64_t prod = std::int64_t{static_cast<std::int16_t>(a)} * static_cast<std::int16_t>(b);
    const auto acc = static_cast<std::int64_t>(std::uint64_t{s_.ahr} << 32 | s_.alr);
    std::int64_t sum = 0;
    // On overflow the sum wraps modulo 2^64 and is still stored. MO is sticky: this loop sets it
    // but does not clear it.
    if (__builtin_add_overflow(acc, prod, &sum)) s_.psr |= psr::kMO;
    s_.ahr = static_cast<std::uint32_t>(static_cast<std::uint64_t>(sum) >> 32);
    s_.alr = static_cast<std::uint32_t>(sum);
    p1 += 2;
    p2 += 2;
    --count;
    cycles_ += 2;
    // A finished mac must not be repeated, hence the test for remaining work.
    if (count != 0 && cycles_ >= limit_) {
      // Cancels the pc += 2 at the end of Exec, leaving pc on this mac.
      s_.pc -= 2;  // resume this mac on the next run
      return;
    }
  }
}

void Core::Branch(std::uint16_t w, bool delayed, bool taken, int n) {
  // The displacement counts from the branch itself, not from the following instruction. Exec has
  // already zeroed ext_n_, so the prefix count comes in as n, while the ext_ values are still
  // intact.
  const std::uint32_t at = s_.pc;
  const std::uint32_t target = at + c33::ExtBranch(w & 0xFFu, n, ext_[0], ext_[1]);
  if (delayed) {
    DelayedJump(taken, target);
  } else if (taken) {
    s_.pc = target;
    cycles_ += 1;
    // Flags can't change in a one-instruction loop, so a taken conditional branch to itself also
    // stays taken. During a recording the jump goes on to BackEdge instead, which ends or extends
    // the recording.
    if (target == at && !recording_) {
      // "jp ." waits for nothing: let the time pass.
      cycles_ = std::max(cycles_, limit_);
      return;
    }
  } else {
    s_.pc = at + 2;
  }
  // Runs after pc has been set, so the state that BackEdge saves is the one at the loop head. A
  // fault in the slot means the branch was never completed, so it doesn't count as a pass.
  if (taken && target <= at && !faulted_) BackEdge(target);
}

// The branch has done its own work; run the slot, then go to the target.
void Core::DelayedJump(bool taken, std::uint32_t target) {
  const std::uint32_t slot = s_.pc + 2;
  ext_n_ = 0;
  std::uint32_t w = 0;
  // Faults from here on are reported at the slot address, not at the branch. Any push or pop by
  // the branch has already happened and is not undone.
  insn_pc_ = slot;
  if (!bus_.Read16(slot, w)) {
    Fault(StopReason::kBusError, slot);
    return;
  }
  // The slot is checked before it runs, so a forbidden instruction has no effect at all.
  const Dec& d = DecodeTable()[w];
  if (d.op == Op::kInvalid) {
    Fault(StopReason::kUndefined);
    return;
  }
  if (!d.slot_ok) {
    Fault(StopReason::kBadSlot);
    return;
  }
  if (trace_) trace_(*this, slot, static_cast<std::uint16_t>(w));
  if (recording_) RecordInsn(slot, static_cast<std::uint16_t>(w));
  s_.pc = slot;
  in_slot_ = true;
  Exec(static_cast<std::uint16_t>(w));
  in_slot_ = false;
  // Counts the slot only; the branch itself is counted by Run after Exec returns.
  ++instructions_;
  if (faulted_) return;
  // The slot runs whether or not the branch is taken. This overrides the pc left by the slot's own
  // Exec: for a branch at 0x100 that is not taken, the slot is 0x102 and execution goes on at
  // 0x104.
  s_.pc = taken ? target : slot + 2;
}

// Executes one word at pc. Cases that break get pc += 2 at the end; cases that return have set pc
// themselves or have faulted.
void Core::Exec(std::uint16_t w) {
  const Dec& d = DecodeTable()[w];
  cycles_ += d.cycles;
  insn_pc_ = s_.pc;
  if (!in_slot_) faulted_ = false;
  const int lo = w & 15;
  const int hi = (w >> 4) & 15;
  // rd is a live reference while rs is a copy, so writes through rd don't change rs even when both
  // name the same register.
  std::uint32_t& rd = s_.r[lo];
  const std::uint32_t rs = s_.r[hi];
  const int n = ext_n_;
  const std::uint32_t e1 = ext_[0];
  const std::uint32_t e2 = ext_[1];
  const std::uint32_t next = s_.pc + 2;
  const std::uint32_t f6 = (w >> 4) & 0x3Fu;
  // n has already been read, so a prefix affects exactly the next instruction, even one that
  // ignores it. Only ext itself keeps the count, to build up a pair.
  if (d.op != Op::kExt) ext_n_ = 0;
  std::uint32_t v = 0;
  const std::uint32_t N = s_.psr & psr::kN;
  const bool Z = s_.psr & psr::kZ;
  const bool V = s_.psr & psr::kV;
  const bool C = s_.psr & psr::kC;
  // Signed "less than" after a compare. For 3 - 5, N = 1 and V = 0; for 0x80000000 - 1, N = 0 and
  // V = 1; both count as less.
  const bool NV = (N != 0) != V;

  switch (d.op) {
    case Op::kInvalid:
      Fault(StopReason::kUndefined);
      return;
    case Op::kExt:
      if (n == 2) {
        Fault(StopReason::kExtOverflow);
        return;
      }
      // Prefixes are kept in order of arrival, 13 bits each: the first in ext_[0], the second in
      // ext_[1].
      ext_[n] = w & 0x1FFFu;
      ext_n_ = n + 1;
      break;

    // ---- class 0
    case Op::kNop:
      break;
    case Op::kSlp:
    case Op::kHalt:
      // pc still moves past this instruction, so after Wake the next Run continues behind it.
      halted_ = true;
      stop_ = StopReason::kHalt;
      break;
    case Op::kPushn:
      // Going down to r0 puts r0 at the lowest address, where popn starts. If an access fails
      // midway in either instruction, the registers already moved and the new sp stay as they are.
      for (int r = lo; r >= 0; --r) {
        if (!Push(s_.r[r])) return;
      }
      cycles_ += static_cast<std::uint64_t>(lo) + 1;
      break;
    case Op::kPopn:
      for (int r = 0; r <= lo; ++r) {
        if (!Pop(v)) return;
        s_.r[r] = v;
      }
      cycles_ += static_cast<std::uint64_t>(lo) + 1;
      break;
    case Op::kBrk:
      if (config_.brk_stops) {
        Fault(StopReason::kBreak);
        return;
      }
      // Saves the return address and r0 in the fixed debug area, without using the stack. retd
      // reads both back, and changes registers only after both loads succeed.
      if (!Store<4>(kDebugSavePc, next) || !Store<4>(kDebugSaveR0, s_.r[0])) return;
      s_.pc = kDebugEntry;
      return;
    case Op::kRetd: {
      std::uint32_t r0 = 0;
      if (!Load<4>(kDebugSaveR0, r0) || !Load<4>(kDebugSavePc, v)) return;
      s_.r[0] = r0;
      s_.pc = v & ~1u;
      return;
    }
    case Op::kInt:
      // The two low bits choose the vector: int 2 reads the handler at 0x30 + 8 = 0x38 from ttbr.
      Exception(vec::kInt0 + 4 * (w & 3u), next);
      return;
    case Op::kReti: {
      std::uint32_t p = 0;
      if (!Pop(p) || !Pop(v)) return;
      // The mask drops bits that PSR does not keep, such as bit 5, whatever the stack held.
      s_.psr = p & psr::kMask;
      s_.pc = v & ~1u;
      return;
    }
    case Op::kCallR: {
      // Taken before the slot runs, so a slot that changes this register does not move the target.
      const std::uint32_t target = rd & ~1u;
      // A delayed call returns behind its slot: for a call at 0x100 the slot is 0x102 and the
      // pushed address 0x104. The push comes first, so the slot already sees the lowered sp.
      if (!Push(d.delayed ? next + 2 : next)) return;
      if (d.delayed) DelayedJump(true, target);
      else s_.pc = target;
      return;
    }
    case Op::kRet:
      // The pop comes before the slot, so a delayed return's slot runs with sp already raised.
      if (!Pop(v)) return;
      if (d.delayed) DelayedJump(true, v & ~1u);
      else s_.pc = v & ~1u;
      return;
    case Op::kJpR:
      if (d.delayed) DelayedJump(true, rd & ~1u);
      else s_.pc = rd & ~1u;
      return;
    case Op::kJrgt: Branch(w, d.delayed, !Z && !NV, n); return;
    case Op::kJrge: Branch(w, d.delayed, !NV, n); return;
    case Op::kJrlt: Branch(w, d.delayed, NV, n); return;
    case Op::kJrle: Branch(w, d.delayed, Z || NV, n); return;
    // The unsigned conditions read C as the borrow left by Sub, so C = 1 means the first operand
    // was smaller.
    case Op::kJrugt: Branch(w, d.delayed, !Z && !C, n); return;
    case Op::kJruge: Branch(w, d.delayed, !C, n); return;
    case Op::kJrult: Branch(w, d.delayed, C, n); return;
    case Op::kJrule: Branch(w, d.delayed, Z || C, n); return;
    case Op::kJreq: Branch(w, d.delayed, Z, n); return;
    case Op::kJrne: Branch(w, d.delayed, !Z, n); return;
    case Op::kJp: Branch(w, d.delayed, true, n); return;
    case Op::kCall: {
      const std::uint32_t target = s_.pc + c33::ExtBranch(w & 0xFFu, n, e1, e2);
      if (!Push(d.delayed ? next + 2 : next)) return;
      if (d.delayed) DelayedJump(true, target);
      else s_.pc = target;
      return;
    }

    // ---- class 1: register indirect (ext adds a displacement)
    case Op::kLdbM:
      if (!Load<1>(rs + c33::ExtImm13(n, e1, e2), v)) return;
      rd = SignExtend8(v);
      break;
    case Op::kLdubM:
      if (!Load<1>(rs + c33::ExtImm13(n, e1, e2), v)) return;
      // The unsigned loads store v as it comes, so they depend on the bus returning bytes and
      // halfwords zero-extended.
      rd = v;
      break;
    case Op::kLdhM:
      if (!Load<2>(rs + c33::ExtImm13(n, e1, e2), v)) return;
      rd = SignExtend16(v);
      break;
    case Op::kLduhM:
      if (!Load<2>(rs + c33::ExtImm13(n, e1, e2), v)) return;
      rd = v;
      break;
    case Op::kLdwM:
      if (!Load<4>(rs + c33::ExtImm13(n, e1, e2), v)) return;
      rd = v;
      break;
    case Op::kLdbMI:
      if (!Load<1>(rs, v)) return;
      // The pointer is stepped before rd is written, so when both are the same register the loaded
      // value wins. The step comes after the load, so a fault leaves the pointer alone.
      s_.r[hi] = rs + 1;
      rd = SignExtend8(v);
      break;
    case Op::kLdubMI:
      if (!Load<1>(rs, v)) return;
      s_.r[hi] = rs + 1;
      rd = v;
      break;
    case Op::kLdhMI:
      if (!Load<2>(rs, v)) return;
      s_.r[hi] = rs + 2;
      rd = SignExtend16(v);
      break;
    case Op::kLduhMI:
      if (!Load<2>(rs, v)) return;
      s_.r[hi] = rs + 2;
      rd = v;
      break;
    case Op::kLdwMI:
      if (!Load<4>(rs, v)) return;
      s_.r[hi] = rs + 4;
      rd = v;
      break;
    case Op::kStbM:
      if (!Store<1>(rs + c33::ExtImm13(n, e1, e2), rd)) return;
      break;
    case Op::kSthM:
      if (!Store<2>(rs + c33::ExtImm13(n, e1, e2), rd)) return;
      break;
    case Op::kStwM:
      if (!Store<4>(rs + c33::ExtImm13(n, e1, e2), rd)) return;
      break;
    case Op::kStbMI:
      // The store uses the register before the step, so with rd and rs the same the old address is
      // what gets written.
      if (!Store<1>(rs, rd)) return;
      s_.r[hi] = rs + 1;
      break;
    case Op::kSthMI:
      if (!Store<2>(rs, rd)) return;
      s_.r[hi] = rs + 2;
      break;
    case Op::kStwMI:
      if (!Store<4>(rs, rd)) return;
      s_.r[hi] = rs + 4;
      break;

    // ---- class 1: register ALU (with ext: rd = rs op imm)
    case Op::kAddRR:
      rd = n ? Add(rs, c33::ExtImm13(n, e1, e2), 0) : Add(rd, rs, 0);
      break;
    case Op::kSubRR:
      rd = n ? Sub(rs, c33::ExtImm13(n, e1, e2), 0) : Sub(rd, rs, 0);
      break;
    case Op::kCmpRR:
      // The difference is discarded; only the flags matter.
      if (n) Sub(rs, c33::ExtImm13(n, e1, e2), 0);
      else Sub(rd, rs, 0);
      break;
    case Op::kAndRR:
      // Logic sets N and Z, clears V and leaves C, so a carry survives logic operations between
      // add and adc.
      Logic(rd, n ? rs & c33::ExtImm13(n, e1, e2) : rd & rs);
      break;
    case Op::kOrRR:
      Logic(rd, n ? rs | c33::ExtImm13(n, e1, e2) : rd | rs);
      break;
    case Op::kXorRR:
      Logic(rd, n ? rs ^ c33::ExtImm13(n, e1, e2) : rd ^ rs);
      break;
    case Op::kNotRR:
      Logic(rd, ~rs);
      break;
    case Op::kLdwRR:
      rd = rs;
      break;

    // ---- class 2: %sp relative
    case Op::kLdbSp:
      if (!Load<1>(s_.sp + c33::ExtSp(f6, n, e1, e2, 1), v)) return;
      rd = SignExtend8(v);
      break;
    case Op::kLdubSp:
      if (!Load<1>(s_.sp + c33::ExtSp(f6, n, e1, e2, 1), v)) return;
      rd = v;
      break;
    case Op::kLdhSp:
      if (!Load<2>(s_.sp + c33::ExtSp(f6, n, e1, e2, 2), v)) return;
      rd = SignExtend16(v);
      break;
    case Op::kLduhSp:
      if (!Load<2>(s_.sp + c33::ExtSp(f6, n, e1, e2, 2), v)) return;
      rd = v;
      break;
    case Op::kLdwSp:
      if (!Load<4>(s_.sp + c33::ExtSp(f6, n, e1, e2, 4), v)) return;
      rd = v;
      break;
    case Op::kStbSp:
      if (!Store<1>(s_.sp + c33::ExtSp(f6, n, e1, e2, 1), rd)) return;
      break;
    case Op::kSthSp:
      if (!Store<2>(s_.sp + c33::ExtSp(f6, n, e1, e2, 2), rd)) return;
      break;
    case Op::kStwSp:
      if (!Store<4>(s_.sp + c33::ExtSp(f6, n, e1, e2, 4), rd)) return;
      break;

    // ---- class 3: immediate ALU
    case Op::kAddI: rd = Add(rd, c33::ExtImm6(f6, n, e1, e2), 0); break;
    case Op::kSubI: rd = Sub(rd, c33::ExtImm6(f6, n, e1, e2), 0); break;
    case Op::kCmpI: Sub(rd, c33::ExtSign6(f6, n, e1, e2), 0); break;
    // A data transfer: no flags, as every other transfer of the manuals
    // (this form's own page was not seen; one compiler port assumes
    // otherwise, but only conservatively).
    case Op::kLdwI: rd = c33::ExtSign6(f6, n, e1, e2); break;
    case Op::kAndI: Logic(rd, rd & c33::ExtSign6(f6, n, e1, e2)); break;
    case Op::kOrI: Logic(rd, rd | c33::ExtSign6(f6, n, e1, e2)); break;
    case Op::kXorI: Logic(rd, rd ^ c33::ExtSign6(f6, n, e1, e2)); break;
    case Op::kNotI: Logic(rd, ~c33::ExtSign6(f6, n, e1, e2)); break;

    // ---- class 4
    case Op::kAddSp: s_.sp += (w & 0x3FFu) * 4; break;
    case Op::kSubSp: s_.sp -= (w & 0x3FFu) * 4; break;
    case Op::kSrlI: Shift(rd, kSrl, c33::ShiftAmount(static_cast<std::uint32_t>(hi))); break;
    case Op::kSllI: Shift(rd, kSll, c33::ShiftAmount(static_cast<std::uint32_t>(hi))); break;
    case Op::kSraI: Shift(rd, kSra, c33::ShiftAmount(static_cast<std::uint32_t>(hi))); break;
    // Same operation as sll, since a left shift is identical for signed and unsigned values.
    case Op::kSlaI: Shift(rd, kSll, c33::ShiftAmount(static_cast<std::uint32_t>(hi))); break;
    case Op::kRrI: Shift(rd, kRr, c33::ShiftAmount(static_cast<std::uint32_t>(hi))); break;
    case Op::kRlI: Shift(rd, kRl, c33::ShiftAmount(static_cast<std::uint32_t>(hi))); break;
    // Only the low four bits of the register are used, so it goes through the same ShiftAmount
    // coding as the immediate forms.
    case Op::kSrlR: Shift(rd, kSrl, c33::ShiftAmount(rs & 15)); break;
    case Op::kSllR: Shift(rd, kSll, c33::ShiftAmount(rs & 15)); break;
    case Op::kSraR: Shift(rd, kSra, c33::ShiftAmount(rs & 15)); break;
    case Op::kSlaR: Shift(rd, kSll, c33::ShiftAmount(rs & 15)); break;
    case Op::kRrR: Shift(rd, kRr, c33::ShiftAmount(rs & 15)); break;
    case Op::kRlR: Shift(rd, kRl, c33::ShiftAmount(rs & 15)); break;
    case Op::kScan0:
    case Op::kScan1: {
      // Counts the bits from bit 31 down to the first 0 (scan0) or 1
      // (scan1) within the top byte: rd = 0..7 and C = 0 when found, rd = 8
      // and C = 1 when not. Z = (rd == 0), N and V cleared. The not-found
      // value and the Z rule are not confirmed for this core.
      const std::uint32_t want = d.op == Op::kScan1 ? 1u : 0u;
      // For scan1 with rs = 0x10000000, bits 31 to 29 are 0 and bit 28 is 1, so the count is 3 and
      // both Z and C are 0.
      std::uint32_t count = 0;
      while (count < 8 && ((rs >> (31 - count)) & 1u) != want) ++count;
      rd = count;
      s_.psr = (s_.psr & ~0xFu) | (count == 0 ? psr::kZ : 0u) | (count == 8 ? psr::kC : 0u);
      break;
    }
    // Byte reversal, as the related core's decoder and the verified encoding
    // have it; one description calls it a halfword swap.
    case Op::kSwap:
      rd = __builtin_bswap32(rs);
      break;
    case Op::kMirror:  // whole-word bit reversal (per-byte reversal not ruled out)
      v = rs;
      // Swaps halfwords, then bytes, nibbles, bit pairs and single bits. 0x00000001 goes through
      // 0x00010000, 0x01000000, 0x10000000 and 0x40000000 to 0x80000000.
      v = (v >> 16) | (v << 16);
      v = ((v & 0xFF00FF00u) >> 8) | ((v & 0x00FF00FFu) << 8);
      v = ((v & 0xF0F0F0F0u) >> 4) | ((v & 0x0F0F0F0Fu) << 4);
      v = ((v & 0xCCCCCCCCu) >> 2) | ((v & 0x33333333u) << 2);
      v = ((v & 0xAAAAAAAAu) >> 1) | ((v & 0x55555555u) << 1);
      rd = v;
      break;

    // Step division. Only the end result is documented for this core (ALR =
    // quotient truncated toward zero, AHR = remainder with the dividend's
    // sign); the steps here are a restoring division on magnitudes that meets
    // it and keeps its state where the vendor's routine expects it: div0s
    // puts the dividend sign in DS and the divisor sign in N, div1 reads N
    // (so a loop counter's sub must be undone by restoring PSR, as that
    // routine does), div2s fixes the remainder's sign and div3s the
    // quotient's.
    case Op::kDiv0s:
      // Must read the sign of ALR before the next line replaces it with its magnitude. A dividend
      // of 0x80000000 negates to itself, which is right when read as unsigned 2^31.
      s_.psr = (s_.psr & ~(psr::kDS | psr::kN)) | ((s_.alr >> 31) ? psr::kDS : 0u) | (rs >> 31);
      if (s_.alr >> 31) s_.alr = 0u - s_.alr;
      s_.ahr = 0;
      break;
    case Op::kDiv0u:
      s_.psr &= ~(psr::kDS | psr::kN);
      s_.ahr = 0;
      break;
    // Produces one quotient bit, so a full division needs 32 of these. Dividend bits leave ALR at
    // the top while quotient bits enter at the bottom: 7 / 2 ends with ALR = 3 and AHR = 1. A zero
    // divisor does not trap; 32 steps after div0u give ALR = 0xFFFFFFFF and AHR = the dividend.
    case Op::kDiv1: {
      const std::uint32_t divisor = (s_.psr & psr::kN) ? 0u - rs : rs;
      // Doubling a remainder with bit 31 set needs 33 bits, hence the 64-bit type.
      std::uint64_t rem = std::uint64_t{s_.ahr} << 1 | (s_.alr >> 31);
      s_.alr <<= 1;
      if (rem >= divisor) {
        rem -= divisor;
        s_.alr |= 1;
      }
      s_.ahr = static_cast<std::uint32_t>(rem);
      break;
    }
    case Op::kDiv2s:
      if (s_.psr & psr::kDS) s_.ahr = 0u - s_.ahr;
      break;
    case Op::kDiv3s:
      // The quotient is negative when the signs differ: for -7 / 2 DS is 1 and N is 0, so 3
      // becomes -3, while div2s has turned the remainder 1 into -1.
      if (((s_.psr & psr::kDS) != 0) != ((s_.psr & psr::kN) != 0)) s_.alr = 0u - s_.alr;
      break;

    // ---- class 5
    case Op::kLdwSR:
      switch (lo) {
        case 0: s_.psr = rs & psr::kMask; break;
        case 1: s_.sp = rs; break;
        case 2: s_.alr = rs; break;
        default: s_.ahr = rs; break;
      }
      break;
    case Op::kLdwRS: {
      const std::uint32_t sr[4] = {s_.psr, s_.sp, s_.alr, s_.ahr};
      rd = sr[hi & 3];
      break;
    }
    case Op::kLdbRR: rd = SignExtend8(rs); break;
    case Op::kLdubRR: rd = rs & 0xFFu; break;
    case Op::kLdhRR: rd = SignExtend16(rs); break;
    case Op::kLduhRR: rd = rs & 0xFFFFu; break;
    // 16-bit products write ALR only; whether AHR changes too is not
    // confirmed for this core.
    case Op::kMltH:
      s_.alr = static_cast<std::uint32_t>(std::int32_t{static_cast<std::int16_t>(rd)} * static_cast<std::int16_t>(rs));
      break;
    case Op::kMltuH:
      // Kept unsigned because 0xFFFF * 0xFFFF = 0xFFFE0001 does not fit a signed 32-bit integer.
      s_.alr = (rd & 0xFFFFu) * (rs & 0xFFFFu);
      break;
    case Op::kMltW: {
      const auto p = static_cast<std::uint64_t>(std::int64_t{static_cast<std::int32_t>(rd)} * static_cast<std::int32_t>(rs));
      s_.alr = static_cast<std::uint32_t>(p);
      s_.ahr = static_cast<std::uint32_t>(p >> 32);
      break;
    }
    case Op::kMltuW: {
      const std::uint64_t p = std::uint64_t{rd} * rs;
      s_.alr = static_cast<std::uint32_t>(p);
      s_.ahr = static_cast<std::uint32_t>(p >> 32);
      break;
    }
    case Op::kMac:
      Mac(hi);
      // On a fault pc has already been settled, and adding 2 would move it off that address.
      if (faulted_) return;
      break;
    case Op::kBtst:
      if (!Load<1>(rs + c33::ExtImm13(n, e1, e2), v)) return;
      // Z is the inverse of the tested bit; the other flags keep their values.
      s_.psr = (s_.psr & ~psr::kZ) | (((v >> (w & 7u)) & 1u) ? 0u : psr::kZ);
      break;
    case Op::kBclr:
    case Op::kBset:
    case Op::kBnot: {
      const std::uint32_t a = rs + c33::ExtImm13(n, e1, e2);
      // A read followed by a write of the whole byte, both visible to the bus. Flags are not
      // touched.
      if (!Load<1>(a, v)) return;
      const std::uint32_t bit = 1u << (w & 7u);
      v = d.op == Op::kBclr ? v & ~bit : d.op == Op::kBset ? v | bit : v ^ bit;
      if (!Store<1>(a, v)) return;
      break;
    }
    // Takes C from the previous operation, which chains 32-bit steps into wider sums; sbc uses it
    // as the borrow.
    case Op::kAdc: rd = Add(rd, rs, C ? 1 : 0); break;
    case Op::kSbc: rd = Sub(rd, rs, C ? 1 : 0); break;
    case Op::kCount:
      break;
  }
  s_.pc += 2;
}

// ---------------------------------------------------------------- loop skip

void Core::RecordInsn(std::uint32_t pc, std::uint16_t w) {
  if (trace_buf_.insns.size() >= LoopTrace::kMaxInsns) {
    // After a complete iteration the loop has most likely just ended; a
    // body too long to record is not worth trying again soon.
    AbortRecording(trace_buf_.heads.size() > 1 ? 0 : 256);
    return;
  }
  LoopTrace::Insn in;
  in.pc = pc;
  in.word = w;
  in.pre = s_;
  // Starts as an empty range at the end of the access list; Load and Store move access_end
  // forward.
  in.access_begin = in.access_end = static_cast<std::uint32_t>(trace_buf_.accesses.size());
  trace_buf_.insns.push_back(in);
}

// Zero means the loop was not at fault and may be recorded again at once. Otherwise its head must
// be seen that many more times first.
void Core::AbortRecording(std::uint32_t backoff) {
  recording_ = false;
  if (backoff == 0) return;
  // Heads share 64 slots, so 0x100 and 0x180 both map to slot 0. A newcomer simply takes the slot
  // over, which loses only the other loop's waiting time.
  Backoff& b = backoff_[(rec_head_ >> 1) % kBackoffSlots];
  if (b.head != rec_head_) b = {rec_head_, 0, 64};
  b.wait = backoff;
}

// Called with pc at the loop head. The first arrival at a head only notes it, and a second in a
// row may start a recording. Each later one closes an iteration, until enough are held for
// ApplySkip.
void Core::BackEdge(std::uint32_t target) {
  const std::uint8_t io = bus_.IoFlags();
  // Cleared on each back edge, so the flags describe only the pass that has just ended.
  bus_.ClearIoFlags();
  if (recording_) {
    if (target != rec_head_) {
      // The loop ended (or an inner loop ran): nothing wrong with it.
      AbortRecording(0);
      // Handles the new target as an ordinary back edge. It goes one level deep at most, since
      // recording_ is now false.
      BackEdge(target);
      return;
    }
    if ((io & (Bus::kImpure | Bus::kUnmapped)) != 0) {
      AbortRecording(64);
      return;
    }
    trace_buf_.heads.push_back({s_, cycles_, instructions_ + 1});
    trace_buf_.iter_begin.push_back(trace_buf_.insns.size());
    // One more head than iterations, because each iteration lies between two snapshots.
    if (trace_buf_.heads.size() == LoopTrace::kIterations + 1) {
      recording_ = false;
      ApplySkip();
    }
    return;
  }
  if (target != loop_head_) {
    loop_head_ = target;
    return;
  }
  // Loops whose last pass raised no kPureRead flag, or touched something impure or unmapped,
  // simply run normally.
  if (!config_.loop_skip || (io & Bus::kPureRead) == 0 || (io & (Bus::kImpure | Bus::kUnmapped)) != 0) return;
  Backoff& b = backoff_[(target >> 1) % kBackoffSlots];
  if (b.head == target && b.wait > 0) {
    --b.wait;
    return;
  }
  trace_buf_.Clear();
  // The branch that got here is still being counted: the head's instruction
  // count includes it.
  trace_buf_.heads.push_back({s_, cycles_, instructions_ + 1});
  trace_buf_.iter_begin.push_back(0);
  recording_ = true;
  rec_head_ = target;
}

void Core::ApplySkip() {
  ++skip_stats_.attempts;
  // The cycles left in this Run bound the skip; zero when the clock has already passed the limit,
  // because the subtraction would wrap.
  const std::uint64_t budget = limit_ > cycles_ ? limit_ - cycles_ : 0;
  const SkipPlan p = PlanSkip(trace_buf_, budget);
  Backoff& b = backoff_[(rec_head_ >> 1) % kBackoffSlots];
  if (!p.eligible) {
    if (b.head != rec_head_) b = {rec_head_, 0, 64};
    // Each further failure doubles the wait: 64, 128, 256 back edges and so on up to 65536, so a
    // hopeless loop costs little analysis.
    b.wait = b.next;
    b.next = std::min<std::uint32_t>(b.next * 2, 1u << 16);
    return;
  }
  // An eligible loop starts afresh with no wait, even when the budget leaves no whole unit to
  // skip.
  b = {rec_head_, 0, 64};
  if (p.units == 0) return;
  const auto k = static_cast<std::uint32_t>(p.units);  // deltas wrap modulo 2^32
  // Wrapping arithmetic handles falling registers too: a delta of 0xFFFFFFFF (-1) times 5 gives
  // 0xFFFFFFFB (-5). pc and PSR are left as they are at the loop head.
  for (int i = 0; i < 16; ++i) s_.r[i] += p.delta_r[i] * k;
  s_.sp += p.delta_sp * k;
  s_.alr += p.delta_alr * k;
  s_.ahr += p.delta_ahr * k;
  // Uses the full 64-bit unit count, not the truncated k, because these counters do not wrap at 32
  // bits.
  cycles_ += p.units * p.unit_cycles;
  instructions_ += p.units * p.unit_instructions;
  ++skip_stats_.skips;
  skip_stats_.instructions += p.units * p.unit_instructions;
  skip_stats_.cycles += p.units * p.unit_cycles;
}

}  // namespace zz::s1c33
