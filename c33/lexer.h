// SPDX-License-Identifier: GPL-2.0-or-later
// Tokens of one assembler source line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/expected.h"

namespace zz::c33 {

enum class Tok : std::uint8_t {
  kIdent,   // name, mnemonic or directive (may contain '.')
  kNumber,  // integer literal or character constant
  kString,  // "..." with escapes resolved
  kReg,     // %name (text holds the name without '%')
  kPunct,   // , [ ] ( ) + - * / % << >> & | ^ ~ : = @
};

struct Token {
  Tok kind;
  std::string text;
  std::int64_t value = 0;  // kNumber
};

// Splits `line` into tokens; a comment (';' or '#') ends the line. Refuses a
// malformed literal or a character that starts no token.
Expected<std::vector<Token>> Tokenize(const std::string& line);

}  // namespace zz::c33
