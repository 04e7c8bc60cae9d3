// SPDX-License-Identifier: GPL-2.0-or-later
// The S1C33000 (STD core) instruction table: one row per instruction form,
// shared by the assembler (mnemonic + operand form -> word), the disassembler
// and the simulator's decoder (word -> row).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zz::c33 {

// Operation identity. Delayed and plain branch forms share an Op; the row's
// `delayed` flag tells them apart.
enum class Op : std::uint8_t {
  kInvalid = 0,
  // class 0
  kNop, kSlp, kHalt, kPushn, kPopn, kBrk, kRetd, kInt, kReti,
  kCallR, kRet, kJpR,
  kJrgt, kJrge, kJrlt, kJrle, kJrugt, kJruge, kJrult, kJrule, kJreq, kJrne,
  kCall, kJp,
  // class 1
  kLdbM, kLdbMI, kLdubM, kLdubMI, kLdhM, kLdhMI, kLduhM, kLduhMI, kLdwM, kLdwMI,
  kStbM, kStbMI, kSthM, kSthMI, kStwM, kStwMI,
  kAddRR, kSubRR, kCmpRR, kLdwRR, kAndRR, kOrRR, kXorRR, kNotRR,
  // class 2
  kLdbSp, kLdubSp, kLdhSp, kLduhSp, kLdwSp, kStbSp, kSthSp, kStwSp,
  // class 3
  kAddI, kSubI, kCmpI, kLdwI, kAndI, kOrI, kXorI, kNotI,
  // class 4
  kAddSp, kSubSp,
  kSrlI, kSrlR, kSllI, kSllR, kSraI, kSraR, kSlaI, kSlaR, kRrI, kRrR, kRlI, kRlR,
  kScan0, kScan1, kSwap, kMirror, kDiv0s, kDiv0u, kDiv1, kDiv2s, kDiv3s,
  // class 5
  kLdwSR, kLdwRS, kLdbRR, kLdubRR, kLdhRR, kLduhRR,
  kMltH, kMltuH, kMltW, kMltuW, kMac,
  kBtst, kBclr, kBset, kBnot, kAdc, kSbc,
  // class 6
  kExt,
  kCount
};

// Operand syntax and where each operand lives in the word.
enum class Form : std::uint8_t {
  kNone,      // no operands
  kRegLo,     // %r            reg in 3:0
  kImm2,      // imm2          1:0
  kRel8,      // sign8         7:0, PC-relative (x2)
  kRdRs,      // %rd,%rs       rs 7:4, rd 3:0
  kRdMem,     // %rd,[%rb]     rb 7:4, rd 3:0
  kRdMemInc,  // %rd,[%rb]+
  kMemRs,     // [%rb],%rs     rb 7:4, rs 3:0
  kMemIncRs,  // [%rb]+,%rs
  kRdSp,      // %rd,[%sp+imm6]   imm6 9:4 (access units), rd 3:0
  kSpRs,      // [%sp+imm6],%rs
  kRdImm6,    // %rd,imm6      unsigned 9:4
  kRdSign6,   // %rd,sign6     signed 9:4
  kSpImm10,   // %sp,imm10     9:0
  kRdImm4,    // %rd,imm4      shift amount 0..8 in 7:4
  kRegHi,     // %rs           reg in 7:4, 3:0 zero
  kSdRs,      // %sd,%rs       special 3:0, rs 7:4
  kRdSs,      // %rd,%ss       special 7:4, rd 3:0
  kMemBit,    // [%rb],imm3    rb 7:4, bit 2:0
  kImm13,     // imm13         12:0
};

// What a preceding `ext` does to the row.
enum class ExtKind : std::uint8_t {
  kNone,    // not extendable: a preceding ext acts as nop
  kNever,   // explicitly takes no ext (sp adjust)
  kImm6,    // zero-extended imm6 -> imm19 / imm32
  kSign6,   // sign6 -> sign19 / imm32
  kSp,      // sp displacement becomes an unscaled byte offset
  kMem,     // [%rb] -> [%rb + imm13 / imm26]
  kRegReg,  // rd = rs op imm13 / imm26
  kCmpRR,   // flags of rs - imm13 / imm26
  kBranch,  // sign8 -> sign22 / sign32
};

// May the row sit in a delay slot?
enum class Slot : std::uint8_t { kOk, kNo, kAvoid };

struct InsnDef {
  std::string_view mnemonic;
  Op op;
  Form form;
  std::uint16_t mask;
  std::uint16_t value;
  ExtKind ext;
  Slot slot;
  std::uint8_t cycles;  // base cycle count (see the simulator for extras)
  bool delayed;         // .d form: the next word is a delay slot
  int access;           // memory access size in bytes (1, 2, 4), 0 for none
};

// Every row of the STD core.
std::span<const InsnDef> InsnTable();

// The row a word decodes to, or nullptr for words undefined on this core.
const InsnDef* Decode(std::uint16_t word);

// Special-register names by number (0..3 on this core), nullptr otherwise.
const char* SpecialRegName(int number);

// Instructions of the related PE core that this core lacks (assembler
// diagnostics only).
bool IsPeOnlyMnemonic(std::string_view mnemonic);

// Field helpers.
inline int FieldLo(std::uint16_t w) { return w & 0xF; }
inline int FieldHi(std::uint16_t w) { return (w >> 4) & 0xF; }
inline int Field6(std::uint16_t w) { return (w >> 4) & 0x3F; }
inline int Field8(std::uint16_t w) { return w & 0xFF; }
inline int Field10(std::uint16_t w) { return w & 0x3FF; }
inline int Field13(std::uint16_t w) { return w & 0x1FFF; }
// Shift amount encoded in imm4 or the low bits of a register: 1xxx means 8.
// This core shifts by 0 to 8 only; reading bit 3 as "8" whatever bits 2:0
// hold is the compiler port's rule and is not confirmed by a core manual.
inline int ShiftAmount(std::uint32_t f) { return (f & 8) ? 8 : static_cast<int>(f & 7); }

}  // namespace zz::c33

namespace zz::c33 {

// ---- ext composition: `n` pending ext payloads e1 (first) and e2.
inline std::uint32_t SignExtend(std::uint32_t v, int bits) {
  const std::uint32_t m = 1u << (bits - 1);
  v &= (bits == 32) ? 0xFFFFFFFFu : ((1u << bits) - 1);
  return (v ^ m) - m;
}
inline std::uint32_t ExtImm6(std::uint32_t f, int n, std::uint32_t e1, std::uint32_t e2) {
  if (n == 0) return f;
  if (n == 1) return (e1 << 6) | f;
  return (e1 << 19) | (e2 << 6) | f;
}
inline std::uint32_t ExtSign6(std::uint32_t f, int n, std::uint32_t e1, std::uint32_t e2) {
  if (n == 0) return SignExtend(f, 6);
  if (n == 1) return SignExtend((e1 << 6) | f, 19);
  return (e1 << 19) | (e2 << 6) | f;
}
// SP-relative displacement in bytes; `size` is the access size.
inline std::uint32_t ExtSp(std::uint32_t f, int n, std::uint32_t e1, std::uint32_t e2, int size) {
  if (n == 0) return f * static_cast<std::uint32_t>(size);
  return ExtImm6(f, n, e1, e2);
}
// Register-indirect displacement and the three-operand immediate.
inline std::uint32_t ExtImm13(int n, std::uint32_t e1, std::uint32_t e2) {
  if (n == 0) return 0;
  if (n == 1) return e1;
  return (e1 << 13) | e2;
}
// PC-relative byte displacement from the branch word itself.
inline std::uint32_t ExtBranch(std::uint32_t f8, int n, std::uint32_t e1, std::uint32_t e2) {
  if (n == 0) return SignExtend(f8 << 1, 9);
  if (n == 1) return SignExtend((e1 << 9) | (f8 << 1), 22);
  return ((e1 >> 3) << 22) | (e2 << 9) | (f8 << 1);
}

}  // namespace zz::c33
