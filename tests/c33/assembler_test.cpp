// SPDX-License-Identifier: GPL-2.0-or-later
// Assembler behaviour beyond the single rows: symbols and expressions,
// directives, extended forms with their ext words and branch relaxation,
// delay-slot checks and diagnostics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c33/assembler.h"
#include "c33/disasm.h"
#include "c33/isa.h"
#include "tests/c33/asm_result_text.h"

namespace zz::c33 {
namespace {

// Feeds short assembly sources to Assemble and checks what comes back: symbol values, chunks and
// their bytes, 16-bit words, and diagnostics with their line numbers. Where ext words carry part
// of an operand or a branch distance, the words also go back through the disassembler, so that the
// composed value is checked and not only the bit pattern. The helpers feed these comparisons; a
// symbol that is not found fails the test but does not end it.
std::uint32_t Sym(const AsmResult& r, const char* name) {
  std::uint32_t v = 0xDEADBEEF;
  EXPECT_TRUE(r.Lookup(name, v)) << name;
  return v;
}

// The value an ext chain + immediate instruction produces, worked out by the
// disassembler's ext composition: the effective operand in its comment.
std::string Effective(const std::vector<std::uint16_t>& words, std::uint32_t org) {
  // Needs at least one word, since back() requires a line. The ext words come first and the
  // instruction they extend comes last, so the composed operand stands in the note of the last
  // line.
  const auto lines = DisassembleBlock(words, org);
  const auto& last = lines.back();
  const auto semi = last.find("; ");
  return semi == std::string::npos ? "" : last.substr(semi + 2);
}

TEST(Assembler, SymbolsExpressionsAndDirectives) {
  // The addresses run: two instructions put end at 0x1004, six bytes lead to 0x100A and two halves
  // to 0x100E. After the alignment, words stands at 0x1010 and the strings begin at 0x1018. The
  // fill starts at 0x101D, the space at 0x1023, and the last alignment moves 0x1025 to 0x1026.
  const char* src = R"(
        .equ    BASE, 0x1000
        COUNT = (end - start) / 2     ; forward reference
        .set    MASK, ~0xF0 & 0xFF
        .org    BASE
start:  ld.w    %r1, 5
        ld.w    %r2, MASK & 0x1f     # comment with '#'
end:
        .byte   1, -1, 'A', "hi", COUNT
        .half   0x1234, -2
        .align  4
words:  .word   words, 0xCAFEBABE
        .ascii  "ab"
        .asciz  "c\n"
        .fill   3, 2, 0x77
        .space  2, 0xEE
        .align  2
here:   .word   . - start, 1 << 4 | 1, 7 % 4, -8 >> 1
)";
  const AsmResult r = Assemble(src, "dir.s");
  ASSERT_TRUE(r.ok) << Errors(r);
  EXPECT_EQ(Sym(r, "start"), 0x1000u);
  EXPECT_EQ(Sym(r, "end"), 0x1004u);
  // COUNT is written before start and end are known and still comes out as (0x1004 - 0x1000) / 2 =
  // 2. It is used again as the last .byte value.
  EXPECT_EQ(Sym(r, "COUNT"), 2u);
  EXPECT_EQ(Sym(r, "MASK"), 0x0Fu);
  // Halves and words are stored low byte first. In the last row the dot is the address of here, so
  // 0x1026 - 0x1000 gives 0x26; the shift binds tighter than the or, giving 0x11; and -8 >> 1
  // keeps its sign, giving -4.
  const std::vector<std::uint8_t> expect = {
      0x51, 0x6C, 0xF2, 0x6C,                          // ld.w %r1,5 / ld.w %r2,15
      1, 0xFF, 'A', 'h', 'i', 2,                       // .byte
      0x34, 0x12, 0xFE, 0xFF,                          // .half
      0, 0,                                            // .align 4 (0x100E -> 0x1010)
      0x10, 0x10, 0, 0, 0xBE, 0xBA, 0xFE, 0xCA,        // .word
      'a', 'b', 'c', '\n', 0,                          // .ascii / .asciz
      0x77, 0, 0x77, 0, 0x77, 0,                       // .fill 3, 2, 0x77
      0xEE, 0xEE,                                      // .space
      0,                                               // .align 2 (0x1025 -> 0x1026)
      0x26, 0, 0, 0, 0x11, 0, 0, 0, 3, 0, 0, 0, 0xFC, 0xFF, 0xFF, 0xFF,
  };
  // One .org gives one chunk: neither .align nor .space splits it. The assertion also guards the
  // chunks[0] accesses below.
  ASSERT_EQ(r.chunks.size(), 1u);
  EXPECT_EQ(r.chunks[0].address, 0x1000u);
  EXPECT_EQ(r.chunks[0].bytes, expect);
  EXPECT_EQ(Sym(r, "here"), 0x1026u);
}

TEST(Assembler, SeveralOriginsGiveSeparateChunksAndTheFlatImageFillsTheGap) {
  const AsmResult r = Assemble(".org 0x20\n.byte 1\n.org 0x10\n.byte 2, 3\n", "org.s");
  ASSERT_TRUE(r.ok) << Errors(r);
  ASSERT_EQ(r.chunks.size(), 2u);
  EXPECT_EQ(r.Lowest(), 0x10u);
  const auto flat = r.Flat(0);
  // The image runs from the lowest address 0x10 to the last byte at 0x20, both included, which
  // makes 0x11 bytes. Index 0 is address 0x10, so the byte at 0x20 lands at index 0x10 although it
  // comes first in the source.
  ASSERT_EQ(flat.size(), 0x11u);
  EXPECT_EQ(flat[0], 2);
  EXPECT_EQ(flat[1], 3);
  EXPECT_EQ(flat[2], 0);
  EXPECT_EQ(flat[0x10], 1);
  EXPECT_EQ(r.entry, 0x10u);  // no _start: the lowest address
}

// One source line and the words it has to give, in memory order: ext words ahead of the
// instruction they extend.
struct XCase {
  const char* source;
  std::vector<std::uint16_t> words;
  const char* effective;  // the disassembler's note on the last word, "" for none
};

// The number of ext words is part of what is tested, so a longer encoding of the same value fails.
// For %sp operands the scale changes with the form: [%sp+12] stores 12 / 4 = 3 in the six-bit
// field, but 380 / 4 = 95 does not fit, so the byte offset 0x17c is split unscaled into ext 5 and
// field 0x3c.
TEST(Assembler, ExtendedFormsInsertTheExtWordsTheirOperandsNeed) {
  // Immediates split from the low end: six bits go in the instruction, the next thirteen in the
  // ext just before it, the rest in the first ext. For 0x401e7 these are 0x27, 0x1007 and 0. The
  // zero ext is still needed, because a signed 19-bit load would take bit 18 as the sign.
  const std::vector<XCase> cases = {
      // immediate loads: sign6, sign19 (one ext), 32 bits (two ext)
      {"xld.w %r1, -5", {0x6FB1}, ""},
      {"xld.w %r1, 0x3ffff", {0xCFFF, 0x6FF1}, "= 0x3ffff"},
      {"xld.w %r1, -0x40000", {0xD000, 0x6C01}, "= 0xfffc0000"},
      {"xld.w %r1, 0x401e7", {0xC000, 0xD007, 0x6E71}, "= 0x401e7"},
      {"xld.w %r1, 0xEDB88320", {0xDDB7, 0xC20C, 0x6E01}, "= 0xedb88320"},
      // imm6 arithmetic: zero-extended
      {"xadd %r2, 63", {0x63F2}, ""},
      {"xadd %r2, 64", {0xC001, 0x6002}, "= 0x40"},
      {"xsub %r2, 0x80000", {0xC001, 0xC000, 0x6402}, "= 0x80000"},
      {"xcmp %r3, -1", {0x6BF3}, ""},
      {"xand %r3, 0xff", {0xC003, 0x73F3}, "= 0xff"},
      {"xoor %r3, 0x100", {0xC004, 0x7403}, "= 0x100"},
      // three operands: rd = rs op imm
      {"xadd %r3, %r4, 0x100", {0xC100, 0x2243}, "= %r4 add 0x100"},
      {"xsub %r1, %r2, 0x3fff", {0xC001, 0xDFFF, 0x2621}, "= %r2 sub 0x3fff"},
      // memory with displacement
      {"xld.w %r0, [%r1]", {0x3010}, ""},
      {"xld.w %r0, [%r1+0x10]", {0xC010, 0x3010}, "[%r1 + 0x10]"},
      {"xld.b [%r2+0x12345], %r3", {0xC009, 0xC345, 0x3423}, "[%r2 + 0x12345]"},
      {"xbset [%r2+0x20], 0", {0xC020, 0xB020}, "[%r2 + 0x20]"},
      // %sp relative: a byte offset, scaled when it fits the field
      {"xld.w %r2, [%sp+12]", {0x5032}, "[%sp + 0xc]"},
      {"xld.w %r2, [%sp+380]", {0xC005, 0x53C2}, "[%sp + 0x17c]"},
      {"xld.h [%sp+0x42], %r0", {0x5A10}, "[%sp + 0x42]"},
      {"xld.h [%sp+0x82], %r0", {0xC002, 0x5820}, "[%sp + 0x82]"},
      // shifts by more than 8: repeated
      {"xsll %r1, 20", {0x8C81, 0x8C81, 0x8C41}, ""},
      {"xsrl %r1, 8", {0x8881}, ""},
  };
  for (const XCase& c : cases) {
    SCOPED_TRACE(c.source);
    const AsmResult r = Assemble(std::string(c.source) + "\n", "x.s");
    ASSERT_TRUE(r.ok) << Errors(r);
    const auto w = Words(r);
    EXPECT_EQ(w, c.words);
    // Only cases that expect a note are decoded. Address 0 will do, as none of these operands
    // depends on where the instruction stands.
    if (*c.effective) {
      EXPECT_EQ(Effective(w, 0), c.effective);
    }
  }
}

// Branch relaxation: the ext count follows the distance, measured from the
// branch word itself; forward references settle over the passes.
TEST(Assembler, BranchRelaxationReachesEveryTarget) {
  // A plain branch reaches -128 to 127 words. With the sizes settled, near is 0x1010 and mid is
  // 0x1208. The call word at 0x1004 is 258 words from mid and the jreq word at 0x10DA is 151 words
  // from it, so each takes one ext; far lies beyond what one ext can reach.
  const char* src = R"(
        .org    0x1000
_start: xjp     near            ; 0 ext
        xcall   mid             ; 1 ext
        xjrne.d far             ; 2 ext
        nop
        xjp     _start          ; backwards, 0 ext
near:   .space  200
        xjreq   mid             ; pushed out of sign8 range by the block below
        .space  300
mid:    nop
        .org    0x800000
far:    ret
)";
  const AsmResult r = Assemble(src, "relax.s");
  ASSERT_TRUE(r.ok) << Errors(r);
  // The lowest address is 0x1000, so an address minus 0x1000 is its index here. The image also
  // spans the gap up to far, about 8 MB.
  const auto flat = r.Flat(0);
  std::vector<std::uint16_t> w;
  // Sixteen words from 0x1000: the first eight are the code up to near, the rest is the start of
  // the .space block. The indexes into lines below are therefore word positions, with ext words
  // counted.
  for (std::size_t i = 0; i + 1 < 0x20; i += 2) w.push_back(static_cast<std::uint16_t>(flat[i] | flat[i + 1] << 8));
  const auto lines = DisassembleBlock(w, 0x1000);
  // Takes the text after the arrow, so it has to be given the position of the branch word and not
  // of an ext before it.
  auto target_of = [&](std::size_t word) { return lines[word].substr(lines[word].find("-> ") + 3); };
  char buf[32];
  // xjp near
  std::snprintf(buf, sizeof buf, "0x%x", Sym(r, "near"));
  EXPECT_EQ(lines[0].find("ext"), std::string::npos);
  EXPECT_EQ(target_of(0), buf);
  // xcall mid: ext + call
  std::snprintf(buf, sizeof buf, "0x%x", Sym(r, "mid"));
  EXPECT_NE(lines[1].find("ext"), std::string::npos);
  EXPECT_EQ(target_of(2), buf);
  // xjrne.d far: ext, ext, jrne.d, nop
  EXPECT_NE(lines[3].find("ext"), std::string::npos);
  EXPECT_NE(lines[4].find("ext"), std::string::npos);
  EXPECT_NE(lines[5].find("jrne.d"), std::string::npos);
  EXPECT_EQ(target_of(5), "0x800000");
  // xjp _start
  EXPECT_EQ(target_of(7), "0x1000");
  // The xjreq after the first block needs one ext to reach mid.
  const std::uint32_t at = Sym(r, "near") + 200;
  const std::uint16_t x0 = static_cast<std::uint16_t>(flat[at - 0x1000] | flat[at - 0x1000 + 1] << 8);
  const std::uint16_t x1 = static_cast<std::uint16_t>(flat[at - 0x1000 + 2] | flat[at - 0x1000 + 3] << 8);
  // An ext word has 110 in its top three bits and its 13-bit value in the rest.
  EXPECT_EQ(x0 & 0xE000, 0xC000);
  const std::uint16_t pair[] = {x0, x1};
  // Both words are decoded together, since the target is known only when the ext is joined to the
  // branch after it.
  const auto l2 = DisassembleBlock(pair, at);
  std::snprintf(buf, sizeof buf, "-> 0x%x", Sym(r, "mid"));
  EXPECT_NE(l2[1].find(buf), std::string::npos) << l2[1];
}

TEST(Assembler, PlainBranchesTakeLabelsOrRawFields) {
  const AsmResult r = Assemble(".org 0x100\nloop: nop\n jrne loop\n jp 3\n", "b.s");
  ASSERT_TRUE(r.ok) << Errors(r);
  // A label is turned into a distance: from 0x102 back to 0x100 is -1 word, field 0xFF. A bare
  // number is the field itself, so jp 3 simply stores 3.
  EXPECT_EQ(Words(r), (std::vector<std::uint16_t>{0x0000, 0x1AFF, 0x1E03}));
}

// A source with an error, the line the error has to name, and text its message has to contain.
struct ErrCase {
  const char* source;
  int line;
  const char* message;  // a part of it
};

TEST(Assembler, ErrorsNameFileAndLine) {
  // A bad slot is reported on the slot's own line, or on the branch when nothing follows it. Plain
  // branches do not grow as the x forms do: the jrne to far would have to span 302 bytes, 151
  // words, and is an error. In the overlap case .word 1 fills 0x10 to 0x13, so the .org to 0x12
  // falls inside it.
  const std::vector<ErrCase> cases = {
      {"nop\nfrob %r1\n", 2, "unknown mnemonic 'frob'"},
      {"add %r1, 64\n", 1, "out of range"},
      {"cmp %r1, 32\n", 1, "out of range"},
      {"ld.w %r1, [%sp+64]\n", 1, "out of range"},
      {"add %sp, 1024\n", 1, "out of range"},
      {"ext 0x2000\nnop\n", 1, "out of range"},
      {"btst [%r1], 8\n", 1, "out of range"},
      {"int 4\n", 1, "out of range"},
      {"xadd %r1, %r2, -1\n", 1, "out of range"},
      {"xld.w %r1, [%r2+0x4000000]\n", 1, "out of range"},
      {".org 0\njrne far\n.space 300\nfar: nop\n", 2, "out of range"},
      {".org 0\njrne odd\nodd = 0x41\n", 2, "odd address"},
      {"jp nowhere\n", 1, "undefined symbol 'nowhere'"},
      {".word 1 + missing\n", 1, "undefined symbol 'missing'"},
      {"jreq.d 2\nld.w %r1, [%r2]\n", 2, "bad delay-slot instruction"},
      {"call.d %r1\next 3\n", 2, "bad delay-slot instruction"},
      {"jp.d 3\nxld.w %r1, 5\n", 2, "bad delay-slot instruction"},
      {"ret.d\npushn %r2\n", 2, "bad delay-slot instruction"},
      {"nop\njrne.d 3\n", 2, "bad delay-slot instruction"},
      {"jrne.d 3\n.word 0\n", 2, "bad delay-slot instruction"},
      {"push %r1\n", 1, "PE"},
      {"ld.w %r1, %ttbr\n", 1, "PE"},
      {"a: nop\na: nop\n", 2, "already defined"},
      {".org 0x10\n.word 1\n.org 0x12\n.byte 2\n", 4, "overlaps"},
      {".byte 1\nnop\n", 2, "odd address"},
      {"ext 1\next 2\next 3\nld.w %r1, 0\n", 3, "more than two ext"},
      {"ld.w %r1, [%r2+4]\n", 1, "extended form"},
      {".ascii \"abc\n", 1, "unterminated"},
      {".word 1 / 0\n", 1, "division by zero"},
      {"ld.w %r1 %r2\n", 1, ""},
      {".bogus 3\n", 1, "unknown directive"},
      {"ld.w %r16, 0\n", 1, "unknown register"},
      {".org 0xfffffffe\nnop\nnop\n", 3, "past address 0xffffffff"},
      {".org 0xfffffffc\n.word 1, 2\n", 2, "past address 0xffffffff"},
  };
  for (const ErrCase& c : cases) {
    SCOPED_TRACE(c.source);
    const AsmResult r = Assemble(c.source, "err.s");
    EXPECT_FALSE(r.ok);
    bool found = false;
    for (const Diagnostic& d : r.diagnostics) {
      // Other diagnostics may come along; one error with the right line and text is enough, and a
      // warning does not count.
      if (d.error && d.line == c.line && d.message.find(c.message) != std::string::npos) {
        found = true;
        // rfind with position 0 checks the beginning only: file, line and the word error have to
        // come first.
        EXPECT_EQ(d.Text().rfind("err.s:" + std::to_string(c.line) + ": error: ", 0), 0u) << d.Text();
      }
    }
    EXPECT_TRUE(found) << Errors(r);
  }
}

TEST(Assembler, WarningsDoNotFailTheAssembly) {
  const AsmResult r = Assemble("jp.d %r2\nnop\nld.w %r3, [%r3]+\next 5\nnot %r1, %r2\njreq.d 0\nmlt.h %r1, %r2\n", "w.s");
  EXPECT_TRUE(r.ok) << Errors(r);
  std::vector<int> lines;
  for (const Diagnostic& d : r.diagnostics) {
    EXPECT_FALSE(d.error);
    lines.push_back(d.line);
  }
  EXPECT_EQ(lines, (std::vector<int>{1, 3, 5, 7}));
}

}  // namespace
}  // namespace zz::c33
