// SPDX-License-Identifier: GPL-2.0-or-later
#include "c33/lexer.h"

#include <cctype>

namespace zz::c33 {
namespace {

// Turns one line of assembler source into a token vector in a single left-to-right pass. Tokenize
// picks a branch from the character at its index; ReadNumber and ReadChar take that index by
// reference and leave it just past what they consumed. The first malformed literal or unknown
// character ends the scan with an error, and the tokens gathered so far are dropped.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one (possibly escaped) character of a string or character literal.
Expected<int> ReadChar(const std::string& s, std::size_t& i) {
  if (i >= s.size()) return Unexpected("unterminated literal");
  char c = s[i++];
  // The cast keeps bytes from 0x80 up positive (128 to 255) where plain char is signed.
  if (c != '\\') return static_cast<unsigned char>(c);
  if (i >= s.size()) return Unexpected("unterminated escape");
  c = s[i++];
  switch (c) {
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case '0': return 0;
    case '\\': return '\\';
    case '"': return '"';
    case '\'': return '\'';
    case 'x': {
      int v = 0;
      int n = 0;
      // At most two hex digits belong to the escape, so \x414 gives 0x41 and leaves the 4 as the
      // next character.
      while (n < 2 && i < s.size() && HexDigit(s[i]) >= 0) {
        v = v * 16 + HexDigit(s[i++]);
        ++n;
      }
      if (n == 0) return Unexpected("\\x needs hex digits");
      return v;
    }
    default:
      return Unexpected(std::string("unknown escape \\") + c);
  }
}

// The caller must have seen a digit at s[i], which is read here without a bounds check.
Expected<std::int64_t> ReadNumber(const std::string& s, std::size_t& i) {
  const std::size_t start = i;
  int base = 10;
  if (s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'b' || s[i + 1] == 'B')) {
    base = 2;
    i += 2;
  }
  std::uint64_t v = 0;
  int digits = 0;
  // Letters of every kind are taken in, so 12ab is refused as one bad number instead of splitting
  // into 12 and a name.
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) {
    if (s[i] == '_') {
      ++i;
      continue;
    }
    const int d = HexDigit(s[i]);
    if (d < 0 || d >= base) return Unexpected("bad digit in number '" + s.substr(start, i - start + 1) + "'");
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    // Checked after each digit: v was within the limit before the step, so multiplying by at most
    // 16 cannot wrap 64 bits.
    if (v > 0xFFFFFFFFFull) return Unexpected("number too large");
    ++i;
    ++digits;
  }
  // Reached by a bare prefix such as 0x, or one followed only by underscores.
  if (digits == 0) return Unexpected("number without digits");
  return static_cast<std::int64_t>(v);
}

}  // namespace

Expected<std::vector<Token>> Tokenize(const std::string& s) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == ';' || c == '#') break;
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      const std::size_t start = i;
      const Expected<std::int64_t> value = ReadNumber(s, i);
      if (!value) return Unexpected(value.error());
      // The text keeps the source spelling, with prefix and underscores.
      out.push_back({Tok::kNumber, s.substr(start, i - start), *value});
      continue;
    }
    if (IsIdentStart(c)) {
      const std::size_t start = i;
      while (i < s.size() && IsIdentChar(s[i])) ++i;
      out.push_back({Tok::kIdent, s.substr(start, i - start), 0});
      continue;
    }
    // A letter directly after % makes a register name, so a%b yields register b; 5%3 or a % b
    // falls through to the punctuation below.
    if (c == '%' && i + 1 < s.size() && std::isalpha(static_cast<unsigned char>(s[i + 1]))) {
      const std::size_t start = ++i;
      while (i < s.size() && std::isalnum(static_cast<unsigned char>(s[i]))) ++i;
      std::string name = s.substr(start, i - start);
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      out.push_back({Tok::kReg, name, 0});
      continue;
    }
    if (c == '"') {
      ++i;
      std::string text;
      while (true) {
        if (i >= s.size()) return Unexpected("unterminated string");
        // Tested before ReadChar, which consumes an escaped quote whole, so \" does not end the
        // string.
        if (s[i] == '"') {
          ++i;
          break;
        }
        const Expected<int> ch = ReadChar(s, i);
        if (!ch) return Unexpected(ch.error());
        text.push_back(static_cast<char>(*ch));
      }
      out.push_back({Tok::kString, text, 0});
      continue;
    }
    if (c == '\'') {
      ++i;
      const Expected<int> ch = ReadChar(s, i);
      if (!ch) return Unexpected(ch.error());
      if (i >= s.size() || s[i] != '\'') return Unexpected("unterminated character constant");
      ++i;
      out.push_back({Tok::kNumber, "'", *ch});
      continue;
    }
    // Only the doubled forms exist; a lone < or > ends as an unexpected character.
    if ((c == '<' || c == '>') && i + 1 < s.size() && s[i + 1] == c) {
      out.push_back({Tok::kPunct, std::string(2, c), 0});
      i += 2;
      continue;
    }
    static const std::string kPunct = ",[]()+-*/%&|^~:=@";
    if (kPunct.find(c) != std::string::npos) {
      out.push_back({Tok::kPunct, std::string(1, c), 0});
      ++i;
      continue;
    }
    return Unexpected(std::string("unexpected character '") + c + "'");
  }
  return out;
}

}  // namespace zz::c33
