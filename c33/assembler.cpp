// SPDX-License-Identifier: GPL-2.0-or-later
#include "c33/assembler.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "c33/encoder.h"
#include "c33/expr.h"
#include "c33/isa.h"
#include "c33/lexer.h"

namespace zz::c33 {

// Turns assembly text into address-sorted byte chunks, a symbol table and diagnostics. Parsing
// makes a list of statements; layout walks that list repeatedly until addresses, sizes and symbol
// values hold still; emission then walks it once more to produce bytes at those settled addresses,
// and the pieces are merged. Layout and emission call the same encoder and directive code, so both
// must arrive at the same length for a statement. Errors are collected instead of thrown, and a
// bad line does not stop the rest, but a layout that fails skips emission.
std::string Diagnostic::Text() const {
  return file + ":" + std::to_string(line) + ": " + (error ? "error: " : "warning: ") + message;
}

std::vector<std::uint8_t> AsmResult::Flat(std::uint8_t fill) const {
  std::vector<std::uint8_t> out;
  if (chunks.empty()) return out;
  const std::uint32_t base = chunks.front().address;
  const Chunk& last = chunks.back();
  // Relies on the chunks being sorted and free of overlap. Chunks of 4 bytes at 0x100 and 2 bytes
  // at 0x108 give 8 + 2 = 10 bytes, with offsets 4 to 7 holding the fill.
  out.assign(static_cast<std::size_t>(last.address - base) + last.bytes.size(), fill);
  for (const Chunk& c : chunks) std::copy(c.bytes.begin(), c.bytes.end(), out.begin() + (c.address - base));
  return out;
}

// Scans linearly because the symbols are ordered by value, not by name. When the name is missing,
// `value` is left untouched.
bool AsmResult::Lookup(const std::string& name, std::uint32_t& value) const {
  for (const SymbolInfo& s : symbols) {
    if (s.name == name) {
      value = s.value;
      return true;
    }
  }
  return false;
}

namespace {

// Bounds layouts that can never settle, such as "a = b + 1" with "b = a + 1", where both values
// grow on each pass.
constexpr int kMaxPasses = 64;

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Splits tokens at top-level commas.
std::vector<std::vector<Token>> SplitArgs(std::span<const Token> toks) {
  std::vector<std::vector<Token>> out;
  // No tokens means no arguments, so a bare mnemonic gets zero operands. A trailing comma does
  // open an empty argument, which ParseOperand rejects as a missing operand.
  if (toks.empty()) return out;
  out.emplace_back();
  int depth = 0;
  for (const Token& t : toks) {
    if (t.kind == Tok::kPunct && (t.text == "(" || t.text == "[")) ++depth;
    if (t.kind == Tok::kPunct && (t.text == ")" || t.text == "]")) --depth;
    // Commas inside brackets stay with their argument: "(1,2),3" splits into "(1,2)" and "3".
    if (depth == 0 && t.kind == Tok::kPunct && t.text == ",") {
      out.emplace_back();
    } else {
      out.back().push_back(t);
    }
  }
  return out;
}

bool IsPunct(const Token& t, const char* p) { return t.kind == Tok::kPunct && t.text == p; }

// Parses one operand's tokens.
Expected<Operand> ParseOperand(const std::vector<Token>& t) {
  if (t.empty()) return Unexpected("missing operand");
  if (t.size() == 1 && t[0].kind == Tok::kReg) return ParseRegister(t[0].text);
  Operand op;
  if (IsPunct(t[0], "[")) {
    // Zero can stand for "not found" because index 0 holds the '['. The loop keeps the last ']' it
    // sees.
    std::size_t close = 0;
    for (std::size_t i = 1; i < t.size(); ++i) {
      if (IsPunct(t[i], "]")) close = i;
    }
    if (close == 0) return Unexpected("missing ']'");
    // In "[%r1]+" the ']' is at index 2 of 4 tokens, so close + 2 equals the size and the '+'
    // counts as post-increment.
    const bool post_inc = close + 2 == t.size() && IsPunct(t[close + 1], "+");
    if (close + 1 != t.size() && !post_inc) return Unexpected("unexpected text after ']'");
    if (close < 2 || t[1].kind != Tok::kReg) {
      return Unexpected("a memory operand needs a base register: [%rb] or [%sp+n]");
    }
    const Expected<Operand> base = ParseRegister(t[1].text);
    if (!base) return base;
    // Register 1 of the special kind is sp, by its position in the kSpecial table of
    // ParseRegister.
    const bool is_sp = base->kind == Operand::Kind::kSpecial && base->reg == 1;
    if (base->kind != Operand::Kind::kReg && !is_sp) return Unexpected("%" + t[1].text + " cannot address memory");
    op.reg = base->reg;
    // With ']' at index 2 only the base register stands between the brackets, so there is no
    // displacement to collect.
    if (close == 2) {
      if (post_inc && is_sp) return Unexpected("[%sp]+ does not exist");
      op.kind = is_sp ? Operand::Kind::kSpMem : (post_inc ? Operand::Kind::kMemInc : Operand::Kind::kMem);
      return op;
    }
    if (post_inc) return Unexpected("post-increment takes no displacement");
    if (!IsPunct(t[2], "+") && !IsPunct(t[2], "-")) return Unexpected("expected '+' after the base register");
    // Keep a leading '-' as part of the displacement expression.
    op.expr.assign(t.begin() + (IsPunct(t[2], "+") ? 3 : 2), t.begin() + static_cast<std::ptrdiff_t>(close));
    if (op.expr.empty()) return Unexpected("missing displacement");
    op.kind = is_sp ? Operand::Kind::kSpMem : Operand::Kind::kMemDisp;
    return op;
  }
  // Expressions are evaluated later, during layout and emission, so a stray register is caught
  // here while the operand is still being parsed.
  for (const Token& tok : t) {
    if (tok.kind == Tok::kReg) return Unexpected("register %" + tok.text + " inside an expression");
  }
  op.kind = Operand::Kind::kImm;
  op.expr = t;
  return op;
}

}  // namespace

Expected<Operand> ParseRegister(const std::string& name) {
  Operand op;
  if (name.size() >= 2 && name[0] == 'r') {
    int n = 0;
    bool digits = true;
    for (std::size_t i = 1; i < name.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) digits = false;
      else n = n * 10 + (name[i] - '0');
    }
    // The length limit admits one or two digits: "r5" and "r05" both give register 5, while "r16"
    // and "r007" fall through to the unknown register error.
    if (digits && n < 16 && name.size() <= 3) {
      op.kind = Operand::Kind::kReg;
      op.reg = n;
      return op;
    }
  }
  // The index in this table becomes the operand's register number, so the order matters:
  // ParseOperand recognises sp by the number 1.
  static const char* const kSpecial[] = {"psr", "sp", "alr", "ahr"};
  for (int i = 0; i < 4; ++i) {
    if (name == kSpecial[i]) {
      op.kind = Operand::Kind::kSpecial;
      op.reg = i;
      return op;
    }
  }
  if (name == "ttbr" || name == "idir" || name == "dbbr" || name == "pc") {
    return Unexpected("%" + name + " is a C33 PE register, not available on this core");
  }
  return Unexpected("unknown register %" + name);
}

namespace {

// Serves a single source and a single Run: the constructor parses, and Run moves the diagnostics
// out and adds to pieces_, so a second call would not start from a clean state.
class Assembler {
 public:
  Assembler(const std::string& source, const std::string& file) : file_(file) { Parse(source); }

  AsmResult Run() {
    AsmResult r;
    if (Layout()) Emit();
    // Merging has to come before the diagnostics are moved out, since it can still add overlap
    // errors.
    r.chunks = MergeChunks();
    r.diagnostics = std::move(diags_);
    std::stable_sort(r.diagnostics.begin(), r.diagnostics.end(),
                     [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
    r.ok = std::none_of(r.diagnostics.begin(), r.diagnostics.end(), [](const Diagnostic& d) { return d.error; });
    // Values are cut to 32 bits here, so a constant of -1 is listed as 0xffffffff.
    for (const auto& [name, sym] : symbols_) r.symbols.push_back({name, static_cast<std::uint32_t>(sym.value), sym.label});
    std::sort(r.symbols.begin(), r.symbols.end(), [](const SymbolInfo& a, const SymbolInfo& b) {
      return a.value != b.value ? a.value < b.value : a.name < b.name;
    });
    std::uint32_t start = 0;
    r.entry = r.Lookup("_start", start) ? start : r.Lowest();
    return r;
  }

 private:
  // The value is signed and 64 bits wide so that negative constants stay negative inside
  // expressions. Define uses line and pass to tell a new pass over the same definition from a
  // duplicate.
  struct Sym {
    std::int64_t value = 0;
    bool label = false;
    int line = 0;
    int pass = -1;  // layout pass that last set it
  };

  // ---------------------------------------------------------------- parsing
  void Parse(const std::string& source) {
    std::istringstream in(source);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      // getline removes only the newline, so the carriage return of a CRLF source would otherwise
      // reach the lexer.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Expected<std::vector<Token>> toks = Tokenize(line);
      if (!toks) {
        Error(number, toks.error());
        continue;
      }
      ParseLine(number, *toks);
      // Lines after .end are not even tokenized, so they cannot raise errors.
      if (ended_) break;
    }
  }

  // A line yields at most one statement. When an error is found the whole statement is dropped,
  // together with labels already read from that line, so uses of those labels are then reported as
  // undefined.
  void ParseLine(int line, std::vector<Token>& toks) {
    Stmt s;
    s.line = line;
    std::size_t i = 0;
    // Labels: "name:" (any number of them).
    while (i + 1 < toks.size() && toks[i].kind == Tok::kIdent && IsPunct(toks[i + 1], ":")) {
      s.labels.push_back(toks[i].text);
      i += 2;
    }
    if (i == toks.size()) {
      // A line holding only labels still needs a statement, because Layout assigns label addresses
      // while walking the statements.
      if (!s.labels.empty()) stmts_.push_back(std::move(s));
      return;
    }
    // "name = expr"
    if (toks[i].kind == Tok::kIdent && i + 1 < toks.size() && IsPunct(toks[i + 1], "=")) {
      // Rewritten as the directive form so that one code path handles both: "x = 4" becomes .equ
      // with the arguments "x" and "4".
      s.kind = Stmt::Kind::kDirective;
      s.name = ".equ";
      s.args.push_back({toks[i]});
      s.args.push_back(std::vector<Token>(toks.begin() + static_cast<std::ptrdiff_t>(i + 2), toks.end()));
      stmts_.push_back(std::move(s));
      return;
    }
    if (toks[i].kind != Tok::kIdent) {
      Error(line, "expected a mnemonic, directive or label, found '" + toks[i].text + "'");
      return;
    }
    // Only the mnemonic or directive name is lowered, to match the lower-case names compared
    // later. Labels and symbols keep their case.
    s.name = Lower(toks[i].text);
    std::span<const Token> rest(toks.data() + i + 1, toks.size() - i - 1);
    if (s.name[0] == '.') {
      s.kind = Stmt::Kind::kDirective;
      s.args = SplitArgs(rest);
      if (s.name == ".end") ended_ = true;
    } else {
      s.kind = Stmt::Kind::kInsn;
      for (const auto& a : SplitArgs(rest)) {
        Expected<Operand> op = ParseOperand(a);
        if (!op) {
          Error(line, op.error());
          return;
        }
        s.ops.push_back(*std::move(op));
      }
    }
    stmts_.push_back(std::move(s));
  }

  // ----------------------------------------------------------------- layout
  // Repeats address assignment until no statement changes size and no symbol
  // changes value. Extended forms only grow between passes, so it settles.
  bool Layout() {
    for (pass_ = 0; pass_ < kMaxPasses; ++pass_) {
      changed_ = false;
      std::uint32_t loc = 0;
      std::uint64_t end = 0;  // loc without the 32-bit wrap
      int wrap_line = 0;
      const Stmt* prev = nullptr;
      for (Stmt& s : stmts_) {
        // Applied before the labels are defined, so a label on the same line as .org gets the new
        // address. An address that cannot be evaluated yet leaves loc where it was for this pass.
        if (s.kind == Stmt::Kind::kDirective && s.name == ".org") {
          const ExprValue v = Value(s.args.empty() ? std::vector<Token>{} : s.args[0], loc);
          if (v.ok() && v.value >= 0 && v.value <= 0xFFFFFFFFll) loc = static_cast<std::uint32_t>(v.value);
          end = loc;
        }
        if (s.addr != loc) changed_ = true;
        s.addr = loc;
        for (const auto& l : s.labels) Define(l, loc, true, s.line);
        const std::uint32_t size = SizeOf(s, loc, prev);
        if (size != s.size) changed_ = true;
        s.size = size;
        // loc wraps at 32 bits but end does not: 4 bytes at 0xfffffffe leave loc at 2 and end at
        // 0x100000002, which marks the line. Ending exactly at 0x100000000 is allowed.
        loc += size;
        end += size;
        if (end > 0x100000000ull && size > 0 && wrap_line == 0) wrap_line = s.line;
        if (s.kind != Stmt::Kind::kEmpty) prev = &s;
      }
      // Pass 0 evaluates forward references before their symbols exist, so at least one more pass
      // must confirm the result. The wrap is reported only once settled, because addresses in
      // earlier passes are provisional.
      if (!changed_ && pass_ > 0) {
        if (wrap_line != 0) {
          Error(wrap_line, "code or data runs past address 0xffffffff");
          return false;
        }
        return true;
      }
    }
    Error(0, "the layout did not settle after " + std::to_string(kMaxPasses) + " passes");
    return false;
  }

  std::uint32_t SizeOf(Stmt& s, std::uint32_t loc, const Stmt* prev) {
    if (s.kind == Stmt::Kind::kInsn) {
      // Reporting is off because the same instruction is measured once per pass, possibly with
      // symbols still missing. Emit encodes it again with reporting on.
      EncodeContext ctx = Context(s, loc, prev, /*report=*/false);
      std::vector<std::uint16_t> words;
      EncodeInstruction(s, ctx, words);
      // Extended forms never shrink between passes.
      return std::max<std::uint32_t>(static_cast<std::uint32_t>(2 * words.size()), s.size);
    }
    if (s.kind == Stmt::Kind::kDirective) return Directive(s, loc, nullptr);
    return 0;
  }

  // ------------------------------------------------------------------- emit
  void Emit() {
    // Follows the same rule as in Layout, so that an instruction sees the same preceding
    // statement, and thus the same ext state, in both phases.
    const Stmt* prev = nullptr;
    for (std::size_t i = 0; i < stmts_.size(); ++i) {
      Stmt& s = stmts_[i];
      if (s.kind == Stmt::Kind::kInsn) {
        // Data of odd length can cause this: a single .byte at address 0 puts the next instruction
        // at address 1.
        if (s.addr & 1) Error(s.line, "instruction at an odd address (use .align 2)");
        EncodeContext ctx = Context(s, s.addr, prev, /*report=*/true);
        std::vector<std::uint16_t> words;
        EncodeInstruction(s, ctx, words);
        // The addresses of later statements are already fixed, so a different length here would
        // leave a gap or an overlap. An empty encoding puts out nothing and is not compared.
        if (!words.empty() && words.size() * 2 != s.size) {
          Error(s.line, "internal: instruction size changed after layout");
        }
        std::vector<std::uint8_t> bytes;
        for (std::uint16_t w : words) {
          // Words go out low byte first: 0x6c04 becomes 04 6c.
          bytes.push_back(static_cast<std::uint8_t>(w));
          bytes.push_back(static_cast<std::uint8_t>(w >> 8));
        }
        Put(s, bytes);
        // Context does not set the delayed flag, so it is read only after EncodeInstruction has
        // run. The index is passed because the check looks forward in the list.
        if (ctx.delayed) CheckSlot(i);
      } else if (s.kind == Stmt::Kind::kDirective) {
        std::vector<std::uint8_t> bytes;
        Directive(s, s.addr, &bytes);
        Put(s, bytes);
      }
      if (s.kind != Stmt::Kind::kEmpty) prev = &s;
    }
  }

  // The statement after a delayed branch must be a one-word instruction that
  // is allowed in a delay slot.
  void CheckSlot(std::size_t branch) {
    // The slot is the next statement in source order. Label-only lines are skipped, but a
    // directive is an error even when it produces no bytes, such as .global.
    std::size_t j = branch + 1;
    while (j < stmts_.size() && stmts_[j].kind == Stmt::Kind::kEmpty) ++j;
    const int line = stmts_[branch].line;
    if (j == stmts_.size() || stmts_[j].kind != Stmt::Kind::kInsn) {
      Error(j == stmts_.size() ? line : stmts_[j].line, "bad delay-slot instruction: a delayed branch needs an instruction after it");
      return;
    }
    const Stmt& slot = stmts_[j];
    const SlotClass c = ClassifySlot(slot);
    switch (c.kind) {
      case SlotClass::kOk:
        break;
      case SlotClass::kAvoid:
        Warning(slot.line, "'" + slot.name + "' in a delay slot: not known to be safe there");
        break;
      case SlotClass::kBad:
        Error(slot.line, "bad delay-slot instruction: '" + slot.name + "' " + c.why);
        break;
    }
  }

  void Put(const Stmt& s, const std::vector<std::uint8_t>& bytes) {
    // Statements without output, such as .equ or .org, must not leave a piece, or MergeChunks
    // could open a chunk with no bytes.
    if (bytes.empty()) return;
    pieces_.push_back({s.addr, bytes, s.line});
  }

  std::vector<Chunk> MergeChunks() {
    // Stability matters for equal addresses: the piece written first in the source is kept, and
    // the later one is reported as the overlap.
    std::stable_sort(pieces_.begin(), pieces_.end(), [](const Piece& a, const Piece& b) { return a.address < b.address; });
    std::vector<Chunk> out;
    // Held in 64 bits because a piece that includes the last address ends at 0x100000000, which
    // would become 0 in 32 bits.
    std::uint64_t end = 0;
    for (const Piece& p : pieces_) {
      // After 4 bytes at 0x100, end is 0x104: a piece at 0x102 is reported and dropped, one at
      // 0x104 extends the chunk, and one at 0x108 starts a new chunk. A dropped piece does not
      // move end.
      if (!out.empty() && p.address < end) {
        Error(p.line, "code or data overlaps earlier output at 0x" + HexText(p.address));
        continue;
      }
      if (!out.empty() && p.address == end) {
        out.back().bytes.insert(out.back().bytes.end(), p.bytes.begin(), p.bytes.end());
      } else {
        out.push_back({p.address, p.bytes});
      }
      end = static_cast<std::uint64_t>(p.address) + p.bytes.size();
      if (end > 0x100000000ull) Error(p.line, "output runs past the end of the address space");
    }
    return out;
  }

  static std::string HexText(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
  }

  // ------------------------------------------------------------- directives
  // Returns the size; appends the bytes when `out` is given (final pass).
  std::uint32_t Directive(const Stmt& s, std::uint32_t loc, std::vector<std::uint8_t>* out) {
    // Errors are held back during layout, since each pass calls this again and would repeat them.
    const bool report = out != nullptr;
    const std::string& n = s.name;
    auto need_args = [&](std::size_t lo, std::size_t hi) {
      if (s.args.size() < lo || s.args.size() > hi) {
        if (report) Error(s.line, n + " takes " + (lo == hi ? std::to_string(lo) : std::to_string(lo) + " to " + std::to_string(hi)) + " argument(s)");
        return false;
      }
      return true;
    };
    if (n == ".org") {
      if (need_args(1, 1)) {
        const ExprValue v = Value(s.args[0], loc);
        // Layout has already moved the location for .org, so this step only checks the address and
        // the directive itself has size 0.
        if (report) ReportValue(s.line, v, 0, 0xFFFFFFFFll, ".org address");
      }
      return 0;
    }
    if (n == ".equ" || n == ".set") {
      if (!need_args(2, 2)) return 0;
      if (s.args[0].size() != 1 || s.args[0][0].kind != Tok::kIdent) {
        if (report) Error(s.line, n + " needs a symbol name first");
        return 0;
      }
      const ExprValue v = Value(s.args[1], loc);
      // The final pass only checks the value; symbols keep what the last layout pass gave them.
      // During layout an undefined name is tolerated, so a constant may refer to a later symbol
      // and take its real value on a following pass.
      if (report) {
        ReportValue(s.line, v, -0x80000000ll, 0xFFFFFFFFll, "value");
      } else if (v.error.empty()) {
        Define(s.args[0][0].text, v.value, false, s.line);
      }
      return 0;
    }
    if (n == ".byte" || n == ".half" || n == ".short" || n == ".hword" || n == ".2byte" || n == ".word" ||
        n == ".long" || n == ".int" || n == ".4byte") {
      const int size = (n == ".byte") ? 1 : (n == ".word" || n == ".long" || n == ".int" || n == ".4byte") ? 4 : 2;
      std::uint32_t total = 0;
      for (const auto& a : s.args) {
        // A string counts one byte per character, so .byte "abc", 0 takes 4 bytes. The wider
        // directives do not take this path.
        if (size == 1 && a.size() == 1 && a[0].kind == Tok::kString) {
          total += static_cast<std::uint32_t>(a[0].text.size());
          if (out) out->insert(out->end(), a[0].text.begin(), a[0].text.end());
          continue;
        }
        total += static_cast<std::uint32_t>(size);
        // The size depends only on the number of arguments, so layout does not need their values
        // and forward references are harmless here.
        if (!out) continue;
        const ExprValue v = Value(a, loc);
        // The range covers both the signed and the unsigned reading of the width: -128 to 255 for
        // one byte, -32768 to 65535 for two.
        const std::int64_t lo = size == 4 ? -0x80000000ll : -(1ll << (8 * size - 1));
        const std::int64_t hi = size == 4 ? 0xFFFFFFFFll : (1ll << (8 * size)) - 1;
        ReportValue(s.line, v, lo, hi, n + " value");
        // The bytes are written even after a range error, so the output length still matches the
        // layout. The low byte comes first.
        for (int b = 0; b < size; ++b) out->push_back(static_cast<std::uint8_t>(v.value >> (8 * b)));
      }
      if (s.args.empty() && report) Error(s.line, n + " needs at least one value");
      return total;
    }
    if (n == ".ascii" || n == ".asciz" || n == ".string") {
      std::uint32_t total = 0;
      for (const auto& a : s.args) {
        if (a.size() != 1 || a[0].kind != Tok::kString) {
          if (report) Error(s.line, n + " takes string literals");
          continue;
        }
        // Each string gets its own terminator: .asciz "ab", "c" takes 3 + 2 = 5 bytes.
        total += static_cast<std::uint32_t>(a[0].text.size()) + (n == ".ascii" ? 0 : 1);
        if (out) {
          out->insert(out->end(), a[0].text.begin(), a[0].text.end());
          if (n != ".ascii") out->push_back(0);
        }
      }
      if (s.args.empty() && report) Error(s.line, n + " needs a string");
      return total;
    }
    if (n == ".align" || n == ".balign" || n == ".p2align") {
      if (!need_args(1, 2)) return 0;
      const ExprValue v = Value(s.args[0], loc);
      std::int64_t align = v.value;
      // .p2align gives the exponent, so 4 means 16 bytes. An exponent outside 0 to 31 becomes -1
      // and fails the check below.
      if (n == ".p2align") align = (v.value >= 0 && v.value < 32) ? (1ll << v.value) : -1;
      if (!v.ok() || align <= 0 || (align & (align - 1)) != 0 || align > 0x10000) {
        if (report) Error(s.line, n + ": alignment must be a power of two up to 65536");
        return 0;
      }
      const std::int64_t fill = s.args.size() > 1 ? Value(s.args[1], loc).value : 0;
      // At 0x102 with alignment 8 the remainder is 2 and the pad is 6. The outer remainder turns a
      // pad of 8 into 0 when the location is already aligned.
      const auto pad = static_cast<std::uint32_t>((align - static_cast<std::int64_t>(loc % static_cast<std::uint64_t>(align))) % align);
      if (out) {
        if (s.args.size() > 1) ReportValue(s.line, Value(s.args[1], loc), -128, 255, "fill byte");
        out->insert(out->end(), pad, static_cast<std::uint8_t>(fill));
      }
      return pad;
    }
    if (n == ".fill" || n == ".space" || n == ".skip") {
      if (!need_args(1, n == ".fill" ? 3 : 2)) return 0;
      const ExprValue count = Value(s.args[0], loc);
      std::int64_t size = 1;
      std::int64_t fill = 0;
      if (n == ".fill") {
        if (s.args.size() > 1) size = Value(s.args[1], loc).value;
        if (s.args.size() > 2) fill = Value(s.args[2], loc).value;
      } else if (s.args.size() > 1) {
        fill = Value(s.args[1], loc).value;
      }
      if (size != 1 && size != 2 && size != 4) {
        if (report) Error(s.line, ".fill size must be 1, 2 or 4");
        return 0;
      }
      // The limit applies to the total of count times size, 0x1000000 bytes, so with size 4 the
      // largest count is 0x400000.
      if (!count.ok() || count.value < 0 || count.value * size > 0x1000000) {
        if (report) {
          // Equal bounds switch off the range check in ReportValue, leaving only the expression
          // error or the undefined symbol.
          if (!count.ok()) ReportValue(s.line, count, 0, 0, "count");
          else Error(s.line, n + ": count must be 0 to " + std::to_string(0x1000000 / size));
        }
        return 0;
      }
      const auto total = static_cast<std::uint32_t>(count.value * size);
      if (out) {
        for (std::int64_t i = 0; i < count.value; ++i) {
          // Each unit is written low byte first: .fill 2, 2, 0x1234 gives 34 12 34 12.
          for (int b = 0; b < size; ++b) out->push_back(static_cast<std::uint8_t>(fill >> (8 * b)));
        }
      }
      return total;
    }
    // Accepted without effect on the output: the result lists the symbols whether or not they are
    // declared global, and .end has already done its work in the parser.
    if (n == ".global" || n == ".globl" || n == ".text" || n == ".end") return 0;
    if (report) Error(s.line, "unknown directive " + n);
    return 0;
  }

  // ---------------------------------------------------------------- helpers
  EncodeContext Context(const Stmt& s, std::uint32_t loc, const Stmt* prev, bool report) {
    EncodeContext ctx;
    ctx.address = loc;
    ctx.report = report;
    // Carries the size from the previous pass, in words: 6 bytes give 3. In Emit it is the settled
    // size.
    ctx.min_words = static_cast<int>(s.size / 2);
    ctx.line = s.line;
    ctx.after_ext = prev != nullptr && prev->kind == Stmt::Kind::kInsn && prev->name == "ext";
    // loc is captured by value, so operands are evaluated against this instruction's own address.
    // The three callbacks hold `this` and must not outlive the assembler.
    ctx.eval = [this, loc](const std::vector<Token>& t) { return Value(t, loc); };
    ctx.error = [this](int line, const std::string& m) { Error(line, m); };
    ctx.warning = [this](int line, const std::string& m) { Warning(line, m); };
    if (ctx.after_ext) {
      // Count the explicit ext chain ending at prev.
      int n = 0;
      // Steps backwards through memory, so `s` must be an element of stmts_ and not a copy. Two
      // ext lines, a label line and then this instruction give a chain of 2.
      for (const Stmt* p = &s; p != &stmts_.front();) {
        --p;
        if (p->kind == Stmt::Kind::kEmpty) continue;
        if (p->kind == Stmt::Kind::kInsn && p->name == "ext") ++n;
        else break;
      }
      ctx.ext_chain = n;
    }
    return ctx;
  }

  // Sees the symbols as they stand now: during layout, a symbol defined further down still has its
  // value from the previous pass, or none in pass 0.
  ExprValue Value(const std::vector<Token>& t, std::uint32_t loc) {
    return EvalExpr(t, [this](const std::string& name, std::int64_t& v) {
      auto it = symbols_.find(name);
      if (it == symbols_.end()) return false;
      v = it->second.value;
      return true;
    }, loc);
  }

  // Reports at most one problem, the expression error first, then the undefined symbol, then the
  // range. The range is tested only when lo is below hi.
  void ReportValue(int line, const ExprValue& v, std::int64_t lo, std::int64_t hi, const std::string& what) {
    if (!v.error.empty()) {
      Error(line, v.error);
    } else if (!v.undefined.empty()) {
      Error(line, "undefined symbol '" + v.undefined + "'");
    } else if (lo < hi && (v.value < lo || v.value > hi)) {
      Error(line, what + " " + std::to_string(v.value) + " out of range");
    }
  }

  void Define(const std::string& name, std::int64_t value, bool label, int line) {
    auto [it, fresh] = symbols_.try_emplace(name);
    Sym& s = it->second;
    if (!fresh && s.pass == pass_ && s.line != line) {
      if (pass_ == 0) Error(line, "symbol '" + name + "' is already defined (line " + std::to_string(s.line) + ")");
      return;
    }
    // This is how a moved label or constant forces another layout pass, even when no statement
    // changed its size.
    if (s.value != value) changed_ = true;
    s.value = value;
    s.label = label;
    s.line = line;
    s.pass = pass_;
  }

  void Error(int line, const std::string& m) { diags_.push_back({file_, line, true, m}); }
  void Warning(int line, const std::string& m) { diags_.push_back({file_, line, false, m}); }

  struct Piece {
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
    int line;
  };

  std::string file_;
  // Must not grow or be reordered after parsing, because Layout, Emit and Context hold pointers
  // into it.
  std::vector<Stmt> stmts_;
  std::map<std::string, Sym> symbols_;
  std::vector<Diagnostic> diags_;
  std::vector<Piece> pieces_;
  int pass_ = 0;
  bool changed_ = false;
  bool ended_ = false;
};

}  // namespace

AsmResult Assemble(const std::string& source, const std::string& file) { return Assembler(source, file).Run(); }

}  // namespace zz::c33
