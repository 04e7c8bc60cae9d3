// SPDX-License-Identifier: GPL-2.0-or-later
// Disassembler for the instruction table of isa.h. Its text is assembler
// source: feeding it back to the assembler gives the same words.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zz::c33 {

// The ext payloads that precede an instruction (0, 1 or 2 of them).
struct ExtPrefix {
  int count = 0;
  std::uint32_t e1 = 0;
  std::uint32_t e2 = 0;
};

// One word as source text, e.g. "ld.w %r1, [%r2]". nullopt for a word this
// core does not define. With `ext` payloads in `prefix` and `address` the
// text gains a comment giving the effective operand ("; = 0x401e7",
// "; -> 0x800"); branch targets are shown from `address` in any case.
std::optional<std::string> DisassembleWord(std::uint16_t word, std::uint32_t address = 0,
                                           const ExtPrefix& prefix = {});

// A listing of consecutive words starting at `address`, one line per word:
// "00000800  6c04  ld.w %r4, 0". Undefined words appear as ".half 0x....".
std::vector<std::string> DisassembleBlock(std::span<const std::uint16_t> words, std::uint32_t address);

}  // namespace zz::c33
