// SPDX-License-Identifier: GPL-2.0-or-later
#include "c33/isa.h"

#include <array>
#include <memory>

namespace zz::c33 {
namespace {

using E = ExtKind;
using F = Form;
using S = Slot;

// Cycle counts are a model: one cycle for register operations, two for a
// memory access, three for a bit-memory read-modify-write, the multiplier and
// stack-walking instructions as their rows say. Taken branches add one more
// in the simulator.
constexpr InsnDef kTable[] = {
    // ---- class 0: fixed forms
    {"nop", Op::kNop, F::kNone, 0xFFFF, 0x0000, E::kNone, S::kOk, 1, false, 0},
    {"slp", Op::kSlp, F::kNone, 0xFFFF, 0x0040, E::kNone, S::kNo, 1, false, 0},
    {"halt", Op::kHalt, F::kNone, 0xFFFF, 0x0080, E::kNone, S::kNo, 1, false, 0},
    {"pushn", Op::kPushn, F::kRegLo, 0xFFF0, 0x0200, E::kNone, S::kNo, 1, false, 4},
    {"popn", Op::kPopn, F::kRegLo, 0xFFF0, 0x0240, E::kNone, S::kNo, 1, false, 4},
    {"brk", Op::kBrk, F::kNone, 0xFFFF, 0x0400, E::kNone, S::kNo, 1, false, 0},
    {"retd", Op::kRetd, F::kNone, 0xFFFF, 0x0440, E::kNone, S::kNo, 3, false, 0},
    {"int", Op::kInt, F::kImm2, 0xFFFC, 0x0480, E::kNone, S::kNo, 10, false, 0},
    {"reti", Op::kReti, F::kNone, 0xFFFF, 0x04C0, E::kNone, S::kNo, 5, false, 0},
    {"call", Op::kCallR, F::kRegLo, 0xFFF0, 0x0600, E::kNone, S::kNo, 4, false, 4},
    {"call.d", Op::kCallR, F::kRegLo, 0xFFF0, 0x0700, E::kNone, S::kNo, 3, true, 4},
    {"ret", Op::kRet, F::kNone, 0xFFFF, 0x0640, E::kNone, S::kNo, 4, false, 4},
    {"ret.d", Op::kRet, F::kNone, 0xFFFF, 0x0740, E::kNone, S::kNo, 3, true, 4},
    {"jp", Op::kJpR, F::kRegLo, 0xFFF0, 0x0680, E::kNone, S::kNo, 2, false, 0},
    {"jp.d", Op::kJpR, F::kRegLo, 0xFFF0, 0x0780, E::kNone, S::kNo, 1, true, 0},
    // ---- class 0: PC-relative
    {"jrgt", Op::kJrgt, F::kRel8, 0xFF00, 0x0800, E::kBranch, S::kNo, 1, false, 0},
    {"jrgt.d", Op::kJrgt, F::kRel8, 0xFF00, 0x0900, E::kBranch, S::kNo, 1, true, 0},
    {"jrge", Op::kJrge, F::kRel8, 0xFF00, 0x0A00, E::kBranch, S::kNo, 1, false, 0},
    {"jrge.d", Op::kJrge, F::kRel8, 0xFF00, 0x0B00, E::kBranch, S::kNo, 1, true, 0},
    {"jrlt", Op::kJrlt, F::kRel8, 0xFF00, 0x0C00, E::kBranch, S::kNo, 1, false, 0},
    {"jrlt.d", Op::kJrlt, F::kRel8, 0xFF00, 0x0D00, E::kBranch, S::kNo, 1, true, 0},
    {"jrle", Op::kJrle, F::kRel8, 0xFF00, 0x0E00, E::kBranch, S::kNo, 1, false, 0},
    {"jrle.d", Op::kJrle, F::kRel8, 0xFF00, 0x0F00, E::kBranch, S::kNo, 1, true, 0},
    {"jrugt", Op::kJrugt, F::kRel8, 0xFF00, 0x1000, E::kBranch, S::kNo, 1, false, 0},
    {"jrugt.d", Op::kJrugt, F::kRel8, 0xFF00, 0x1100, E::kBranch, S::kNo, 1, true, 0},
    {"jruge", Op::kJruge, F::kRel8, 0xFF00, 0x1200, E::kBranch, S::kNo, 1, false, 0},
    {"jruge.d", Op::kJruge, F::kRel8, 0xFF00, 0x1300, E::kBranch, S::kNo, 1, true, 0},
    {"jrult", Op::kJrult, F::kRel8, 0xFF00, 0x1400, E::kBranch, S::kNo, 1, false, 0},
    {"jrult.d", Op::kJrult, F::kRel8, 0xFF00, 0x1500, E::kBranch, S::kNo, 1, true, 0},
    {"jrule", Op::kJrule, F::kRel8, 0xFF00, 0x1600, E::kBranch, S::kNo, 1, false, 0},
    {"jrule.d", Op::kJrule, F::kRel8, 0xFF00, 0x1700, E::kBranch, S::kNo, 1, true, 0},
    {"jreq", Op::kJreq, F::kRel8, 0xFF00, 0x1800, E::kBranch, S::kNo, 1, false, 0},
    {"jreq.d", Op::kJreq, F::kRel8, 0xFF00, 0x1900, E::kBranch, S::kNo, 1, true, 0},
    {"jrne", Op::kJrne, F::kRel8, 0xFF00, 0x1A00, E::kBranch, S::kNo, 1, false, 0},
    {"jrne.d", Op::kJrne, F::kRel8, 0xFF00, 0x1B00, E::kBranch, S::kNo, 1, true, 0},
    {"call", Op::kCall, F::kRel8, 0xFF00, 0x1C00, E::kBranch, S::kNo, 3, false, 4},
    {"call.d", Op::kCall, F::kRel8, 0xFF00, 0x1D00, E::kBranch, S::kNo, 2, true, 4},
    {"jp", Op::kJp, F::kRel8, 0xFF00, 0x1E00, E::kBranch, S::kNo, 2, false, 0},
    {"jp.d", Op::kJp, F::kRel8, 0xFF00, 0x1F00, E::kBranch, S::kNo, 1, true, 0},
    // ---- class 1
    {"ld.b", Op::kLdbM, F::kRdMem, 0xFF00, 0x2000, E::kMem, S::kNo, 2, false, 1},
    {"ld.b", Op::kLdbMI, F::kRdMemInc, 0xFF00, 0x2100, E::kNone, S::kNo, 2, false, 1},
    {"add", Op::kAddRR, F::kRdRs, 0xFF00, 0x2200, E::kRegReg, S::kOk, 1, false, 0},
    {"ld.ub", Op::kLdubM, F::kRdMem, 0xFF00, 0x2400, E::kMem, S::kNo, 2, false, 1},
    {"ld.ub", Op::kLdubMI, F::kRdMemInc, 0xFF00, 0x2500, E::kNone, S::kNo, 2, false, 1},
    {"sub", Op::kSubRR, F::kRdRs, 0xFF00, 0x2600, E::kRegReg, S::kOk, 1, false, 0},
    {"ld.h", Op::kLdhM, F::kRdMem, 0xFF00, 0x2800, E::kMem, S::kNo, 2, false, 2},
    {"ld.h", Op::kLdhMI, F::kRdMemInc, 0xFF00, 0x2900, E::kNone, S::kNo, 2, false, 2},
    {"cmp", Op::kCmpRR, F::kRdRs, 0xFF00, 0x2A00, E::kCmpRR, S::kOk, 1, false, 0},
    {"ld.uh", Op::kLduhM, F::kRdMem, 0xFF00, 0x2C00, E::kMem, S::kNo, 2, false, 2},
    {"ld.uh", Op::kLduhMI, F::kRdMemInc, 0xFF00, 0x2D00, E::kNone, S::kNo, 2, false, 2},
    {"ld.w", Op::kLdwRR, F::kRdRs, 0xFF00, 0x2E00, E::kNone, S::kOk, 1, false, 0},
    {"ld.w", Op::kLdwM, F::kRdMem, 0xFF00, 0x3000, E::kMem, S::kNo, 2, false, 4},
    {"ld.w", Op::kLdwMI, F::kRdMemInc, 0xFF00, 0x3100, E::kNone, S::kNo, 2, false, 4},
    {"and", Op::kAndRR, F::kRdRs, 0xFF00, 0x3200, E::kRegReg, S::kOk, 1, false, 0},
    {"ld.b", Op::kStbM, F::kMemRs, 0xFF00, 0x3400, E::kMem, S::kNo, 2, false, 1},
    {"ld.b", Op::kStbMI, F::kMemIncRs, 0xFF00, 0x3500, E::kNone, S::kNo, 2, false, 1},
    {"or", Op::kOrRR, F::kRdRs, 0xFF00, 0x3600, E::kRegReg, S::kOk, 1, false, 0},
    {"ld.h", Op::kSthM, F::kMemRs, 0xFF00, 0x3800, E::kMem, S::kNo, 2, false, 2},
    {"ld.h", Op::kSthMI, F::kMemIncRs, 0xFF00, 0x3900, E::kNone, S::kNo, 2, false, 2},
    {"xor", Op::kXorRR, F::kRdRs, 0xFF00, 0x3A00, E::kRegReg, S::kOk, 1, false, 0},
    {"ld.w", Op::kStwM, F::kMemRs, 0xFF00, 0x3C00, E::kMem, S::kNo, 2, false, 4},
    {"ld.w", Op::kStwMI, F::kMemIncRs, 0xFF00, 0x3D00, E::kNone, S::kNo, 2, false, 4},
    {"not", Op::kNotRR, F::kRdRs, 0xFF00, 0x3E00, E::kNone, S::kOk, 1, false, 0},
    // ---- class 2
    {"ld.b", Op::kLdbSp, F::kRdSp, 0xFC00, 0x4000, E::kSp, S::kNo, 2, false, 1},
    {"ld.ub", Op::kLdubSp, F::kRdSp, 0xFC00, 0x4400, E::kSp, S::kNo, 2, false, 1},
    {"ld.h", Op::kLdhSp, F::kRdSp, 0xFC00, 0x4800, E::kSp, S::kNo, 2, false, 2},
    {"ld.uh", Op::kLduhSp, F::kRdSp, 0xFC00, 0x4C00, E::kSp, S::kNo, 2, false, 2},
    {"ld.w", Op::kLdwSp, F::kRdSp, 0xFC00, 0x5000, E::kSp, S::kNo, 2, false, 4},
    {"ld.b", Op::kStbSp, F::kSpRs, 0xFC00, 0x5400, E::kSp, S::kNo, 2, false, 1},
    {"ld.h", Op::kSthSp, F::kSpRs, 0xFC00, 0x5800, E::kSp, S::kNo, 2, false, 2},
    {"ld.w", Op::kStwSp, F::kSpRs, 0xFC00, 0x5C00, E::kSp, S::kNo, 2, false, 4},
    // ---- class 3
    {"add", Op::kAddI, F::kRdImm6, 0xFC00, 0x6000, E::kImm6, S::kOk, 1, false, 0},
    {"sub", Op::kSubI, F::kRdImm6, 0xFC00, 0x6400, E::kImm6, S::kOk, 1, false, 0},
    {"cmp", Op::kCmpI, F::kRdSign6, 0xFC00, 0x6800, E::kSign6, S::kOk, 1, false, 0},
    {"ld.w", Op::kLdwI, F::kRdSign6, 0xFC00, 0x6C00, E::kSign6, S::kOk, 1, false, 0},
    {"and", Op::kAndI, F::kRdSign6, 0xFC00, 0x7000, E::kSign6, S::kOk, 1, false, 0},
    {"or", Op::kOrI, F::kRdSign6, 0xFC00, 0x7400, E::kSign6, S::kOk, 1, false, 0},
    {"xor", Op::kXorI, F::kRdSign6, 0xFC00, 0x7800, E::kSign6, S::kOk, 1, false, 0},
    {"not", Op::kNotI, F::kRdSign6, 0xFC00, 0x7C00, E::kSign6, S::kOk, 1, false, 0},
    // ---- class 4
    {"add", Op::kAddSp, F::kSpImm10, 0xFC00, 0x8000, E::kNever, S::kOk, 1, false, 0},
    {"sub", Op::kSubSp, F::kSpImm10, 0xFC00, 0x8400, E::kNever, S::kOk, 1, false, 0},
    {"srl", Op::kSrlI, F::kRdImm4, 0xFF00, 0x8800, E::kNone, S::kOk, 1, false, 0},
    {"srl", Op::kSrlR, F::kRdRs, 0xFF00, 0x8900, E::kNone, S::kOk, 1, false, 0},
    {"scan0", Op::kScan0, F::kRdRs, 0xFF00, 0x8A00, E::kNone, S::kAvoid, 1, false, 0},
    {"div0s", Op::kDiv0s, F::kRegHi, 0xFF0F, 0x8B00, E::kNone, S::kAvoid, 1, false, 0},
    {"sll", Op::kSllI, F::kRdImm4, 0xFF00, 0x8C00, E::kNone, S::kOk, 1, false, 0},
    {"sll", Op::kSllR, F::kRdRs, 0xFF00, 0x8D00, E::kNone, S::kOk, 1, false, 0},
    {"scan1", Op::kScan1, F::kRdRs, 0xFF00, 0x8E00, E::kNone, S::kAvoid, 1, false, 0},
    {"div0u", Op::kDiv0u, F::kRegHi, 0xFF0F, 0x8F00, E::kNone, S::kAvoid, 1, false, 0},
    {"sra", Op::kSraI, F::kRdImm4, 0xFF00, 0x9000, E::kNone, S::kOk, 1, false, 0},
    {"sra", Op::kSraR, F::kRdRs, 0xFF00, 0x9100, E::kNone, S::kOk, 1, false, 0},
    {"swap", Op::kSwap, F::kRdRs, 0xFF00, 0x9200, E::kNone, S::kAvoid, 1, false, 0},
    {"div1", Op::kDiv1, F::kRegHi, 0xFF0F, 0x9300, E::kNone, S::kAvoid, 1, false, 0},
    {"sla", Op::kSlaI, F::kRdImm4, 0xFF00, 0x9400, E::kNone, S::kOk, 1, false, 0},
    {"sla", Op::kSlaR, F::kRdRs, 0xFF00, 0x9500, E::kNone, S::kOk, 1, false, 0},
    {"mirror", Op::kMirror, F::kRdRs, 0xFF00, 0x9600, E::kNone, S::kAvoid, 1, false, 0},
    {"div2s", Op::kDiv2s, F::kRegHi, 0xFF0F, 0x9700, E::kNone, S::kAvoid, 1, false, 0},
    {"rr", Op::kRrI, F::kRdImm4, 0xFF00, 0x9800, E::kNone, S::kOk, 1, false, 0},
    {"rr", Op::kRrR, F::kRdRs, 0xFF00, 0x9900, E::kNone, S::kOk, 1, false, 0},
    {"div3s", Op::kDiv3s, F::kNone, 0xFFFF, 0x9B00, E::kNone, S::kAvoid, 1, false, 0},
    {"rl", Op::kRlI, F::kRdImm4, 0xFF00, 0x9C00, E::kNone, S::kOk, 1, false, 0},
    {"rl", Op::kRlR, F::kRdRs, 0xFF00, 0x9D00, E::kNone, S::kOk, 1, false, 0},
    // ---- class 5 (special numbers above 3 do not exist on this core)
    {"ld.w", Op::kLdwSR, F::kSdRs, 0xFF0C, 0xA000, E::kNone, S::kOk, 1, false, 0},
    {"ld.b", Op::kLdbRR, F::kRdRs, 0xFF00, 0xA100, E::kNone, S::kOk, 1, false, 0},
    {"mlt.h", Op::kMltH, F::kRdRs, 0xFF00, 0xA200, E::kNone, S::kAvoid, 1, false, 0},
    {"ld.w", Op::kLdwRS, F::kRdSs, 0xFFC0, 0xA400, E::kNone, S::kOk, 1, false, 0},
    {"ld.ub", Op::kLdubRR, F::kRdRs, 0xFF00, 0xA500, E::kNone, S::kOk, 1, false, 0},
    {"mltu.h", Op::kMltuH, F::kRdRs, 0xFF00, 0xA600, E::kNone, S::kAvoid, 1, false, 0},
    {"btst", Op::kBtst, F::kMemBit, 0xFF08, 0xA800, E::kMem, S::kNo, 3, false, 1},
    {"ld.h", Op::kLdhRR, F::kRdRs, 0xFF00, 0xA900, E::kNone, S::kOk, 1, false, 0},
    {"mlt.w", Op::kMltW, F::kRdRs, 0xFF00, 0xAA00, E::kNone, S::kNo, 5, false, 0},
    {"bclr", Op::kBclr, F::kMemBit, 0xFF08, 0xAC00, E::kMem, S::kNo, 3, false, 1},
    {"ld.uh", Op::kLduhRR, F::kRdRs, 0xFF00, 0xAD00, E::kNone, S::kOk, 1, false, 0},
    {"mltu.w", Op::kMltuW, F::kRdRs, 0xFF00, 0xAE00, E::kNone, S::kNo, 5, false, 0},
    {"bset", Op::kBset, F::kMemBit, 0xFF08, 0xB000, E::kMem, S::kNo, 3, false, 1},
    {"mac", Op::kMac, F::kRegHi, 0xFF0F, 0xB200, E::kNone, S::kNo, 4, false, 2},
    {"bnot", Op::kBnot, F::kMemBit, 0xFF08, 0xB400, E::kMem, S::kNo, 3, false, 1},
    {"adc", Op::kAdc, F::kRdRs, 0xFF00, 0xB800, E::kNone, S::kOk, 1, false, 0},
    {"sbc", Op::kSbc, F::kRdRs, 0xFF00, 0xBC00, E::kNone, S::kOk, 1, false, 0},
    // ---- class 6
    {"ext", Op::kExt, F::kImm13, 0xE000, 0xC000, E::kNone, S::kNo, 1, false, 0},
};

// Turns decoding into one array access by working out in advance which row each of the 65536
// possible words belongs to. It costs 128 KiB and one pass over the rows when built, and in return
// Decode does not have to test masks one after another.
struct DecodeTable {
  // Holds indexes into kTable. They are signed so that -1 can mark a word without an instruction;
  // 16 bits are plenty for the number of rows.
  std::array<std::int16_t, 65536> row{};
  DecodeTable() {
    // Needed because the array starts out as zeros, and 0 is a valid index: without the fill,
    // unassigned words such as 0x0001 would decode as "nop".
    row.fill(-1);
    // Rows are entered in table order, so if the patterns of two rows ever overlapped, the later
    // row would take the shared words. The encoder's lookups stop at the first match instead, so a
    // new row should not overlap an old one.
    for (std::size_t i = 0; i < std::size(kTable); ++i) {
      const InsnDef& d = kTable[i];
      // Walk every word matching mask/value: iterate the free bits.
      const std::uint16_t free_bits = static_cast<std::uint16_t>(~d.mask);
      // The first subset is empty, which stands for the word with its operand bits all 0, that is
      // d.value itself.
      std::uint32_t sub = 0;
      // The test comes last because a row with mask 0xFFFF has no free bits, yet its single word
      // must still be entered.
      do {
        // Relies on value having no bits outside mask. A bit set there would be present in every
        // word built here, and the words with that bit clear would be left out.
        row[d.value | sub] = static_cast<std::int16_t>(i);
        // Subtracting the mask makes the carry jump over the fixed bits, so only free bits count
        // up. With free bits 0x00F0 the steps are 0x00, 0x10, 0x20 and so on to 0xF0, then back to
        // 0, which ends the loop after 16 words. Gaps work too: for 0x00F3 the subset after 0x03
        // is 0x10. The arithmetic is unsigned, so going below zero simply wraps.
        sub = (sub - free_bits) & free_bits;  // next subset of free_bits
      } while (sub != 0);
    }
  }
};

// Builds the table on the first call and hands out the same one from then on. The language
// guarantees that a local static is initialised once, even if several threads arrive together, so
// callers need no lock and no setup call.
const DecodeTable& Table() {
  // Allocated on the heap, so the 128 KiB take up no space in static storage and none at all in a
  // program that only assembles and never decodes.
  static const auto table = std::make_unique<DecodeTable>();
  return *table;
}

}  // namespace

// A view of the constant table, not a copy, so pointers to its rows stay valid for the whole run.
// The order matters to callers that take the first row that fits.
std::span<const InsnDef> InsnTable() { return kTable; }

// Returns the row that a word belongs to, or null if there is none. The operands stay in the word,
// and the caller takes them out according to the row's form: 0x2221 gives the "add" row of form
// kRdRs, with 2 in bits 7:4 and 1 in bits 3:0. An ext word is returned as a row of its own and is
// not joined to the instruction after it.
const InsnDef* Decode(std::uint16_t word) {
  // A 16-bit word cannot exceed the 65536 entries, so no range check is needed.
  const int i = Table().row[word];
  // Null is a normal result for data or unassigned codes. 0xA004 is one: the mask 0xFF0C of the
  // "ld.w" row at 0xA000 requires bits 3:2 to be 0, so special numbers above 3 find no row.
  return i < 0 ? nullptr : &kTable[i];
}

const char* SpecialRegName(int number) {
  // The position in the list is the number stored in the instruction word, so the order must not
  // change. FormMatches also depends on it when it takes special register 1 for %sp.
  static const char* const kNames[] = {"%psr", "%sp", "%alr", "%ahr"};
  // Both ends are checked because number is a signed int; a value outside 0 to 3 gives null, which
  // the caller has to test before printing.
  return (number >= 0 && number < 4) ? kNames[number] : nullptr;
}

// Serves only to give a better message: Run asks after both the x-forms and the basic rows have
// failed, and says that the instruction belongs to another core instead of calling it unknown.
bool IsPeOnlyMnemonic(std::string_view m) {
  // Names are compared whole, so a delayed variant needs its own entry, as "jpr.d" has beside
  // "jpr". None of these names has a row in kTable; one that gained a row would be encoded before
  // this list is consulted. "pushn" and "popn" are basic instructions and do not match "push" or
  // "pop".
  static constexpr std::string_view kPe[] = {"push", "pop", "pushs", "pops", "ld.cf", "jpr", "jpr.d",
                                             "swaph", "ld.c", "do.c", "psrset", "psrclr"};
  for (auto p : kPe) {
    if (p == m) return true;
  }
  return false;
}

}  // namespace zz::c33
