// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/m68k/loop_skip.h"

#include <algorithm>

#include "sim/linear_steps.h"

namespace zz::sim {
namespace {

constexpr std::int64_t k2p31 = std::int64_t{1} << 31;
constexpr std::int64_t k2p32 = std::int64_t{1} << 32;
constexpr int kA7 = 15;

std::uint16_t Bit(int reg) { return static_cast<std::uint16_t>(1u << reg); }

// What one instruction does to the registers and the condition codes.
struct Insn {
  std::uint16_t reads = 0;   // registers read (as data or for an address)
  std::uint16_t writes = 0;  // registers written
  bool sets_cc = false;      // N, Z, V and C all set from the operands
  int cond = -1;             // condition read (-1: none)
  int counter = -1;          // addq/subq.l #k,Dn: the register
  std::int32_t step = 0;     // and its step
};

// Decodes the known instructions of one block; anything else fails it.
class Decoder {
 public:
  Decoder(const std::uint8_t* code, std::uint32_t size) : p_(code), n_(size) {}
  bool Done() const { return pos_ == n_; }

  bool Next(Insn& in) {
    in = Insn{};
    std::uint16_t w = 0;
    if (!Word(w)) return false;
    const int mode = (w >> 3) & 7;
    const int reg = w & 7;
    const int hreg = (w >> 9) & 7;
    switch (w >> 12) {
      case 0x0: return Immediate(w, mode, reg, in);
      case 0x1: return Move(1, w, in);
      case 0x2: return Move(4, w, in);
      case 0x3: return Move(2, w, in);
      case 0x4: return Misc(w, mode, reg, in);
      case 0x5: return QuickOrCondition(w, mode, reg, in);
      case 0x6: {
        const int cond = (w >> 8) & 15;
        const int d8 = w & 0xFF;
        if (cond == 1) in.reads = in.writes = Bit(kA7);  // bsr
        if (cond >= 2) in.cond = cond;
        return d8 == 0 ? Skip(2) : d8 == 0xFF ? Skip(4) : true;
      }
      case 0x7:
        if ((w & 0x100) != 0) return false;
        in.writes = Bit(hreg);
        in.sets_cc = true;
        return true;
      case 0x8:
      case 0xC:
        return Logic(w, mode, reg, hreg, in);
      case 0x9:
      case 0xD:
        return Arithmetic(w, mode, reg, hreg, in);
      case 0xB:
        return CompareOrEor(w, mode, reg, hreg, in);
      case 0xE:
        return Shift(w, mode, reg, in);
      default:
        return false;
    }
  }

 private:
  bool Word(std::uint16_t& w) {
    if (pos_ + 2 > n_) return false;
    w = static_cast<std::uint16_t>(p_[pos_] << 8 | p_[pos_ + 1]);
    pos_ += 2;
    return true;
  }
  bool Skip(std::uint32_t bytes) {
    if (pos_ + bytes > n_) return false;
    pos_ += bytes;
    return true;
  }

  // An indexed address (brief or full extension word) on `base` (-1: the PC).
  bool Index(int base, std::uint16_t& reads) {
    std::uint16_t x = 0;
    if (!Word(x)) return false;
    const int index = (x >> 12) & 15;
    if ((x & 0x100) == 0) {
      if (base >= 0) reads |= Bit(base);
      reads |= Bit(index);
      return true;
    }
    const bool base_off = (x & 0x80) != 0;
    const bool index_off = (x & 0x40) != 0;
    const int bd = (x >> 4) & 3;
    const int iis = x & 7;
    if (bd == 0 || (index_off && iis > 3) || iis == 4) return false;
    if (base >= 0 && !base_off) reads |= Bit(base);
    if (!index_off) reads |= Bit(index);
    if (!Skip(bd == 2 ? 2 : bd == 3 ? 4 : 0)) return false;
    return Skip((iis & 3) == 2 ? 2 : (iis & 3) == 3 && iis != 0 ? 4 : 0);
  }

  // An operand of `size` bytes read (`read`) and/or written (`write`).
  bool Operand(int mode, int reg, int size, bool read, bool write, Insn& in) {
    switch (mode) {
      case 0:
      case 1: {
        const int r = mode * 8 + reg;
        // A byte or word written into a data register keeps the rest of it.
        if (read || (write && mode == 0 && size < 4)) in.reads |= Bit(r);
        if (write) in.writes |= Bit(r);
        return true;
      }
      case 2: in.reads |= Bit(8 + reg); return true;
      case 3:
      case 4:
        in.reads |= Bit(8 + reg);
        in.writes |= Bit(8 + reg);
        return true;
      case 5: in.reads |= Bit(8 + reg); return Skip(2);
      case 6: return Index(8 + reg, in.reads);
      default:
        switch (reg) {
          case 0:
          case 2: return Skip(2);
          case 1: return Skip(4);
          case 3: return Index(-1, in.reads);
          case 4: return !write && Skip(size == 4 ? 4 : 2);
          default: return false;
        }
    }
  }

  // ori, andi, subi, addi, eori, cmpi.
  bool Immediate(std::uint16_t w, int mode, int reg, Insn& in) {
    const int op = (w >> 9) & 7;
    const int size_code = (w >> 6) & 3;
    if ((w & 0x100) != 0 || op == 4 || op == 7 || size_code == 3 || (mode == 7 && reg == 4)) return false;
    const int size = 1 << size_code;
    if (!Skip(size == 4 ? 4 : 2)) return false;
    in.sets_cc = true;
    return Operand(mode, reg, size, true, op != 6, in);
  }

  bool Move(int size, std::uint16_t w, Insn& in) {
    const int dst_mode = (w >> 6) & 7;
    const int dst_reg = (w >> 9) & 7;
    if (!Operand((w >> 3) & 7, w & 7, size, true, false, in)) return false;
    if (dst_mode == 1) {  // movea
      in.writes |= Bit(8 + dst_reg);
      return size != 1;
    }
    if (dst_mode == 7 && dst_reg > 1) return false;
    in.sets_cc = true;
    return Operand(dst_mode, dst_reg, size, false, true, in);
  }

  bool Misc(std::uint16_t w, int mode, int reg, Insn& in) {
    if (w == 0x4E71) return true;  // nop
    if (w == 0x4E75) {             // rts
      in.reads = in.writes = Bit(kA7);
      return true;
    }
    const std::uint16_t top = w & 0xFFC0;
    const bool control = mode == 2 || mode == 5 || mode == 6 || (mode == 7 && reg <= 3);
    if (top == 0x4E80 || top == 0x4EC0) {  // jsr, jmp
      if (top == 0x4E80) in.reads = in.writes = Bit(kA7);
      return control && Operand(mode, reg, 4, false, false, in);
    }
    const std::uint16_t ext = w & 0xFFF8;
    if (ext == 0x4880 || ext == 0x48C0 || ext == 0x49C0 || ext == 0x4840) {  // ext.w, ext.l, extb.l, swap
      in.reads = in.writes = Bit(reg);
      in.sets_cc = true;
      return true;
    }
    if ((w & 0xF1C0) == 0x41C0) {  // lea
      in.writes = Bit(8 + ((w >> 9) & 7));
      return control && Operand(mode, reg, 4, false, false, in);
    }
    if (top == 0x4840) {  // pea
      in.reads = in.writes = Bit(kA7);
      return control && Operand(mode, reg, 4, false, false, in);
    }
    const int size_code = (w >> 6) & 3;
    if (size_code == 3) return false;
    const int size = 1 << size_code;
    switch (w & 0xFF00) {
      case 0x4A00:  // tst
        in.sets_cc = true;
        return Operand(mode, reg, size, true, false, in);
      case 0x4200:  // clr
        in.sets_cc = true;
        return Operand(mode, reg, size, false, true, in);
      case 0x4400:  // neg
      case 0x4600:  // not
        in.sets_cc = true;
        return Operand(mode, reg, size, true, true, in);
      default:
        return false;
    }
  }

  // addq, subq, scc (dbcc and trapcc are not taken).
  bool QuickOrCondition(std::uint16_t w, int mode, int reg, Insn& in) {
    const int size_code = (w >> 6) & 3;
    if (size_code == 3) {
      if (mode == 1 || (mode == 7 && reg >= 2)) return false;
      const int cond = (w >> 8) & 15;
      if (cond >= 2) in.cond = cond;
      return Operand(mode, reg, 1, false, true, in);
    }
    const int k = ((w >> 9) & 7) == 0 ? 8 : (w >> 9) & 7;
    const bool sub = (w & 0x100) != 0;
    if (mode == 0 && size_code == 2) {
      in.counter = reg;
      in.step = sub ? -k : k;
    }
    in.sets_cc = mode != 1;  // on an address register no flags change
    return Operand(mode, reg, 1 << size_code, true, true, in);
  }

  // or, and (not mul, div, abcd, sbcd, exg).
  bool Logic(std::uint16_t w, int mode, int reg, int hreg, Insn& in) {
    const int opmode = (w >> 6) & 7;
    if (opmode == 3 || opmode == 7) return false;
    const int size = 1 << (opmode & 3);
    in.sets_cc = true;
    in.reads |= Bit(hreg);
    if (opmode < 3) {
      in.writes |= Bit(hreg);
      return Operand(mode, reg, size, true, false, in);
    }
    return mode >= 2 && Operand(mode, reg, size, true, true, in);
  }

  // add, sub, adda, suba (not addx, subx).
  bool Arithmetic(std::uint16_t w, int mode, int reg, int hreg, Insn& in) {
    const int opmode = (w >> 6) & 7;
    if (opmode == 3 || opmode == 7) {
      in.reads = in.writes = Bit(8 + hreg);
      return Operand(mode, reg, opmode == 3 ? 2 : 4, true, false, in);
    }
    // add and sub move their operands as or and and do.
    return Logic(w, mode, reg, hreg, in);
  }

  // cmp, cmpa, eor (not cmpm).
  bool CompareOrEor(std::uint16_t w, int mode, int reg, int hreg, Insn& in) {
    const int opmode = (w >> 6) & 7;
    in.sets_cc = true;
    if (opmode == 3 || opmode == 7) {
      in.reads |= Bit(8 + hreg);
      return Operand(mode, reg, opmode == 3 ? 2 : 4, true, false, in);
    }
    const int size = 1 << (opmode & 3);
    in.reads |= Bit(hreg);
    if (opmode < 3) return Operand(mode, reg, size, true, false, in);
    return mode != 1 && Operand(mode, reg, size, true, true, in);
  }

  // asd, lsd, rod on a register or a memory word (not roxd, which reads X, nor the bit fields).
  bool Shift(std::uint16_t w, int mode, int reg, Insn& in) {
    in.sets_cc = true;
    if (((w >> 6) & 3) == 3) {
      if ((w & 0x0800) != 0 || ((w >> 9) & 3) == 2) return false;
      return Operand(mode, reg, 2, true, true, in);
    }
    if (((w >> 3) & 3) == 2) return false;
    if ((w & 0x20) != 0) in.reads |= Bit((w >> 9) & 7);
    in.reads |= Bit(reg);
    in.writes |= Bit(reg);
    return true;
  }

  const std::uint8_t* p_;
  std::uint32_t n_;
  std::uint32_t pos_ = 0;
};

// A condition read from a counter's step: the counter, its value before the
// step relative to the unit's start, and the step.
struct CounterCondition {
  int reg = 0;
  std::uint32_t offset = 0;
  std::int32_t step = 0;
};

// Units over which the flags of `x + step` hold, x moving by `d` a unit from `x0`.
std::uint64_t FlagSteps(std::uint32_t x0, std::int64_t d, std::int32_t step) {
  const std::int64_t xu = x0;
  const std::int64_t xs = static_cast<std::int32_t>(x0);
  if (step < 0) {
    const std::int64_t k = -step;
    return std::min(StepsInInterval(xu, d, {0, k, k + 1, k2p32}),
                    StepsInInterval(xs, d, {-k2p31, -k2p31 + k, k, k + 1, k2p31}));
  }
  const std::int64_t k = step;
  return std::min(StepsInInterval(xu, d, {0, k2p32 - k, k2p32 - k + 1, k2p32}),
                  StepsInInterval(xs, d, {-k2p31, -k, -k + 1, k2p31 - k, k2p31}));
}

}  // namespace

LoopPlan PlanLoop(const std::vector<LoopBlock>& unit,
                  const std::function<const std::uint8_t*(std::uint32_t, std::uint32_t)>& code,
                  const LoopRegs& before, const LoopRegs& after) {
  LoopPlan plan;
  std::uint16_t counters = 0;
  for (int r = 0; r < 16; ++r) {
    plan.delta[static_cast<std::size_t>(r)] = after[static_cast<std::size_t>(r)] - before[static_cast<std::size_t>(r)];
    if (plan.delta[static_cast<std::size_t>(r)] != 0) counters |= Bit(r);
  }
  enum class Flags { kFromBefore, kSteady, kFromCounter } flags = Flags::kFromBefore;
  CounterCondition last;
  std::vector<CounterCondition> conditions;
  LoopRegs offset{};
  for (const LoopBlock& b : unit) {
    const std::uint8_t* bytes = code(b.address, b.size);
    if (bytes == nullptr || b.size == 0) return {};
    Decoder d(bytes, b.size);
    while (!d.Done()) {
      Insn in;
      if (!d.Next(in)) return {};
      if (in.cond >= 0) {
        if (flags == Flags::kFromBefore) return {};
        if (flags == Flags::kFromCounter) conditions.push_back(last);
      }
      if (in.counter >= 0 && (counters & Bit(in.counter)) != 0) {
        auto& off = offset[static_cast<std::size_t>(in.counter)];
        last = {in.counter, off, in.step};
        off += static_cast<std::uint32_t>(in.step);
        flags = Flags::kFromCounter;
        continue;
      }
      if (((in.reads | in.writes) & counters) != 0) return {};
      if (in.sets_cc) flags = Flags::kSteady;
    }
  }
  if (offset != plan.delta) return {};
  plan.eligible = true;
  plan.units = LoopPlan::kUnbounded;
  for (const CounterCondition& c : conditions) {
    const auto r = static_cast<std::size_t>(c.reg);
    // The recorded unit saw the flags at `before`; they must hold from there on.
    const std::uint64_t steps =
        FlagSteps(before[r] + c.offset, static_cast<std::int32_t>(plan.delta[r]), c.step);
    plan.units = std::min(plan.units, steps);
  }
  return plan;
}

}  // namespace zz::sim
