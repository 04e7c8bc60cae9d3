// SPDX-License-Identifier: GPL-2.0-or-later
// Two-pass (iterated until the layout settles) assembler for the S1C33000
// core. GNU-style source: "%r0".."%r15", "%sp", "%psr", "%alr", "%ahr";
// ';' or '#' comments; labels "name:"; ".equ"/".set"/"name = expr";
// directives .org .byte .half .word .ascii .asciz .align .fill .space.
// Extended mnemonics (xld.w, xadd, xcall, xjp, xjr<cc>, ...) insert the ext
// words an immediate, displacement or branch distance needs.
//
// Operand conventions of the basic instructions:
// - A branch operand that names a symbol (or '.') is a target address; a
//   plain number is the raw sign8 field in 2-byte units ("jreq 2").
// - "[%sp+N]" takes the encoded field N (in access units); after an explicit
//   ext the field is the low six bits of a byte offset.
// - After an explicit ext, 6-bit and 8-bit fields take any bit pattern of
//   their width (the sign belongs to the ext then).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zz::c33 {

struct Diagnostic {
  std::string file;
  int line = 0;
  bool error = true;  // false: warning
  std::string message;
  // "file:line: error: message"
  std::string Text() const;
};

struct SymbolInfo {
  std::string name;
  std::uint32_t value = 0;
  bool label = false;  // a label (address) rather than an .equ constant
};

// A contiguous run of output bytes.
struct Chunk {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> bytes;
};

struct AsmResult {
  bool ok = false;                       // no errors
  std::vector<Chunk> chunks;             // sorted by address, merged, never overlapping
  std::vector<SymbolInfo> symbols;       // sorted by value, then name
  std::vector<Diagnostic> diagnostics;   // errors and warnings in line order
  std::uint32_t entry = 0;               // `_start` if defined, else the lowest address

  bool Empty() const { return chunks.empty(); }
  std::uint32_t Lowest() const { return chunks.empty() ? 0 : chunks.front().address; }
  // Bytes from Lowest() to the end of the last chunk, gaps filled with `fill`.
  std::vector<std::uint8_t> Flat(std::uint8_t fill = 0) const;
  // The value of a symbol; false when it is not defined.
  bool Lookup(const std::string& name, std::uint32_t& value) const;
};

// Assembles `source`; `file` names it in diagnostics.
AsmResult Assemble(const std::string& source, const std::string& file);

}  // namespace zz::c33
