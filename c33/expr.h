// SPDX-License-Identifier: GPL-2.0-or-later
// Integer expressions of the assembler: C operators and precedence over
// numbers, symbols and '.', plus the ext-split suffixes sym@h / @m / @l
// (bits 31:19, 18:6, 5:0) and sym@ah / @al (bits 25:13, 12:0).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "c33/lexer.h"

namespace zz::c33 {

struct ExprValue {
  std::int64_t value = 0;
  bool symbolic = false;   // a symbol or '.' took part
  std::string undefined;   // first undefined symbol, if any (value then 0)
  std::string error;       // syntax error or division by zero
  bool ok() const { return error.empty() && undefined.empty(); }
};

using SymbolLookup = std::function<bool(const std::string& name, std::int64_t& value)>;

// Evaluates the whole token span as one expression; `dot` is the value of '.'.
ExprValue EvalExpr(std::span<const Token> tokens, const SymbolLookup& lookup, std::int64_t dot);

}  // namespace zz::c33
