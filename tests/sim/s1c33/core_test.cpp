// SPDX-License-Identifier: GPL-2.0-or-later
// Instruction-level behaviour of the core: ALU results and flags, ext
// chains, shifts, loads and stores of every size and mode, branches with and
// without delay slots, calls, pushn/popn, exceptions, multiply and the step
// division, and the faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/s1c33/trace.h"
#include "tests/sim/s1c33/fixture.h"

namespace zz::s1c33 {
namespace {

using CoreTest = CoreFixture;

// One instruction (or ext chain) on r1/r2 with the flags it leaves.
struct AluCase {
  // One or more assembly lines separated by newlines; the fixture's Load puts a brk after them, so
  // a case needs no ending of its own.
  const char* source;
  std::uint32_t r1, r2;
  // Flag letters in free order, parsed by FlagBits; flags not named start clear, so "" enters with
  // PSR 0.
  const char* flags_in;
  std::uint32_t want_r1;
  // Must be the full four-character "NZVC" pattern, because it is compared with the whole FlagText
  // result; "C" alone would never match "---C".
  const char* want_flags;
};

// Each case is assembled and run on the same core, with only r1, r2 and PSR preset. Other
// registers keep what earlier cases left in them, so a new case may rely only on those two or on
// what its own source loads.
TEST_F(CoreTest, AluResultsAndFlags) {
  // With one ext the immediate is ext << 6 | imm6: "ext 5 / add 3" adds 0x143, so 1 becomes 0x144.
  // With two, the first moves up by 19 bits: 0x10 << 19 = 0x800000. In the three-operand form the
  // ext bits are the second source and the old r1 is ignored, hence the 0xDEAD filler: ext 1, ext
  // 2 give 1 << 13 | 2 = 0x2002, plus r2 = 1 is 0x2003. The scan cases look at the top eight bits
  // only and report 8 with C when none matches.
  const std::vector<AluCase> cases = {
      // add/sub/cmp: C is carry or borrow, V signed overflow
      {"add %r1, 1", 0x7FFFFFFF, 0, "", 0x80000000, "N-V-"},
      {"add %r1, %r2", 0xFFFFFFFF, 1, "", 0, "-Z-C"},
      {"add %r1, 63", 1, 0, "", 64, "----"},
      {"sub %r1, 1", 0, 0, "", 0xFFFFFFFF, "N--C"},
      {"sub %r1, %r2", 0x80000000, 1, "", 0x7FFFFFFF, "--V-"},
      {"sub %r0, %r0\nld.w %r1, %r0", 5, 0, "NC", 0, "-Z--"},
      {"sub %r1, 63", 63, 0, "", 0, "-Z--"},
      {"cmp %r1, -1", 5, 0, "", 5, "---C"},  // 5 > -1 signed, 5 < 0xffffffff unsigned
      {"cmp %r1, %r2", 0x80000000, 1, "", 0x80000000, "--V-"},
      {"adc %r1, %r2", 1, 1, "C", 3, "----"},
      {"adc %r1, %r2", 0xFFFFFFFF, 0, "C", 0, "-Z-C"},
      {"adc %r1, %r2", 0x7FFFFFFF, 0, "C", 0x80000000, "N-V-"},
      {"sbc %r1, %r2", 0, 0, "C", 0xFFFFFFFF, "N--C"},
      {"sbc %r1, %r2", 5, 2, "C", 2, "----"},
      {"sbc %r1, %r2", 5, 5, "", 0, "-Z--"},
      // logic: N and Z from the result, V cleared, C kept
      {"and %r1, 0", 0xFFFFFFFF, 0, "VC", 0, "-Z-C"},
      {"and %r1, -17", 0xFFFFFFFF, 0, "", 0xFFFFFFEF, "N---"},
      {"and %r1, %r2", 0xF0F0, 0xFF00, "V", 0xF000, "----"},
      {"or %r1, %r2", 0x80000000, 1, "V", 0x80000001, "N---"},
      {"or %r1, -32", 1, 0, "", 0xFFFFFFE1, "N---"},
      {"xor %r1, %r2", 0x1234, 0x1234, "C", 0, "-Z-C"},
      {"xor %r1, 1", 3, 0, "", 2, "----"},
      {"not %r1, %r2", 7, 0, "VC", 0xFFFFFFFF, "N--C"},
      {"not %r1, 0", 7, 0, "", 0xFFFFFFFF, "N---"},
      // moves and extensions change no flag
      {"ld.w %r1, -32", 0, 0, "ZC", 0xFFFFFFE0, "-Z-C"},
      {"ld.w %r1, %r2", 0, 0x80000000, "V", 0x80000000, "--V-"},
      {"ld.b %r1, %r2", 0, 0x1280, "", 0xFFFFFF80, "----"},
      {"ld.ub %r1, %r2", 0, 0x1280, "", 0x80, "----"},
      {"ld.h %r1, %r2", 0, 0x18000, "", 0xFFFF8000, "----"},
      {"ld.uh %r1, %r2", 0, 0x18000, "", 0x8000, "----"},
      // ext: sign6 and imm6 widened, the three-operand forms, ignored ext
      {"ext 0x1fff\nld.w %r1, 0x3f", 0, 0, "", 0xFFFFFFFF, "----"},
      {"ext 0\nld.w %r1, 0x3f", 0, 0, "", 0x3F, "----"},
      {"ext 0\nld.w %r1, 0x20", 0, 0, "", 0x20, "----"},
      {"ext 0x10\next 0\nld.w %r1, 0", 0, 0, "", 0x800000, "----"},
      {"ext 0x1fff\next 0x1fff\nld.w %r1, 0x3f", 0, 0, "", 0xFFFFFFFF, "----"},
      {"ext 5\nadd %r1, 3", 1, 0, "", 0x144, "----"},
      {"ext 0x1fff\next 0x1fff\nsub %r1, 63", 10, 0, "", 11, "---C"},
      {"ext 0x1fff\ncmp %r1, 0x3f", 0xFFFFFFFF, 0, "", 0xFFFFFFFF, "-Z--"},
      {"ext 0x1\next 0x1fff\nsub %r1, %r2", 0xDEAD, 0x5000, "", 0x1001, "----"},
      {"ext 0x100\nadd %r1, %r2", 0xDEAD, 4, "", 0x104, "----"},
      {"ext 1\next 2\nadd %r1, %r2", 0xDEAD, 1, "", 0x2003, "----"},
      {"ext 5\ncmp %r1, %r2", 0xDEAD, 5, "", 0xDEAD, "-Z--"},
      {"ext 0xff\nand %r1, %r2", 0xDEAD, 0x1234, "", 0x34, "----"},
      {"ext 0x3\next 0x4\nld.w %r1, %r2", 0, 0x77, "", 0x77, "----"},
      {"ext 0x7\nnot %r1, %r2", 0, 0, "", 0xFFFFFFFF, "N---"},
      {"ext 1\nadd %r1, %r2\nadd %r1, %r2", 0, 2, "", 5, "----"},  // the ext extends one word only
      // shifts and rotates: N, Z from the result, V and C kept
      {"srl %r1, 4", 0x80000010, 0, "VC", 0x08000001, "--VC"},
      {"sll %r1, 8", 0x01234567, 0, "", 0x23456700, "----"},
      {"sra %r1, 1", 0x80000000, 0, "", 0xC0000000, "N---"},
      {"sla %r1, 8", 0x00800001, 0, "", 0x80000100, "N---"},
      {"rr %r1, 3", 0x0000000F, 0, "C", 0xE0000001, "N--C"},
      {"rl %r1, 2", 0xC0000000, 0, "", 0x00000003, "----"},
      {"srl %r1, 8", 0x80, 0, "", 0, "-Z--"},
      {"sll %r1, %r2", 1, 9, "", 0x100, "----"},   // amount 1xxx counts 8
      {"srl %r1, %r2", 0x80, 0x13, "", 0x10, "----"},  // only the low four bits count
      {"sra %r1, %r2", 0x80000000, 8, "", 0xFF800000, "N---"},
      {"rl %r1, %r2", 0x80000001, 1, "", 3, "----"},
      {"rr %r1, %r2", 0, 0, "N", 0, "-Z--"},  // amount 0 still sets N, Z
      // byte and bit order
      {"swap %r1, %r2", 0, 0x11223344, "ZC", 0x44332211, "-Z-C"},
      {"mirror %r1, %r2", 0, 0x12345678, "", 0x1E6A2C48, "----"},
      {"mirror %r1, %r2", 0, 1, "", 0x80000000, "----"},
      {"scan1 %r1, %r2", 0, 0x10000000, "", 3, "----"},
      {"scan1 %r1, %r2", 0, 0x80000000, "", 0, "-Z--"},
      {"scan1 %r1, %r2", 0, 0x00FFFFFF, "", 8, "---C"},
      {"scan0 %r1, %r2", 0, 0xF0FFFFFF, "", 4, "----"},
      {"scan0 %r1, %r2", 0, 0xFF000000, "", 8, "---C"},
  };
  for (const AluCase& c : cases) {
    // The loop body is shared, so a failure's line number does not tell which row failed; the
    // trace adds the source text.
    SCOPED_TRACE(c.source);
    // Reaching the brk is a precondition for the checks below: after any other stop, r1 and the
    // flags are those of an unfinished snippet. ASSERT ends the whole test, so later rows are not
    // tried.
    ASSERT_EQ(Run(c.source, {{1, c.r1}, {2, c.r2}}, FlagBits(c.flags_in)), StopReason::kBreak);
    EXPECT_EQ(core.r(1), c.want_r1);
    EXPECT_EQ(FlagText(core.psr()), c.want_flags);
  }
}

// Every conditional branch after a cmp agrees with the signed and unsigned
// comparison it stands for.
TEST_F(CoreTest, ConditionalBranchesFollowTheComparison) {
  // Pairs a branch with the host comparison used as its oracle. The lambdas capture nothing, which
  // is what lets them convert to a plain function pointer.
  struct Cond {
    const char* mnemonic;
    bool (*holds)(std::uint32_t, std::uint32_t);
  };
  const Cond conds[] = {
      {"jrgt", [](std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a) > static_cast<std::int32_t>(b); }},
      {"jrge", [](std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a) >= static_cast<std::int32_t>(b); }},
      {"jrlt", [](std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a) < static_cast<std::int32_t>(b); }},
      {"jrle", [](std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a) <= static_cast<std::int32_t>(b); }},
      {"jrugt", [](std::uint32_t a, std::uint32_t b) { return a > b; }},
      {"jruge", [](std::uint32_t a, std::uint32_t b) { return a >= b; }},
      {"jrult", [](std::uint32_t a, std::uint32_t b) { return a < b; }},
      {"jrule", [](std::uint32_t a, std::uint32_t b) { return a <= b; }},
      {"jreq", [](std::uint32_t a, std::uint32_t b) { return a == b; }},
      {"jrne", [](std::uint32_t a, std::uint32_t b) { return a != b; }},
  };
  // Chosen so that signed and unsigned order disagree in several pairs: 0x80000000 against 1 is
  // less when signed but greater when unsigned. That subtraction also overflows, leaving N clear,
  // so a signed branch that looked at N without V would go the wrong way.
  const std::pair<std::uint32_t, std::uint32_t> pairs[] = {
      {0, 0}, {1, 2}, {2, 1}, {0x80000000, 1}, {1, 0x80000000}, {0x7FFFFFFF, 0xFFFFFFFF},
      {0xFFFFFFFF, 0x7FFFFFFF}, {5, 0xFFFFFFFF}, {0x80000000, 0x7FFFFFFF},
  };
  for (const Cond& c : conds) {
    for (const auto& [a, b] : pairs) {
      SCOPED_TRACE(std::string(c.mnemonic) + " " + std::to_string(a) + " " + std::to_string(b));
      // r3 records the path. An untaken branch falls into the explicit brk with r3 still 0; a
      // taken one jumps over it to "yes", sets r3 to 1 and stops at the brk that Load appends.
      // Without the inner brk both paths would end with 1.
      const std::string src = "ld.w %r3, 0\ncmp %r1, %r2\n" + std::string(c.mnemonic) +
                              " yes\nbrk\nyes: ld.w %r3, 1";
      ASSERT_EQ(Run(src, {{1, a}, {2, b}}), StopReason::kBreak);
      EXPECT_EQ(core.r(3), c.holds(a, b) ? 1u : 0u);
    }
  }
}

struct FlowCase {
  const char* name;
  // Several sources compare r1 with itself, which gives "equal" whatever r1 holds, so no register
  // preset is needed.
  const char* source;  // leaves its result in r3
  std::uint32_t want_r3;
};

TEST_F(CoreTest, DelaySlotsAndBranchForms) {
  // The amounts added to r3 differ, so the sum tells which instructions ran: in the first row 1 is
  // the slot, 2 the fall-through and 4 the target, and 5 = 1 + 4 means the fall-through was
  // skipped. In the row whose slot writes PSR, the slot clears Z; jrne.d must still see Z set and
  // not jump, giving 2 + 4 = 6, where a late decision would give 4. The call.d row adds slot 1,
  // callee 16 and then 2 after the return: 19.
  const std::vector<FlowCase> cases = {
      {"taken delayed: slot runs, fall-through skipped",
       "ld.w %r3, 0\ncmp %r1, %r1\njreq.d t\nadd %r3, 1\nadd %r3, 2\nt: add %r3, 4", 5},
      {"untaken delayed: slot runs once, then the next word",
       "ld.w %r3, 0\ncmp %r1, %r1\njrne.d t\nadd %r3, 1\nadd %r3, 2\nt: add %r3, 4", 7},
      {"taken plain: the next word is skipped",
       "ld.w %r3, 0\ncmp %r1, %r1\njreq t\nadd %r3, 1\nadd %r3, 2\nt: add %r3, 4", 4},
      {"untaken plain", "ld.w %r3, 0\ncmp %r1, %r1\njrne t\nadd %r3, 1\nadd %r3, 2\nt: add %r3, 4", 7},
      {"the branch decides on the flags from before its slot",
       "ld.w %r3, 0\nld.w %r5, 0\ncmp %r1, %r1\njrne.d t\nld.w %psr, %r5\nadd %r3, 2\nt: add %r3, 4", 6},
      {"jp.d: slot then target", "ld.w %r3, 0\njp.d t\nadd %r3, 1\nadd %r3, 2\nt: add %r3, 4", 5},
      {"jp %rb ignores bit 0", "ld.w %r3, 0\nxld.w %r6, t+1\njp %r6\nadd %r3, 2\nt: add %r3, 4", 4},
      {"jp.d %rb", "ld.w %r3, 0\nxld.w %r6, t\njp.d %r6\nadd %r3, 1\nadd %r3, 2\nt: add %r3, 4", 5},
      {"call and ret", "ld.w %r3, 0\ncall f\nadd %r3, 1\njp e\nf: add %r3, 8\nret\ne: nop", 9},
      {"ret.d runs its slot", "ld.w %r3, 0\ncall f\nadd %r3, 1\njp e\nf: ret.d\nadd %r3, 8\ne: nop", 9},
      {"call.d sign8 returns past the slot",
       "ld.w %r3, 0\ncall.d f\nadd %r3, 1\nadd %r3, 2\njp e\nf: add %r3, 16\nret\ne: nop", 19},
      {"loop with a delayed back edge",
       "ld.w %r3, 0\nld.w %r4, 5\nl: sub %r4, 1\njrne.d l\nadd %r3, 3", 15},
  };
  for (const FlowCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Run(c.source), StopReason::kBreak);
    EXPECT_EQ(core.r(3), c.want_r3);
    // Catches a call whose push is not matched by its ret; rows without a call must not move sp at
    // all.
    EXPECT_EQ(core.sp(), kStack);
  }
}

TEST_F(CoreTest, CallsPushTheirReturnAddress) {
  const std::string src = R"(
        xld.w   %r5, f
        ld.w    %r3, 0
a:      call.d  %r5
        add     %r3, 1
        add     %r3, 16
        brk
f:      ld.w    %r4, [%sp]
        ret
)";
  ASSERT_EQ(Run(src), StopReason::kBreak);
  // The callee copies the top of stack to r4 before returning. Instructions are two bytes, so a +
  // 2 is the slot and a + 4 the first word after it.
  EXPECT_EQ(core.r(4), Sym("a") + 4);
  // 1 from the slot plus 16 after the return. Returning to a + 2 would run the slot a second time
  // and give 18.
  EXPECT_EQ(core.r(3), 17u);

  // Without a delay slot the return address is the word right after the call, b + 2, which here is
  // the brk.
  const std::string plain = "b: call f\nbrk\nf: ld.w %r4, [%sp]\nret";
  ASSERT_EQ(Run(plain), StopReason::kBreak);
  EXPECT_EQ(core.r(4), Sym("b") + 2);

  // call.d stores its return address with the sp from before its slot; a
  // slot that moves sp does not move that store.
  const std::string slot_sp = R"(
        xld.w   %r6, f
        call.d  %r6
        sub     %sp, 1
back:   jp      e
f:      ld.w    %r3, [%sp+1]
        add     %sp, 1
        ret
e:      nop
)";
  // The return address goes to kStack - 4, then the slot lowers sp by one more word to kStack - 8.
  // The callee therefore finds it at [%sp+1] and must undo the slot's change before ret, or ret
  // would pop the wrong word.
  ASSERT_EQ(Run(slot_sp), StopReason::kBreak);
  EXPECT_EQ(core.r(3), Sym("back"));
  // Balanced only if the callee's add, the slot's sub and the push and pop of the call cancel out.
  EXPECT_EQ(core.sp(), kStack);
}

// Branch displacements from raw words, with and without ext: the distance
// counts from the branch word, not from its first ext.
TEST_F(CoreTest, BranchTargetsFromTheBranchWord) {
  // Uses raw words instead of assembly, so the displacement encoding is checked without depending
  // on the assembler's own branch arithmetic.
  struct Case {
    std::uint32_t at;
    std::vector<std::uint16_t> words;
    std::uint32_t psr;
    std::uint32_t target;
    // One per ext plus one for the branch, because Step counts an ext as an instruction of its
    // own.
    int steps;  // instructions up to the branch (a slot runs with its branch)
  };
  // The field counts halfwords. Alone it is signed: 0xFF is -1, so the target is 0x1000 - 2 =
  // 0x0FFE. After an ext it holds just the low eight bits: with ext 0, 0xFE is 254 halfwords or
  // 508 bytes, and the branch word at 0x5002 leads to 0x51FE. With two ext the branch word is at
  // 0x0104, so +0x400000 gives 0x400104.
  const std::vector<Case> cases = {
      {0x1000, {0x1AFF}, 0, 0x0FFE, 1},                    // jrne -1
      {0x4000, {0x127F}, 0, 0x40FE, 1},                    // jruge 127
      {0x4000, {0x0980, 0x0000}, 0, 0x3F00, 1},            // jrgt.d -128, slot nop
      {0x5000, {0xDFFF, 0x1EFE}, 0, 0x4FFE, 2},            // ext 0x1fff / jp 0xfe: -4
      {0x5000, {0xC000, 0x1EFE}, 0, 0x51FE, 2},            // ext 0 / jp 0xfe: +508
      {0x0100, {0xC008, 0xC000, 0x1E00}, 0, 0x400104, 3},  // two ext: +0x400000
      {0x0100, {0xC00F, 0xC000, 0x1E00}, 0, 0x400104, 3},  // bits 2:0 of the first ext ignored
      {0x0800, {0xC000, 0x1802}, psr::kZ, 0x0806, 2},      // ext 0 / jreq 2
      {0x0800, {0xC000, 0x1802}, 0, 0x0804, 2},            // not taken: next word
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    // Poke goes around Load, so pc and PSR have to be set by hand for each case.
    Poke(c.at, c.words);
    core.pc() = c.at;
    core.psr() = c.psr;
    // kLimit is the good outcome here: Step allows one cycle, so the run stops on its budget after
    // one instruction. Any other reason means a fault or a brk.
    for (int i = 0; i < c.steps; ++i) ASSERT_EQ(Step(), StopReason::kLimit);
    EXPECT_EQ(core.pc(), c.target);
  }
  // ext 0x1fff / ext 0x1fff / call (field 0xff) at 0x6004: back 2 bytes,
  // pushing the address after the call.
  Poke(0x6000, {0xDFFF, 0xDFFF, 0x1CFF});
  // The loop above left pc at its last target, and the call pushes, so both pc and sp need fresh
  // values.
  core.pc() = 0x6000;
  core.sp() = kStack;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Step(), StopReason::kLimit);
  // With both ext all ones, field 0xFF stands for -1 halfword: 0x6004 - 2 = 0x6002. Counting from
  // the first ext would give 0x5FFE instead.
  EXPECT_EQ(core.pc(), 0x6002u);
  EXPECT_EQ(Word(kStack - 4), 0x6006u);
}

TEST_F(CoreTest, LoadsAndStoresOfEachSizeAndMode) {
  // r1 and r2 are checked after each run even where they should not change, so a wrong
  // post-increment or a clobbered source register shows up.
  struct Case {
    const char* source;
    std::uint32_t r1, r2;
    std::uint32_t want_r1, want_r2;
    std::uint32_t want_w0, want_w1;  // words at 0x1000 and 0x1004 afterwards
  };
  // Little-endian in memory, so the bytes from 0x1000 up are 80 81 82 83 F4 5D 6E 7F. They are all
  // different, which makes a wrong address visible in the loaded value, and those with the top bit
  // set separate sign from zero extension.
  constexpr std::uint32_t w0 = 0x83828180;
  constexpr std::uint32_t w1 = 0x7F6E5DF4;
  // Alignment applies to the final address: "ext 3 / ld.h" with r2 = 0x1001 reads 0x1004 and is
  // valid. For %sp forms, ld.h with field 1 reads 0x1000 + 1 * 2 = 0x1002, whereas after "ext 0" a
  // field of 2 is a plain byte offset that reaches the same halfword.
  const std::vector<Case> cases = {
      {"ld.b %r1, [%r2]", 0, 0x1000, 0xFFFFFF80, 0x1000, w0, w1},
      {"ld.ub %r1, [%r2]+", 0, 0x1000, 0x80, 0x1001, w0, w1},
      {"ld.b %r1, [%r2]+", 0, 0x1007, 0x7F, 0x1008, w0, w1},
      {"ld.h %r1, [%r2]", 0, 0x1000, 0xFFFF8180, 0x1000, w0, w1},
      {"ld.h %r1, [%r2]+", 0, 0x1006, 0x7F6E, 0x1008, w0, w1},
      {"ld.uh %r1, [%r2]+", 0, 0x1002, 0x8382, 0x1004, w0, w1},
      {"ld.w %r1, [%r2]", 0, 0x1004, w1, 0x1004, w0, w1},
      {"ld.w %r1, [%r2]+", 0, 0x1000, w0, 0x1004, w0, w1},
      {"ext 4\nld.w %r1, [%r2]", 0, 0x1000, w1, 0x1000, w0, w1},
      {"ext 0\next 0x1000\nld.ub %r1, [%r2]", 0, 0, 0x80, 0, w0, w1},
      {"ext 3\nld.h %r1, [%r2]", 0, 0x1001, 0x5DF4, 0x1001, w0, w1},
      {"ld.b [%r2], %r1", 0x1234, 0x1001, 0x1234, 0x1001, 0x83823480, w1},
      {"ld.b [%r2]+, %r1", 0x1234, 0x1001, 0x1234, 0x1002, 0x83823480, w1},
      {"ld.h [%r2]+, %r1", 0xABCD1234, 0x1002, 0xABCD1234, 0x1004, 0x12348180, w1},
      {"ld.w [%r2]+, %r1", 0xABCD1234, 0x1004, 0xABCD1234, 0x1008, w0, 0xABCD1234},
      {"ext 3\nld.b [%r2], %r1", 0x99, 0x1001, 0x99, 0x1001, w0, 0x7F6E5D99},
      {"ext 2\nld.h [%r2], %r1", 0x5555, 0x1000, 0x5555, 0x1000, 0x55558180, w1},
      // %sp relative (sp = 0x1000 here): the field counts access units, an
      // ext makes it a byte offset
      {"ld.w %r1, [%sp+1]", 0, 0, w1, 0, w0, w1},
      {"ld.h %r1, [%sp+1]", 0, 0, 0xFFFF8382, 0, w0, w1},
      {"ld.uh %r1, [%sp+3]", 0, 0, 0x7F6E, 0, w0, w1},
      {"ld.b %r1, [%sp+4]", 0, 0, 0xFFFFFFF4, 0, w0, w1},
      {"ld.ub %r1, [%sp+3]", 0, 0, 0x83, 0, w0, w1},
      {"ext 0\nld.uh %r1, [%sp+2]", 0, 0, 0x8382, 0, w0, w1},
      {"ext 0\nld.w %r1, [%sp+4]", 0, 0, w1, 0, w0, w1},
      {"ld.b [%sp+2], %r1", 0x11, 0, 0x11, 0, 0x83118180, w1},
      {"ld.h [%sp+2], %r1", 0x2211, 0, 0x2211, 0, w0, 0x7F6E2211},
      {"ld.w [%sp+1], %r1", 0xCAFE, 0, 0xCAFE, 0, w0, 0xCAFE},
      {"ext 0\nld.w [%sp+4], %r1", 0xBEEF, 0, 0xBEEF, 0, w0, 0xBEEF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // Both words are rewritten for each row, since the store rows change them.
    bus.Write32(0x1000, w0);
    bus.Write32(0x1004, w1);
    // Load is called directly because Run would start the snippet with sp at kStack. The sp
    // override must come after it, as Load sets sp too.
    image = Load(std::string(c.source));
    core.r(1) = c.r1;
    core.r(2) = c.r2;
    core.sp() = 0x1000;
    // Run takes an absolute cycle count, not a duration, so the budget is added to the cycles
    // already spent on this core.
    ASSERT_EQ(core.Run(core.cycles() + 1000), StopReason::kBreak);
    EXPECT_EQ(core.r(1), c.want_r1);
    EXPECT_EQ(core.r(2), c.want_r2);
    // Both words are compared for loads as well as stores, so a store that is too wide or lands
    // beside its target fails.
    EXPECT_EQ(Word(0x1000), c.want_w0);
    EXPECT_EQ(Word(0x1004), c.want_w1);
  }
}

TEST_F(CoreTest, BitOperationsOnMemoryBytes) {
  struct Case {
    const char* source;
    std::uint8_t before;
    std::uint8_t after;
    // Only the last three characters matter; the check below replaces the N column.
    const char* flags;
  };
  // btst sets Z when the tested bit is 0: bit 3 of 0xF7 is clear, giving Z. The writing forms
  // change the byte and leave the flags alone, even when the result is 0x00 as in the bnot row.
  const std::vector<Case> cases = {
      {"btst [%r2], 3", 0x08, 0x08, "----"},
      {"btst [%r2], 3", 0xF7, 0xF7, "-Z--"},
      {"bset [%r2], 7", 0x00, 0x80, "----"},
      {"bclr [%r2], 0", 0xFF, 0xFE, "----"},
      {"bnot [%r2], 4", 0x10, 0x00, "----"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    bus.Write8(0x1000, c.before);
    // N is set on entry so that the check can show it survives; starting from PSR 0 could not tell
    // "kept" from "cleared".
    ASSERT_EQ(Run(c.source, {{2, 0x1000}}, psr::kN), StopReason::kBreak);
    EXPECT_EQ(Byte(0x1000), c.after);
    EXPECT_EQ(FlagText(core.psr()), std::string("N") + std::string(c.flags).substr(1));
  }
  // The ext adds a byte displacement to the base: 0x1000 + 0x20. Starting from 0x40, the expected
  // 0x41 also shows that the other bits are kept.
  bus.Write8(0x1020, 0x40);
  ASSERT_EQ(Run("ext 0x20\nbset [%r2], 0", {{2, 0x1000}}), StopReason::kBreak);
  EXPECT_EQ(Byte(0x1020), 0x41u);
}

TEST_F(CoreTest, PushnPopnWalkTheRegisterRange) {
  // r7 takes a copy of sp between push and pop, and r0 to r2 are cleared there, so their final
  // values can only come from the stack.
  const std::string src = "pushn %r2\nld.w %r7, %sp\nld.w %r0, 0\nld.w %r1, 0\nld.w %r2, 0\npopn %r2";
  ASSERT_EQ(Run(src, {{0, 0xA0}, {1, 0xA1}, {2, 0xA2}, {3, 0xA3}}), StopReason::kBreak);
  // Three registers of four bytes. r2 is pushed first and ends up highest, r0 last and lowest,
  // which is the order popn has to reverse.
  EXPECT_EQ(core.r(7), kStack - 12);
  EXPECT_EQ(Word(kStack - 12), 0xA0u);
  EXPECT_EQ(Word(kStack - 8), 0xA1u);
  EXPECT_EQ(Word(kStack - 4), 0xA2u);
  EXPECT_EQ(core.r(0), 0xA0u);
  EXPECT_EQ(core.r(1), 0xA1u);
  EXPECT_EQ(core.r(2), 0xA2u);
  // r3 lies just above the range, so this guards against popn loading one register too many.
  EXPECT_EQ(core.r(3), 0xA3u);
  EXPECT_EQ(core.sp(), kStack);

  // The widest range: 16 registers take 64 bytes. There is no popn, so sp stays lowered, and the
  // next Load resets it.
  ASSERT_EQ(Run("pushn %r15", {{0, 0x10}, {15, 0x1F}}), StopReason::kBreak);
  EXPECT_EQ(core.sp(), kStack - 64);
  EXPECT_EQ(Word(kStack - 4), 0x1Fu);
  EXPECT_EQ(Word(kStack - 64), 0x10u);
}

TEST_F(CoreTest, SpecialRegistersAndSpAdjust) {
  // The sp adjustments count words, so 1023 moves sp by 4092 bytes. PSR is written first with the
  // implemented bits and then with all ones to see which stick, and is cleared again at the end
  // before the brk.
  const std::string src = R"(
        ld.w    %alr, %r1
        ld.w    %ahr, %r2
        ld.w    %r4, %alr
        ld.w    %r5, %ahr
        ld.w    %r6, %sp
        sub     %sp, 1023
        ld.w    %r7, %sp
        add     %sp, 1023
        xld.w   %r8, 0xFDF
        ld.w    %psr, %r8
        ld.w    %r9, %psr
        ld.w    %r10, -1
        ld.w    %psr, %r10
        ld.w    %r10, %psr
        ld.w    %r11, 0
        ld.w    %psr, %r11
)";
  ASSERT_EQ(Run(src, {{1, 0x11}, {2, 0x22}}), StopReason::kBreak);
  EXPECT_EQ(core.r(4), 0x11u);
  EXPECT_EQ(core.r(5), 0x22u);
  EXPECT_EQ(core.r(6), kStack);
  EXPECT_EQ(core.r(7), kStack - 4092);
  EXPECT_EQ(core.sp(), kStack);
  EXPECT_EQ(core.r(9), 0xFDFu);   // flags, IE, DS, MO and IL round-trip
  EXPECT_EQ(core.r(10), 0xFDFu);  // unused bits read 0
}

TEST_F(CoreTest, MultiplyIntoAlrAhr) {
  struct Case {
    const char* source;
    std::uint32_t r1, r2;
    std::uint32_t alr, ahr;
  };
  // The same operands in signed and unsigned form show the difference: halfword 0xFFFF times 3 is
  // -3 = 0xFFFFFFFD signed, but 0x2FFFD unsigned. The second row puts junk in the upper halves,
  // which the halfword forms must ignore: 2 * 3 = 6. Squaring 0x80000000 gives 2^62, so only AHR
  // is nonzero.
  const std::vector<Case> cases = {
      {"mlt.h %r1, %r2", 0xFFFF, 3, 0xFFFFFFFD, 0x5555},  // ahr untouched
      {"mlt.h %r1, %r2", 0x12340002, 0xABCD0003, 6, 0x5555},
      {"mltu.h %r1, %r2", 0xFFFF, 3, 0x2FFFD, 0x5555},
      {"mltu.h %r1, %r2", 0xFFFF, 0xFFFF, 0xFFFE0001, 0x5555},
      {"mlt.w %r1, %r2", 0xFFFFFFFF, 2, 0xFFFFFFFE, 0xFFFFFFFF},
      {"mlt.w %r1, %r2", 0x80000000, 0x80000000, 0, 0x40000000},
      {"mltu.w %r1, %r2", 0xFFFFFFFF, 2, 0xFFFFFFFE, 1},
      {"mltu.w %r1, %r2", 0xFFFFFFFF, 0xFFFFFFFF, 1, 0xFFFFFFFE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    image = Load(c.source);
    core.r(1) = c.r1;
    core.r(2) = c.r2;
    // Run presets general registers and PSR but not these two, hence the manual setup. 0x5555 is a
    // marker that exposes whether a form writes AHR.
    core.alr() = 0x5555;
    core.ahr() = 0x5555;
    // Z is set on entry and must still be the only flag afterwards, though none of the products is
    // zero.
    core.psr() = psr::kZ;
    ASSERT_EQ(core.Run(core.cycles() + 100), StopReason::kBreak);
    EXPECT_EQ(core.alr(), c.alr);
    EXPECT_EQ(core.ahr(), c.ahr);
    EXPECT_EQ(core.psr(), psr::kZ);
  }
}

TEST_F(CoreTest, MacSumsHalfwordProducts) {
  // Two pairs of signed halfwords: 2 * 5 + (-3) * 7 = 10 - 21 = -11.
  bus.Write16(0x1000, 2);
  bus.Write16(0x1002, 0xFFFD);  // -3
  bus.Write16(0x1100, 5);
  bus.Write16(0x1102, 7);
  image = Load("mac %r1");
  // r1 is the pair count; the two registers after it, r2 and r3, point to the operand arrays.
  core.r(1) = 2;
  core.r(2) = 0x1000;
  core.r(3) = 0x1100;
  // Load does not clear the accumulator pair, so it is zeroed here to make the sum predictable.
  core.alr() = 0;
  core.ahr() = 0;
  ASSERT_EQ(core.Run(core.cycles() + 100), StopReason::kBreak);
  EXPECT_EQ(core.alr(), static_cast<std::uint32_t>(-11));
  // The sum is 64 bits wide, so a negative result fills AHR with sign bits.
  EXPECT_EQ(core.ahr(), 0xFFFFFFFFu);
  // The count runs down to zero, and each pointer advances by two halfwords, four bytes.
  EXPECT_EQ(core.r(1), 0u);
  EXPECT_EQ(core.r(2), 0x1004u);
  EXPECT_EQ(core.r(3), 0x1104u);
}

// The step division as the vendor's runtime uses it: the quotient in ALR
// and the remainder in AHR, truncated toward zero, for both signs.
TEST_F(CoreTest, StepDivisionGivesQuotientAndRemainder) {
  std::string steps;
  // One div1 for each of the 32 quotient bits.
  for (int i = 0; i < 32; ++i) steps += "div1 %r13\n";
  // The dividend starts in ALR and the divisor stays in r13. The signed form needs div2s and div3s
  // after the steps to finish the result; the unsigned form below goes without them.
  const std::string sdiv = "ld.w %alr, %r12\ndiv0s %r13\n" + steps + "div2s %r13\ndiv3s\nld.w %r10, %alr\nld.w %r11, %ahr";
  const std::string udiv = "ld.w %alr, %r12\ndiv0u %r13\n" + steps + "ld.w %r10, %alr\nld.w %r11, %ahr";
  // The smallest int is written as -2147483647 - 1 because 2147483648 does not fit an int. It must
  // not be paired with -1, and no divisor may be 0: the expected values come from the host's a / b
  // and a % b, which are undefined for those.
  const std::pair<std::int32_t, std::int32_t> signed_cases[] = {
      {7, 2}, {-7, 2}, {7, -2}, {-7, -2}, {100, 7}, {-5, 10}, {5, 10}, {0, 3},
      {0x7FFFFFFF, 1}, {-2147483647, 3}, {-2147483647 - 1, 2}, {123456789, -1000},
  };
  for (const auto& [a, b] : signed_cases) {
    SCOPED_TRACE(std::to_string(a) + " / " + std::to_string(b));
    ASSERT_EQ(Run(sdiv, {{12, static_cast<std::uint32_t>(a)}, {13, static_cast<std::uint32_t>(b)}}), StopReason::kBreak);
    // C++ also truncates toward zero, so the host operators serve as the reference: -7 / 2 is -3
    // with remainder -1, and -5 / 10 is 0 with remainder -5.
    EXPECT_EQ(static_cast<std::int32_t>(core.r(10)), a / b);
    EXPECT_EQ(static_cast<std::int32_t>(core.r(11)), a % b);
  }
  // Operands with the top bit set would be negative if read as signed, so these rows fail if the
  // unsigned form treats them that way.
  const std::pair<std::uint32_t, std::uint32_t> unsigned_cases[] = {
      {7, 2}, {0xFFFFFFFF, 1}, {0xFFFFFFFF, 0x10000}, {0x80000001, 3}, {5, 0xFFFFFFFF}, {1000000, 1000},
  };
  for (const auto& [a, b] : unsigned_cases) {
    SCOPED_TRACE(std::to_string(a) + " /u " + std::to_string(b));
    ASSERT_EQ(Run(udiv, {{12, a}, {13, b}}), StopReason::kBreak);
    EXPECT_EQ(core.r(10), a / b);
    EXPECT_EQ(core.r(11), a % b);
  }
}

// The vendor's signed loop: eight div1 per pass, a sub counter, and PSR
// restored in the jrne.d slot because div1 depends on it.
TEST_F(CoreTest, StepDivisionSurvivesALoopThatRestoresPsr) {
  std::string eight;
  for (int i = 0; i < 8; ++i) eight += "div1 %r13\n";
  // r5 takes PSR right after div0s, before anything else changes it. Four passes of eight steps
  // make 32. The sub overwrites the flags; jrne.d decides on them, and its slot then puts the
  // division state back. The slot also runs on the last, untaken pass, so div2s sees the restored
  // PSR too.
  const std::string src = "ld.w %alr, %r12\ndiv0s %r13\nld.w %r5, %psr\nld.w %r4, 4\nl: " + eight +
                          "sub %r4, 1\njrne.d l\nld.w %psr, %r5\ndiv2s %r13\ndiv3s\nld.w %r10, %alr\nld.w %r11, %ahr";
  ASSERT_EQ(Run(src, {{12, static_cast<std::uint32_t>(-1000)}, {13, 7}}), StopReason::kBreak);
  // 142 * 7 = 994, so -1000 leaves -6; the remainder takes the sign of the dividend.
  EXPECT_EQ(static_cast<std::int32_t>(core.r(10)), -142);
  EXPECT_EQ(static_cast<std::int32_t>(core.r(11)), -6);
}

TEST_F(CoreTest, IntAndRetiSaveAndRestorePsrAndPc) {
  const std::string src = R"(
        ld.w    %r1, 0x10       ; IE
        ld.w    %psr, %r1
a:      int     2
        ld.w    %r7, %psr
        brk
handler:
        ld.w    %r4, [%sp]      ; saved PSR
        ld.w    %r5, [%sp+1]    ; return address
        ld.w    %r6, %psr
        reti
)";
  // Run cannot be used: the vector needs the handler's address, known only after assembly, and
  // must be in memory before the core starts.
  image = Load(src);
  core.ttbr = 0x1000;
  // "int 2" fetches its handler from byte offset 0x38 of the table at ttbr.
  bus.Write32(0x1000 + 0x38, Sym("handler"));
  ASSERT_EQ(core.Run(core.cycles() + 1000), StopReason::kBreak);
  // PSR is pushed after the return address and so lies at the lower address, [%sp].
  EXPECT_EQ(core.r(4), 0x10u);
  EXPECT_EQ(core.r(5), Sym("a") + 2);
  // IE was set before the int, so seeing it clear here means that entering the handler cleared it.
  EXPECT_EQ(core.r(6) & psr::kIE, 0u);
  // Read after reti, this shows that IE came back from the saved PSR.
  EXPECT_EQ(core.r(7), 0x10u);
  EXPECT_EQ(core.sp(), kStack);
}

TEST_F(CoreTest, ResetLoadsThePcFromTheVectorBase) {
  core.ttbr = 0x1000;
  // Odd on purpose: the core must drop bit 0, turning 0x2345 into pc 0x2344.
  bus.Write32(0x1000, 0x2345);
  // Nonzero, so that the check below can tell a cleared PSR from one that was never touched.
  core.psr() = 0xFF;
  ASSERT_TRUE(core.Reset());
  EXPECT_EQ(core.pc(), 0x2344u);
  EXPECT_EQ(core.psr(), 0u);
}

// Faults stop the run at the offending instruction.
TEST_F(CoreTest, FaultsStopAtTheOffendingInstruction) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> words;  // at 0x800
    std::uint32_t r1;
    StopReason want;
    // For a fault in a delay slot this is the slot's address, 0x802, not that of the branch at
    // 0x800.
    std::uint32_t fault_pc;
  };
  // Raw words, since most of these are not valid programs. No brk is added, so each row has to
  // stop by itself. In "three ext" the third ext is already the fault, at 0x804, and the word
  // after it is not reached. In the slot rows, 0x1F02 is a delayed jump that puts the following
  // word in its slot.
  const std::vector<Case> cases = {
      {"class 7", {0xE000}, 0, StopReason::kUndefined, 0x800},
      {"PE push", {0x0000, 0x0013}, 0, StopReason::kUndefined, 0x802},
      {"PE shift by 16+", {0x2301}, 0, StopReason::kUndefined, 0x800},
      {"bit op with bit 3 set", {0xA848}, 0, StopReason::kUndefined, 0x800},
      {"special register 4", {0xA014}, 0, StopReason::kUndefined, 0x800},
      {"three ext", {0xC000, 0xC000, 0xC000, 0x6C01}, 0, StopReason::kExtOverflow, 0x804},
      {"odd halfword load", {0x2810}, 0x1001, StopReason::kMisaligned, 0x800},
      {"word store at +2", {0x3C10}, 0x1002, StopReason::kMisaligned, 0x800},
      {"unmapped load", {0x3010}, 0x300000, StopReason::kBusError, 0x800},
      {"load in a delay slot", {0x1F02, 0x3010}, 0x1000, StopReason::kBadSlot, 0x802},
      {"ext in a delay slot", {0x1F02, 0xC000}, 0, StopReason::kBadSlot, 0x802},
      {"branch in a delay slot", {0x1F02, 0x1E00}, 0, StopReason::kBadSlot, 0x802},
      {"pushn in a delay slot", {0x0740, 0x0201}, 0, StopReason::kBadSlot, 0x802},
      {"mlt.w in a delay slot", {0x1F02, 0xAA21}, 0, StopReason::kBadSlot, 0x802},
      {"undefined in a delay slot", {0x1F02, 0xE000}, 0, StopReason::kUndefined, 0x802},
      {"brk", {0x0400}, 0, StopReason::kBreak, 0x800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Poke(kCode, c.words);
    core.pc() = kCode;
    core.sp() = kStack;
    core.r(1) = c.r1;
    // EXPECT instead of ASSERT lets the remaining rows run after a failure, as each one sets up
    // its own code, pc, sp and r1.
    EXPECT_EQ(core.Run(core.cycles() + 100), c.want);
    EXPECT_EQ(core.fault_pc(), c.fault_pc);
    // pc stays on the faulting word instead of moving past it, and the brk row behaves the same
    // way.
    EXPECT_EQ(core.pc(), c.fault_pc);
    // The misaligned rows use no displacement, so the faulting address is exactly r1.
    if (c.want == StopReason::kMisaligned) {
      EXPECT_EQ(core.fault_address(), c.r1);
    }
  }
}

class VectoredFaultTest : public CoreFixture {
 protected:
  // The config is given to the core at construction, so this mode needs a fixture of its own and
  // cannot be switched on inside a CoreTest.
  VectoredFaultTest() : CoreFixture(CoreConfig{.faults_to_vectors = true}) {}
};

// With faults taken through the vector table, the handler sees the faulting
// address as its return address.
TEST_F(VectoredFaultTest, FaultsEnterTheirHandlers) {
  struct Case {
    std::uint16_t word;
    // Byte offset into the table at ttbr, not a vector number.
    std::uint32_t vector;
  };
  const Case cases[] = {{0xE000, 0x0C}, {0x2811, 0x18}};  // undefined; ld.h %r1, [%r1] odd
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vector);
    core.ttbr = 0x1000;
    bus.Write32(0x1000 + c.vector, 0x3000);
    Poke(0x3000, {0x0400});  // brk in the handler
    Poke(kCode, {c.word});
    core.pc() = kCode;
    core.sp() = kStack;
    core.r(1) = 0x1001;
    // IE is set so the test can see it both saved on the stack and cleared on entry.
    core.psr() = psr::kIE;
    // kBreak comes from the handler's brk. With faults not vectored, the run would stop with
    // kUndefined or kMisaligned instead.
    ASSERT_EQ(core.Run(core.cycles() + 100), StopReason::kBreak);
    EXPECT_EQ(core.pc(), 0x3000u);
    // Same frame as for int: return address above, PSR below. The return address is the faulting
    // word itself, not the one after it.
    EXPECT_EQ(Word(kStack - 4), kCode);
    EXPECT_EQ(Word(kStack - 8), psr::kIE);
    EXPECT_EQ(core.psr() & psr::kIE, 0u);
  }
}

// The trace shows every executed word, the slot included, with the operand
// an ext chain gives its instruction.
TEST_F(CoreTest, TraceListsExecutedWordsWithEffectiveOperands) {
  // Declared before the tracer because the callback holds a reference to it.
  std::vector<std::string> lines;
  Tracer tracer([&](const std::string& l) { lines.push_back(l); });
  tracer.Attach(core);
  ASSERT_EQ(Run("ext 0x10\nld.w %r0, [%r1]\njp.d t\nadd %r0, 1\nnop\nt: nop", {{1, 0x1000}}), StopReason::kBreak);
  // ext, ld.w, jp.d, its slot, the nop at t and the final brk. The nop that the jump skips must
  // not be listed.
  ASSERT_EQ(lines.size(), 6u);
  // rfind with position 0 is a starts-with test, so text after the instruction may vary without
  // breaking this.
  EXPECT_EQ(lines[0].rfind("00000800  c010  ext 0x10", 0), 0u) << lines[0];
  EXPECT_NE(lines[1].find("ld.w %r0, [%r1]"), std::string::npos) << lines[1];
  // The displacement comes from the ext, not from the load's own word, so it appears on this line
  // only if the tracer combines the two.
  EXPECT_NE(lines[1].find("0x10"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[3].rfind("00000806  6010  add %r0, 1", 0), 0u) << lines[3];
  // 0x80a is the target; the skipped nop would have been at 0x808.
  EXPECT_EQ(lines[4].rfind("0000080a  0000  nop", 0), 0u) << lines[4];
  EXPECT_EQ(lines[5].rfind("0000080c  0400  brk", 0), 0u) << lines[5];
}

// Cycle counts where the manuals give them; they set how fast the core polls
// and sends on the simulated wire.
TEST_F(CoreTest, CycleCountsOfDocumentedInstructions) {
  struct Case {
    const char* source;
    std::uint64_t cycles;
  };
  // Cost of the whole snippet, so the ext row counts one cycle for the ext and one for the add.
  // "pushn %r3" stores r0 to r3, four registers, hence 5; "popn %r0" moves one, hence 2.
  const Case cases[] = {
      {"add %r1, %r2", 1},
      {"sub %r1, 63", 1},
      {"ld.w %r1, [%sp+1]", 2},
      {"ld.ub %r1, [%sp+1]", 2},
      {"ld.b [%sp+1], %r1", 2},
      {"pushn %r3", 5},  // N registers: N + 1
      {"popn %r0", 2},
      {"mlt.w %r1, %r2", 5},
      {"mltu.h %r1, %r2", 1},
      {"btst [%r2], 1", 3},
      {"ext 1\nadd %r1, %r2", 2},
  };
  // An empty body is just the appended brk. This must be the first run on the fresh core, because
  // the total cycle count is taken as the cost of that brk.
  ASSERT_EQ(Run(""), StopReason::kBreak);
  const std::uint64_t brk = core.cycles();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // The counter keeps growing from run to run, so each case is measured as a difference.
    const std::uint64_t before = core.cycles();
    ASSERT_EQ(Run(c.source, {{2, 0x1000}}), StopReason::kBreak);
    EXPECT_EQ(core.cycles() - before - brk, c.cycles);
  }
}

TEST_F(CoreTest, HaltStopsTheRun) {
  // The second load would make r1 equal 2, so r1 staying 1 shows that nothing after the halt was
  // executed.
  ASSERT_EQ(Run("ld.w %r1, 1\nhalt\nld.w %r1, 2"), StopReason::kHalt);
  EXPECT_EQ(core.r(1), 1u);
  EXPECT_TRUE(core.halted());
}

}  // namespace
}  // namespace zz::s1c33
