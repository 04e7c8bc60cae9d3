// SPDX-License-Identifier: GPL-2.0-or-later
#include "c33/expr.h"

namespace zz::c33 {
namespace {

// Precedence-climbing evaluator that computes values while it reads, without building a tree.
// Binary handles the operators, Unary the signs and '@' suffixes, Primary the operands. They share
// pos_, which moves only forward, and out_, which collects the flags and the first error.
class Parser {
 public:
  Parser(std::span<const Token> t, const SymbolLookup& lookup, std::int64_t dot)
      : t_(t), lookup_(lookup), dot_(dot) {}

  ExprValue Run() {
    out_.value = Binary(0);
    // Binary stops at a token it cannot use, so leftovers such as the second number in "1 2" show
    // up only here.
    if (out_.error.empty() && pos_ != t_.size()) Fail("unexpected '" + t_[pos_].text + "' in expression");
    if (!out_.error.empty()) out_.value = 0;
    return out_;
  }

 private:
  // Binary operator levels, lowest first.
  static int Level(const std::string& op) {
    if (op == "|") return 1;
    if (op == "^") return 2;
    if (op == "&") return 3;
    if (op == "<<" || op == ">>") return 4;
    if (op == "+" || op == "-") return 5;
    if (op == "*" || op == "/" || op == "%") return 6;
    return 0;
  }

  bool AtPunct(const char* p) const {
    return pos_ < t_.size() && t_[pos_].kind == Tok::kPunct && t_[pos_].text == p;
  }

  void Fail(const std::string& msg) {
    // Keeps the first message, since later ones are often just consequences of it.
    if (out_.error.empty()) out_.error = msg;
  }

  std::int64_t Binary(int min_level) {
    std::int64_t lhs = Unary();
    while (out_.error.empty() && pos_ < t_.size() && t_[pos_].kind == Tok::kPunct) {
      const std::string op = t_[pos_].text;
      const int level = Level(op);
      // Stopping at an equal level makes operators group to the left: in 8-3-2 the right side of
      // the first '-' ends at 3, giving 5 and then 3. In 2+3*4 the '*' ranks higher, so 12 is
      // computed before the addition.
      if (level == 0 || level <= min_level) break;
      ++pos_;
      const std::int64_t rhs = Binary(level);
      lhs = Apply(op, lhs, rhs);
    }
    return lhs;
  }

  std::int64_t Apply(const std::string& op, std::int64_t a, std::int64_t b) {
    // Adding, subtracting, multiplying and shifting left go through unsigned, where overflow wraps
    // instead of being undefined.
    const auto ua = static_cast<std::uint64_t>(a);
    if (op == "|") return a | b;
    if (op == "^") return a ^ b;
    if (op == "&") return a & b;
    // Shift counts outside 0 to 63 are undefined in C++, so they get a fixed result: 0 here, and
    // only copies of the sign bit for ">>".
    if (op == "<<") return (b < 0 || b > 63) ? 0 : static_cast<std::int64_t>(ua << b);
    if (op == ">>") return (b < 0 || b > 63) ? (a < 0 ? -1 : 0) : (a >> b);
    if (op == "+") return static_cast<std::int64_t>(ua + static_cast<std::uint64_t>(b));
    if (op == "-") return static_cast<std::int64_t>(ua - static_cast<std::uint64_t>(b));
    if (op == "*") return static_cast<std::int64_t>(ua * static_cast<std::uint64_t>(b));
    if (b == 0) {
      // An undefined symbol reads as 0 in early passes; only a real zero is an error.
      if (out_.undefined.empty()) Fail("division by zero");
      return 0;
    }
    if (a == INT64_MIN && b == -1) return a;
    return op == "/" ? a / b : a % b;
  }

  std::int64_t Unary() {
    if (AtPunct("-")) {
      ++pos_;
      return static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(Unary()));
    }
    if (AtPunct("+")) {
      ++pos_;
      return Unary();
    }
    if (AtPunct("~")) {
      ++pos_;
      return ~Unary();
    }
    std::int64_t v = Primary();
    // Read after the operand and before any sign is applied, so -sym@l means -(sym@l).
    if (AtPunct("@")) {
      ++pos_;
      if (pos_ >= t_.size() || t_[pos_].kind != Tok::kIdent) {
        Fail("'@' needs h, m, l, ah or al");
        return 0;
      }
      const std::string& s = t_[pos_++].text;
      // Cuts to 32 bits first, so a negative value splits like its two's complement. 0x12345678
      // gives 0x246 for @h, 0x1159 for @m and 0x38 for @l, the same pieces XArith puts into its
      // ext words.
      const auto u = static_cast<std::uint64_t>(v) & 0xFFFFFFFFu;
      if (s == "h") return static_cast<std::int64_t>((u >> 19) & 0x1FFF);
      if (s == "m") return static_cast<std::int64_t>((u >> 6) & 0x1FFF);
      if (s == "l") return static_cast<std::int64_t>(u & 0x3F);
      if (s == "ah") return static_cast<std::int64_t>((u >> 13) & 0x1FFF);
      if (s == "al") return static_cast<std::int64_t>(u & 0x1FFF);
      Fail("unknown '@" + s + "' (h, m, l, ah or al)");
    }
    return v;
  }

  std::int64_t Primary() {
    if (pos_ >= t_.size()) {
      Fail("missing operand in expression");
      return 0;
    }
    const Token& tok = t_[pos_];
    if (tok.kind == Tok::kNumber) {
      ++pos_;
      return tok.value;
    }
    if (tok.kind == Tok::kIdent) {
      ++pos_;
      // Set before the lookup, so an undefined name or '.' also marks the result as an address,
      // which is how the encoder tells a branch label from a raw field.
      out_.symbolic = true;
      if (tok.text == ".") return dot_;
      std::int64_t v = 0;
      // The first test is needed because calling an empty std::function throws.
      if (lookup_ && lookup_(tok.text, v)) return v;
      // Records the first missing name and goes on with 0, so the rest of the expression is still
      // checked for syntax.
      if (out_.undefined.empty()) out_.undefined = tok.text;
      return 0;
    }
    if (AtPunct("(")) {
      ++pos_;
      // Starts again at level 0, so operators of low rank are accepted inside the parentheses.
      const std::int64_t v = Binary(0);
      if (!AtPunct(")")) {
        Fail("missing ')'");
        return 0;
      }
      ++pos_;
      return v;
    }
    if (tok.kind == Tok::kReg) {
      Fail("register %" + tok.text + " where a value is expected");
    } else {
      Fail("unexpected '" + tok.text + "' in expression");
    }
    return 0;
  }

  std::span<const Token> t_;
  // Held by reference, which is enough because EvalExpr builds and uses the parser within a single
  // call.
  const SymbolLookup& lookup_;
  std::int64_t dot_;
  std::size_t pos_ = 0;
  ExprValue out_;
};

}  // namespace

ExprValue EvalExpr(std::span<const Token> tokens, const SymbolLookup& lookup, std::int64_t dot) {
  if (tokens.empty()) {
    ExprValue v;
    v.error = "missing expression";
    return v;
  }
  return Parser(tokens, lookup, dot).Run();
}

}  // namespace zz::c33
