// SPDX-License-Identifier: GPL-2.0-or-later
// Statement model of the assembler and the instruction encoder (basic rows
// of the table and the extended x-forms).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "c33/expr.h"
#include "c33/lexer.h"

namespace zz::c33 {

struct Operand {
  enum class Kind : std::uint8_t {
    kReg,      // %rN                       reg = N
    kSpecial,  // %psr %sp %alr %ahr        reg = special number
    kImm,      // expression                expr
    kMem,      // [%rb]                     reg = b
    kMemInc,   // [%rb]+
    kMemDisp,  // [%rb+expr] (x-forms)      reg, expr
    kSpMem,    // [%sp], [%sp+expr]         expr (empty = 0)
  };
  Kind kind = Kind::kImm;
  int reg = 0;
  std::vector<Token> expr;
};

struct Stmt {
  enum class Kind : std::uint8_t { kEmpty, kInsn, kDirective };
  Kind kind = Kind::kEmpty;
  int line = 0;
  std::vector<std::string> labels;
  std::string name;                         // mnemonic or directive, lower case
  std::vector<Operand> ops;                 // instructions
  std::vector<std::vector<Token>> args;     // directives
  std::uint32_t addr = 0;
  std::uint32_t size = 0;                   // bytes, from the layout
};

struct EncodeContext {
  std::uint32_t address = 0;  // of the statement's first word
  int line = 0;
  bool report = false;        // final pass: report errors and warnings
  int min_words = 0;          // the layout's size: extended forms fill it
  bool after_ext = false;     // an explicit ext precedes
  int ext_chain = 0;          // how many explicit ext precede
  bool delayed = false;       // out: the encoded branch has a delay slot
  std::function<ExprValue(const std::vector<Token>&)> eval;
  std::function<void(int, const std::string&)> error;
  std::function<void(int, const std::string&)> warning;
};

// The register operand a name (without '%') stands for, or why it is none.
Expected<Operand> ParseRegister(const std::string& name);

// Encodes one instruction statement into `words`. Reports through the
// context when ctx.report is set; otherwise gives its best size estimate.
void EncodeInstruction(const Stmt& s, EncodeContext& ctx, std::vector<std::uint16_t>& words);

struct SlotClass {
  enum Kind : std::uint8_t { kOk, kAvoid, kBad } kind = kOk;
  std::string why;
};
// May the statement sit in a delay slot?
SlotClass ClassifySlot(const Stmt& s);

}  // namespace zz::c33
