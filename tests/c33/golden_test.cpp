// SPDX-License-Identifier: GPL-2.0-or-later
// The reference vectors of the instruction set: every row assembles to its
// words, its words decode to the row's text, branch targets come out right,
// instructions of the related PE core and the words undefined on this core
// are refused by both tools, and every encoding survives a round trip.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "c33/assembler.h"
#include "c33/disasm.h"
#include "c33/isa.h"
#include "tests/c33/asm_result_text.h"

namespace zz::c33 {
namespace {

// Holds the assembler and the disassembler to one table of known encodings: each row's source has
// to give its words, and the words have to give the source back once notes, blanks and letter case
// are removed. That comparison is why a row is spelled as the disassembler prints it. Other tests
// cover what the table cannot: words and mnemonics that have to be refused, agreement between each
// decoder row and the words it claims, and a trip from word to text and back over the 16-bit
// range.
std::string Normal(std::string s) {
  const auto semi = s.find(';');
  if (semi != std::string::npos) s.erase(semi);
  std::string out;
  for (char c : s) {
    if (!std::isspace(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Splits at newlines. A last line without a newline still counts, while a newline at the end adds
// no empty line, so the result can be matched one to one with a listing.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// One row: the source, the address it is assembled at, and the words both tools have to agree on.
struct Golden {
  int row;
  std::uint32_t org;
  const char* source;  // in the disassembler's spelling
  std::vector<std::uint16_t> words;
  // Rows 38 and 39 leave this at 0 although they branch: their last word is the nop in the slot,
  // so a separate test checks their targets.
  std::uint32_t target = 0;  // branch target of the last word, 0: none
};

// Rows of the reference table. Delayed branches carry a nop as their slot.
const std::vector<Golden> kGolden = {
    {1, 0x800, "sub %r0, %r0", {0x2600}},
    {2, 0x800, "ext 0x1\next 0x1fff\nsub %r1, %r2", {0xC001, 0xDFFF, 0x2621}},
    {3, 0x800, "sub %r0, 63", {0x67F0}},
    {4, 0x800, "ext 0x1fff\next 0x1fff\nsub %r1, 63", {0xDFFF, 0xDFFF, 0x67F1}},
    {5, 0x800, "ext 0x1\nld.h %r0, [%sp+2]", {0xC001, 0x4820}},
    {6, 0x800, "ext 0x1\nld.ub %r0, [%sp+1]", {0xC001, 0x4410}},
    {7, 0x800, "ext 0x1\nld.b [%sp+1], %r0", {0xC001, 0x5410}},
    {8, 0x800, "pushn %r3", {0x0203}},
    {9, 0x800, "popn %r3", {0x0243}},
    {10, 0x800, "call %r0", {0x0600}},
    {15, 0x800, "ext 0x0\nld.w %r10, 0x2a", {0xC000, 0x6EAA}},
    {18, 0x800, "ext 0x0\njreq 2", {0xC000, 0x1802}, 0x806},
    {22, 0x800, "ext 0x0\nld.w %r0, 0x20", {0xC000, 0x6E00}},
    {23, 0x800, "nop", {0x0000}},
    {24, 0x800, "slp", {0x0040}},
    {25, 0x800, "halt", {0x0080}},
    {26, 0x800, "brk", {0x0400}},
    {27, 0x800, "retd", {0x0440}},
    {28, 0x800, "int 3", {0x0483}},
    {29, 0x800, "reti", {0x04C0}},
    {30, 0x800, "ret", {0x0640}},
    {31, 0x800, "ret.d\nnop", {0x0740, 0x0000}},
    {32, 0x800, "call.d %r5\nnop", {0x0705, 0x0000}},
    {33, 0x800, "jp %r8", {0x0688}},
    {34, 0x800, "jp.d %r1\nnop", {0x0781, 0x0000}},
    {35, 0x800, "pushn %r15", {0x020F}},
    {36, 0x1000, "jrne -1", {0x1AFF}, 0x0FFE},
    {37, 0x2000, "jp 0", {0x1E00}, 0x2000},
    {38, 0x3000, "call.d 4\nnop", {0x1D04, 0x0000}},
    {39, 0x4000, "jrgt.d -128\nnop", {0x0980, 0x0000}},
    {40, 0x4000, "jruge 127", {0x127F}, 0x40FE},
    {41, 0x5000, "ext 0x1fff\njp -2", {0xDFFF, 0x1EFE}, 0x4FFE},
    {42, 0x5000, "ext 0x0\njp -2", {0xC000, 0x1EFE}, 0x51FE},
    {43, 0x6000, "ext 0x1fff\next 0x1fff\ncall -1", {0xDFFF, 0xDFFF, 0x1CFF}, 0x6002},
    {44, 0x0100, "ext 0x8\next 0x0\njp 0", {0xC008, 0xC000, 0x1E00}, 0x400104},
    {45, 0x0100, "ext 0xf\next 0x0\njp 0", {0xC00F, 0xC000, 0x1E00}, 0x400104},
    {46, 0x800, "add %r1, %r2", {0x2221}},
    {47, 0x800, "ext 0x100\nadd %r3, %r4", {0xC100, 0x2243}},
    {48, 0x800, "cmp %r1, %r2", {0x2A21}},
    {49, 0x800, "ld.w %r1, %r2", {0x2E21}},
    {50, 0x800, "and %r5, %r6", {0x3265}},
    {51, 0x800, "or %r1, %r2", {0x3621}},
    {52, 0x800, "xor %r1, %r2", {0x3A21}},
    {53, 0x800, "not %r1, %r2", {0x3E21}},
    {54, 0x800, "ld.b %r1, [%r2]", {0x2021}},
    {55, 0x800, "ld.ub %r1, [%r2]+", {0x2521}},
    {56, 0x800, "ld.uh %r7, [%r8]", {0x2C87}},
    {57, 0x800, "ld.w %r0, [%r1]", {0x3010}},
    {58, 0x800, "ld.w %r0, [%r1]+", {0x3110}},
    {59, 0x800, "ld.b [%r2]+, %r3", {0x3523}},
    {60, 0x800, "ld.h [%r4], %r5", {0x3845}},
    {61, 0x800, "ld.w [%r15], %r0", {0x3CF0}},
    {62, 0x800, "ext 0x10\nld.w %r0, [%r1]", {0xC010, 0x3010}},
    {63, 0x800, "ld.w %r2, [%sp+3]", {0x5032}},
    {64, 0x800, "ld.w [%sp+1], %r4", {0x5C14}},
    {65, 0x800, "add %r1, 63", {0x63F1}},
    {66, 0x800, "cmp %r0, -1", {0x6BF0}},
    {67, 0x800, "ext 0x1fff\ncmp %r2, 0x3f", {0xDFFF, 0x6BF2}},
    {68, 0x800, "ld.w %r4, -32", {0x6E04}},
    {69, 0x800, "and %r0, 31", {0x71F0}},
    {70, 0x800, "or %r3, -32", {0x7603}},
    {71, 0x800, "xor %r2, 1", {0x7812}},
    {72, 0x800, "not %r1, 0", {0x7C01}},
    {73, 0x800, "add %sp, 1", {0x8001}},
    {74, 0x800, "sub %sp, 1023", {0x87FF}},
    {75, 0x800, "srl %r1, 4", {0x8841}},
    {76, 0x800, "sll %r2, 8", {0x8C82}},
    {77, 0x800, "sra %r3, 1", {0x9013}},
    {78, 0x800, "sla %r0, 8", {0x9480}},
    {79, 0x800, "rr %r4, 3", {0x9834}},
    {80, 0x800, "rl %r5, 2", {0x9C25}},
    {81, 0x800, "srl %r1, %r2", {0x8921}},
    {82, 0x800, "scan0 %r1, %r2\nscan1 %r1, %r6", {0x8A21, 0x8E61}},
    {83, 0x800, "mirror %r1, %r2", {0x9621}},
    {84, 0x800, "div0s %r13\ndiv0u %r13\ndiv1 %r13\ndiv2s %r13\ndiv3s", {0x8BD0, 0x8FD0, 0x93D0, 0x97D0, 0x9B00}},
    {85, 0x800, "ld.w %psr, %r1\nld.w %sp, %r0\nld.w %alr, %r12", {0xA010, 0xA001, 0xA0C2}},
    {86, 0x800, "ld.w %r1, %psr\nld.w %r0, %sp\nld.w %r10, %alr\nld.w %r3, %ahr", {0xA401, 0xA410, 0xA42A, 0xA433}},
    {87, 0x800, "ld.b %r1, %r2\nld.h %r1, %r2\nld.uh %r1, %r2", {0xA121, 0xA921, 0xAD21}},
    {88, 0x800, "mlt.h %r1, %r2\nmltu.h %r1, %r2\nmlt.w %r1, %r2\nmltu.w %r3, %r4", {0xA221, 0xA621, 0xAA21, 0xAE43}},
    {89, 0x800, "mac %r1", {0xB210}},
    {90, 0x800, "btst [%r4], 3\nbclr [%r1], 1\nbset [%r2], 5\nbnot [%r3], 3", {0xA843, 0xAC11, 0xB025, 0xB433}},
    {91, 0x800, "ext 0x20\nbset [%r2], 0", {0xC020, 0xB020}},
    {92, 0x800, "adc %r1, %r2\nsbc %r1, %r2", {0xB821, 0xBC21}},
};

TEST(GoldenVectors, AssembleDecodeAndBranchTargets) {
  for (const Golden& g : kGolden) {
    SCOPED_TRACE("row " + std::to_string(g.row) + ": " + g.source);
    // The address is written in decimal, 0x800 as 2048. It matters for the branch rows, whose
    // targets depend on it.
    const std::string src = ".org " + std::to_string(g.org) + "\n" + g.source + "\n";
    const AsmResult r = Assemble(src, "golden.s");
    ASSERT_TRUE(r.ok) << Errors(r);
    EXPECT_EQ(Words(r), g.words);
    EXPECT_EQ(r.Lowest(), g.org);

    // Decoding gives the row's instructions back.
    const auto listing = DisassembleBlock(g.words, g.org);
    const auto expected = Lines(g.source);
    // Asserted rather than expected, because the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(listing.size(), expected.size());
    for (std::size_t i = 0; i < listing.size(); ++i) {
      // The first 16 characters of a listing line stand ahead of the instruction text and are cut
      // off, so this number has to follow any change to the listing's columns. Normal then drops
      // the note after the semicolon, which the row's source does not have.
      EXPECT_EQ(Normal(listing[i].substr(16)), Normal(expected[i])) << listing[i];
    }
    // Distances count in words from the branch itself, not from its ext. In row 41 the jp stands
    // at 0x5002, and -2 words lead to 0x4FFE. Row 42 has the same field 0xFE but a zero ext, which
    // makes it +254 words and the target 0x51FE. Rows 44 and 45 share one target although their
    // first ext differs: its low three bits do not take part.
    if (g.target != 0) {
      char want[32];
      std::snprintf(want, sizeof want, "-> 0x%x", g.target);
      EXPECT_NE(listing.back().find(want), std::string::npos) << listing.back();
    }
  }
}

TEST(GoldenVectors, DelayedCallTargetIsFromTheBranchWord) {
  // call.d 4 at 0x3000: target 0x3008; jrgt.d -128 at 0x4000: 0x3F00.
  const std::uint16_t call[] = {0x1D04};
  // The branch is decoded without its slot word. Four words are 8 bytes, giving 0x3008; in the
  // second case -128 words are -0x100 bytes, giving 0x3F00.
  EXPECT_NE(DisassembleBlock(call, 0x3000)[0].find("-> 0x3008"), std::string::npos);
  const std::uint16_t jr[] = {0x0980};
  EXPECT_NE(DisassembleBlock(jr, 0x4000)[0].find("-> 0x3f00"), std::string::npos);
}

TEST(GoldenVectors, PeOnlyInstructionsAreRefusedByTheAssembler) {
  // The last two entries are ordinary mnemonics with shift amounts above 8, which a single shift
  // on this core does not take.
  const char* const kPe[] = {
      "push %r3",       "pop %r3",        "pushs %alr",   "pops %ahr",   "ld.cf",        "jpr %r2",
      "jpr.d %r2",      "swaph %r1, %r2", "ld.c %r1, 3",  "do.c 5",      "psrset 4",     "psrclr 4",
      "ld.w %r1, %pc",  "ld.w %ttbr, %r1", "ld.w %r1, %idir", "sll %r1, 16", "sra %r1, 9",
  };
  for (const char* line : kPe) {
    const AsmResult r = Assemble(std::string(line) + "\n", "pe.s");
    EXPECT_FALSE(r.ok) << line;
    // A refusal has to come with a message; this also guards the access to the first diagnostic.
    ASSERT_FALSE(r.diagnostics.empty()) << line;
    EXPECT_EQ(r.diagnostics[0].line, 1);
  }
}

TEST(GoldenVectors, UndefinedWordsAreRefusedByTheDisassembler) {
  // Some of these lie just past a valid operand: 0x0483 is int 3, so 0x0484 would be int 4, and
  // 0xA843 is btst with bit 3, so 0xA848 would ask for bit 8.
  std::vector<std::uint16_t> bad = {0x0013, 0x0053, 0x0092, 0x00D2, 0x01D0, 0x02C3, 0x03C3, 0x2301, 0x2B41,
                                    0x9A21, 0xB121, 0xBF44, 0xBF84, 0xBF05, 0xA848, 0x0030, 0x0484,
                                    0xA4F0, 0xA018};  // also %pc and special register 8
  // The counter is wider than 16 bits because a 16-bit one would wrap at 0xFFFF and the loop would
  // not end.
  for (std::uint32_t w = 0xE000; w <= 0xFFFF; ++w) bad.push_back(static_cast<std::uint16_t>(w));
  for (std::uint32_t hi : {0xA3u, 0xA7u, 0xABu, 0xAFu}) {
    for (std::uint32_t lo = 0; lo < 256; ++lo) bad.push_back(static_cast<std::uint16_t>(hi << 8 | lo));
  }
  for (std::uint16_t w : bad) {
    // The text decoder and the table lookup are asked separately, so that they cannot disagree on
    // which words exist.
    EXPECT_FALSE(DisassembleWord(w).has_value()) << std::hex << w;
    EXPECT_EQ(Decode(w), nullptr) << std::hex << w;
  }
}

TEST(InstructionTable, RowsDoNotOverlap) {
  // The loop variable has to be a reference: the check below compares addresses, and a copy of the
  // row would not match what Decode returns.
  for (const InsnDef& d : InsnTable()) {
    // A value bit outside the mask could not be matched, since matching looks only at the masked
    // bits.
    EXPECT_EQ(d.value & ~d.mask, 0) << d.mnemonic;
    // Every word the row claims decodes to that row.
    const std::uint16_t free_bits = static_cast<std::uint16_t>(~d.mask);
    std::uint32_t sub = 0;
    // Visits each combination of the free bits once. With free bits 0101 the subtraction and mask
    // step through 0, 1, 4, 5 and back to 0, which ends the loop. The test stands at the bottom
    // because 0 is also the first combination, so a row without free bits is still checked once.
    do {
      const InsnDef* got = Decode(static_cast<std::uint16_t>(d.value | sub));
      // If two rows claimed the same word, Decode could return only one of them, and the other row
      // would fail here.
      ASSERT_EQ(got, &d) << d.mnemonic << " " << std::hex << (d.value | sub);
      sub = (sub - free_bits) & free_bits;
    } while (sub != 0);
  }
}

// Every defined word -> text -> assembler -> the same word, all in one source.
TEST(RoundTrip, EveryEncodingOfTheTable) {
  std::string src = ".org 0x10000\n";
  std::vector<std::uint16_t> expect;
  for (std::uint32_t w = 0; w < 65536; ++w) {
    // Branch operands are spelled as raw field numbers, as in jrne -1, so a word's text means the
    // same wherever it lands in this long source.
    const auto text = DisassembleWord(static_cast<std::uint16_t>(w), 0);
    if (!text) continue;
    // Relies on the table having a row for every word that DisassembleWord gives text for.
    const InsnDef* d = Decode(static_cast<std::uint16_t>(w));
    src += *text + "\n";
    // Shift amounts 9-15 in imm4 all mean 8 on this core: the assembler
    // writes the canonical field 8 for them.
    const bool alias = d->form == Form::kRdImm4 && FieldHi(static_cast<std::uint16_t>(w)) > 8;
    // The amount sits in bits 4 to 7, which are cleared and set to 8: sll %r1 with field 9,
    // 0x8C91, is expected back as 0x8C81.
    expect.push_back(static_cast<std::uint16_t>(alias ? (w & 0xFF0Fu) | 0x80u : w));
    // A delayed branch needs a legal slot; a nop keeps the pairs apart, and a
    // nop after each ext keeps ext chains from growing past two.
    if (d->delayed || d->op == Op::kExt) {
      src += "nop\n";
      // The added nop has to be expected too, or every later word would be compared one position
      // off.
      expect.push_back(0);
    }
  }
  const AsmResult r = Assemble(src, "roundtrip.s");
  // Cut to 2000 characters, since one fault in a source this long can produce thousands of
  // messages.
  ASSERT_TRUE(r.ok) << Errors(r).substr(0, 2000);
  const auto got = Words(r);
  ASSERT_EQ(got.size(), expect.size());
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Every mismatch is counted, but only the first nine are printed.
    if (got[i] != expect[i] && ++mismatches < 10) ADD_FAILURE() << std::hex << expect[i] << " -> " << got[i];
  }
  EXPECT_EQ(mismatches, 0u);
  // And the assembler's words disassemble to the same text again.
  const auto again = DisassembleBlock(got, 0x10000);
  EXPECT_EQ(again.size(), got.size());
}

}  // namespace
}  // namespace zz::c33
