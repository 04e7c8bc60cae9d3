// SPDX-License-Identifier: GPL-2.0-or-later
#include "c33/encoder.h"

#include <algorithm>
#include <array>

#include "c33/isa.h"

namespace zz::c33 {
namespace {

using K = Operand::Kind;

// ------------------------------------------------------------ basic rows

bool Kinds(const std::vector<Operand>& o, std::initializer_list<K> want) {
  // The sizes must agree before the loop, because o[i++] below has no bounds check of its own.
  if (o.size() != want.size()) return false;
  std::size_t i = 0;
  for (K k : want) {
    if (o[i++].kind != k) return false;
  }
  return true;
}

// Compares operand kinds only, not values or ranges. Forms with the same shape, such as kImm2,
// kRel8 and kImm13, cannot be told apart here, so the callers also match the mnemonic.
bool FormMatches(Form f, const std::vector<Operand>& o) {
  switch (f) {
    case Form::kNone: return o.empty();
    case Form::kRegLo: return Kinds(o, {K::kReg});
    case Form::kImm2: return Kinds(o, {K::kImm});
    case Form::kRel8: return Kinds(o, {K::kImm});
    case Form::kRdRs: return Kinds(o, {K::kReg, K::kReg});
    case Form::kRdMem: return Kinds(o, {K::kReg, K::kMem});
    case Form::kRdMemInc: return Kinds(o, {K::kReg, K::kMemInc});
    case Form::kMemRs: return Kinds(o, {K::kMem, K::kReg});
    case Form::kMemIncRs: return Kinds(o, {K::kMemInc, K::kReg});
    case Form::kRdSp: return Kinds(o, {K::kReg, K::kSpMem});
    case Form::kSpRs: return Kinds(o, {K::kSpMem, K::kReg});
    case Form::kRdImm6:
    case Form::kRdSign6:
    case Form::kRdImm4: return Kinds(o, {K::kReg, K::kImm});
    // Special register 1 is %sp. Without the number test, "add %psr, 4" would match this row and
    // be encoded as a stack adjustment, since the word has no field that names the register.
    case Form::kSpImm10: return Kinds(o, {K::kSpecial, K::kImm}) && o[0].reg == 1;
    case Form::kRegHi: return Kinds(o, {K::kReg});
    case Form::kSdRs: return Kinds(o, {K::kSpecial, K::kReg});
    case Form::kRdSs: return Kinds(o, {K::kReg, K::kSpecial});
    case Form::kMemBit: return Kinds(o, {K::kMem, K::kImm});
    case Form::kImm13: return Kinds(o, {K::kImm});
  }
  return false;
}

// Separates an unknown name from a known one with the wrong operands, and lets ClassifySlot keep
// "xor" apart from the x-forms.
bool HasMnemonic(std::string_view m) {
  for (const InsnDef& d : InsnTable()) {
    if (d.mnemonic == m) return true;
  }
  return false;
}

// A mnemonic can own several rows, and the operands choose between them: "call %r1" finds the
// kRegLo row, "call label" the kRel8 row. The first match in table order wins.
const InsnDef* FindRow(std::string_view m, const std::vector<Operand>& ops) {
  for (const InsnDef& d : InsnTable()) {
    if (d.mnemonic == m && FormMatches(d.form, ops)) return &d;
  }
  return nullptr;
}

// Ignores the operands as written, which the x-forms need: [%rb+disp] fits no basic form, yet it
// is emitted through the plain [%rb] row behind its ext words.
const InsnDef* FindRowByForm(std::string_view m, Form f) {
  for (const InsnDef& d : InsnTable()) {
    if (d.mnemonic == m && d.form == f) return &d;
  }
  return nullptr;
}

// "x" + mnemonic, by appending (GCC 12 warns wrongly on "x" + string).
std::string XName(std::string_view base) {
  std::string s = "x";
  s += base;
  return s;
}

// When ok is false the range checks are skipped, but v still goes into the word, so a statement
// keeps a size while its symbols are unknown.
struct Val {
  std::int64_t v = 0;
  bool ok = false;
  bool symbolic = false;
};

// Encodes one statement. Run tries the x-forms first, then a basic row, and finally reports why
// neither fits. The helpers append to out_ and carry on after an error, because the layout depends
// on the number of words pushed. The members are references, so the object must not outlive the
// statement, context and vector it was given.
class Encoder {
 public:
  Encoder(const Stmt& s, EncodeContext& ctx, std::vector<std::uint16_t>& out) : s_(s), c_(ctx), out_(out) {}

  void Run();

 private:
  // Does not stop the encoding. Whoever calls it must still push a word or return to code that
  // does, or the statement would have another size in the final pass.
  void Err(const std::string& m) {
    if (c_.report) c_.error(c_.line, m);
  }
  void Warn(const std::string& m) {
    if (c_.report) c_.warning(c_.line, m);
  }

  Val Get(const std::vector<Token>& e) {
    Val r;
    if (e.empty()) {
      // An omitted expression counts as a known 0, so [%sp] and [%rb] take the same path as a
      // written displacement of 0.
      r.ok = true;
      return r;
    }
    const ExprValue v = c_.eval(e);
    r.v = v.value;
    r.symbolic = v.symbolic;
    r.ok = v.ok();
    if (!v.error.empty()) Err(v.error);
    else if (!v.undefined.empty()) Err("undefined symbol '" + v.undefined + "'");
    return r;
  }

  // A field value checked against [lo, hi]; returns it masked to `bits`.
  std::uint32_t Field(const std::vector<Token>& e, std::int64_t lo, std::int64_t hi, int bits, const char* what) {
    const Val v = Get(e);
    if (v.ok && (v.v < lo || v.v > hi)) {
      Err(std::string(what) + " " + std::to_string(v.v) + " out of range (" + std::to_string(lo) + " to " +
          std::to_string(hi) + ")");
    }
    // Masking keeps the two's complement low bits, so -1 in a 6-bit field becomes 63. It also
    // stops an out-of-range value from spilling into the opcode bits.
    return static_cast<std::uint32_t>(v.v) & ((1u << bits) - 1);
  }

  void Word(std::uint32_t w) { out_.push_back(static_cast<std::uint16_t>(w)); }
  // Keeps the low 13 bits of the payload, so callers can pass a shifted value such as u >> 6
  // without clearing the bits above the slice they want.
  void Ext(std::uint32_t payload) { Word(0xC000u | (payload & 0x1FFFu)); }

  bool Basic(std::string_view mnemonic);
  std::uint16_t EncodeRow(const InsnDef& d);
  void NoFormError(std::string_view mnemonic);

  bool Extended();
  void XArith(std::string_view base);
  void XMemory(std::string_view base, bool bit_op);
  void XBranch(std::string_view base);
  void XShift(std::string_view base);

  // min_words counts the instruction itself, hence the minus one. With no layout yet (0) the clamp
  // gives 0. Later passes never go below the size already laid out, which keeps label addresses
  // from moving.
  int MinExt() const { return std::clamp(c_.min_words - 1, 0, 2); }

  const Stmt& s_;
  EncodeContext& c_;
  std::vector<std::uint16_t>& out_;
};

void Encoder::Run() {
  const std::string& m = s_.name;
  if (m == "ext" && c_.ext_chain >= 2) Err("more than two ext in a row");
  // "xor" also starts with x but is no x-form. Extended returns false for it without emitting
  // anything, and it goes on to Basic.
  if (m.size() > 1 && m[0] == 'x' && Extended()) return;
  if (Basic(m)) return;
  // Must come before the HasMnemonic test: these names have no table row either and would
  // otherwise be reported as unknown.
  if (IsPeOnlyMnemonic(m)) {
    Err("'" + m + "' is a C33 PE instruction, not available on this core");
  } else if (!HasMnemonic(m)) {
    Err("unknown mnemonic '" + m + "'");
  } else {
    NoFormError(m);
  }
  Word(0);  // keep the layout moving; the error stops the output
}

void Encoder::NoFormError(std::string_view m) {
  for (const Operand& o : s_.ops) {
    // A displacement fits no basic form, so this gives a more useful hint than the general message
    // below.
    if (o.kind == K::kMemDisp) {
      Err("[%rb+disp] needs the extended form x" + std::string(m) + " (or an explicit ext)");
      return;
    }
  }
  Err("operands do not fit '" + std::string(m) + "'");
}

bool Encoder::Basic(std::string_view mnemonic) {
  const InsnDef* d = FindRow(mnemonic, s_.ops);
  // Returns before anything is pushed or changed, so callers may still report the error and emit
  // their own placeholder word.
  if (d == nullptr) return false;
  Word(EncodeRow(*d));
  c_.delayed = d->delayed;
  // The ext row itself has ExtKind::kNone, so without the kExt exception the second ext of a valid
  // pair would draw this warning.
  if (c_.after_ext && (d->ext == ExtKind::kNone || d->ext == ExtKind::kNever) && d->op != Op::kExt) {
    Warn("ext has no effect on '" + std::string(mnemonic) + "'");
  }
  return true;
}

// Starts from the fixed bits of the row and ORs each operand into the bits its mask leaves free.
// The caller must have matched the operands to d.form, since o[0] and o[1] are read unchecked.
std::uint16_t Encoder::EncodeRow(const InsnDef& d) {
  std::uint32_t w = d.value;
  const auto& o = s_.ops;
  // After an explicit ext the field holds just the low piece of a longer value. Signed fields then
  // also accept the upper half of their unsigned range, for example 63 from sym@l.
  const bool x = c_.after_ext;
  switch (d.form) {
    case Form::kNone:
      break;
    case Form::kRegLo:
      w |= static_cast<std::uint32_t>(o[0].reg);
      if (d.op == Op::kJpR && d.delayed) Warn("jp.d %rb is best avoided on this core (DMA erratum)");
      break;
    case Form::kImm2:
      w |= Field(o[0].expr, 0, 3, 2, "int vector");
      break;
    case Form::kRel8: {
      const Val v = Get(o[0].expr);
      // A symbolic value is an absolute address and is turned into a distance; a plain number is
      // taken as the raw field. From address 0x100, a label at 0x110 gives a distance of 16 and a
      // field of 8.
      if (v.symbolic) {
        if (x) Err("a branch to a label after an explicit ext: use the x-form (xjp, xcall, xjr..)");
        const std::int64_t disp = v.v - static_cast<std::int64_t>(c_.address);
        if (v.ok && (disp & 1)) Err("branch target is at an odd address");
        if (v.ok && (disp < -256 || disp > 254)) {
          Err("branch target out of range (" + std::to_string(disp) + " bytes; use x" + std::string(d.mnemonic) + ")");
        }
        // The field counts 16-bit units, which is why odd distances are refused and 8 signed bits
        // reach from -256 to 254 bytes. A distance of -2 becomes 0xFF.
        w |= static_cast<std::uint32_t>(disp >> 1) & 0xFF;
      } else {
        w |= Field(o[0].expr, -128, x ? 255 : 127, 8, "branch field");
      }
      break;
    }
    case Form::kRdRs:
    case Form::kRdMem:
    case Form::kRdMemInc:
      // The second operand goes to bits 7:4 and the first to bits 3:0: "add %r1, %r2" is 0x2200 |
      // 0x21 = 0x2221.
      w |= static_cast<std::uint32_t>(o[1].reg << 4 | o[0].reg);
      if (d.form == Form::kRdMemInc && o[0].reg == o[1].reg) {
        Warn("post-increment load into its own base register: the result is not defined");
      }
      break;
    case Form::kMemRs:
    case Form::kMemIncRs:
      // Stores write the base register first, so the operands swap places: the base still lands in
      // bits 7:4 and the data register in bits 3:0.
      w |= static_cast<std::uint32_t>(o[0].reg << 4 | o[1].reg);
      break;
    case Form::kRdSp:
      // n is the raw field here, not a byte offset. "ld.w %r1, [%sp+2]" gives the same word as
      // "xld.w %r1, [%sp+8]", because XMemory divides by the access size and this form does not.
      w |= Field(o[1].expr, 0, 63, 6, "[%sp+n] field") << 4 | static_cast<std::uint32_t>(o[0].reg);
      break;
    case Form::kSpRs:
      w |= Field(o[0].expr, 0, 63, 6, "[%sp+n] field") << 4 | static_cast<std::uint32_t>(o[1].reg);
      break;
    case Form::kRdImm6:
      w |= Field(o[1].expr, 0, 63, 6, "immediate") << 4 | static_cast<std::uint32_t>(o[0].reg);
      break;
    case Form::kRdSign6:
      w |= Field(o[1].expr, -32, x ? 63 : 31, 6, "immediate") << 4 | static_cast<std::uint32_t>(o[0].reg);
      break;
    case Form::kSpImm10:
      w |= Field(o[1].expr, 0, 1023, 10, "stack adjustment (words)");
      break;
    case Form::kRdImm4: {
      const Val v = Get(o[1].expr);
      if (v.ok && (v.v < 0 || v.v > 8)) {
        Err("shift amount " + std::to_string(v.v) + " out of range (0 to 8 on this core; x" + std::string(d.mnemonic) +
            " shifts further)");
      }
      // The amount 8 has its own code with bit 3 set, while 0 to 7 use the low three bits. Larger
      // values have been reported above and are held at 8 to stay inside the field.
      const std::uint32_t amount = v.v >= 8 ? 8u : static_cast<std::uint32_t>(v.v) & 7u;
      w |= amount << 4 | static_cast<std::uint32_t>(o[0].reg);
      break;
    }
    case Form::kRegHi:
      w |= static_cast<std::uint32_t>(o[0].reg << 4);
      break;
    case Form::kSdRs:
      w |= static_cast<std::uint32_t>(o[1].reg << 4 | o[0].reg);
      break;
    case Form::kRdSs:
      // Here the special number is the source and sits in bits 7:4, the reverse of kSdRs: "ld.w
      // %r1, %sp" is 0xA411.
      w |= static_cast<std::uint32_t>(o[1].reg << 4 | o[0].reg);
      break;
    case Form::kMemBit:
      w |= static_cast<std::uint32_t>(o[0].reg << 4) | Field(o[1].expr, 0, 7, 3, "bit number");
      break;
    case Form::kImm13:
      w |= Field(o[0].expr, 0, 0x1FFF, 13, "ext value");
      break;
  }
  return static_cast<std::uint16_t>(w);
}

// ------------------------------------------------------------- x-forms

enum class XKind : std::uint8_t { kArith, kLoad, kBit, kBranch, kShift };

struct XDef {
  std::string_view name;
  XKind kind;
  std::string_view base;
};

// The base must be a mnemonic of the instruction table. "or" is listed as "xoor" and "xor" as
// "xxor", since the name "xor" already belongs to a basic instruction. Delayed branches have no
// entries, because Extended strips the ".d" first.
constexpr XDef kXForms[] = {
    {"xadd", XKind::kArith, "add"},     {"xsub", XKind::kArith, "sub"},     {"xcmp", XKind::kArith, "cmp"},
    {"xand", XKind::kArith, "and"},     {"xoor", XKind::kArith, "or"},      {"xxor", XKind::kArith, "xor"},
    {"xnot", XKind::kArith, "not"},     {"xld.b", XKind::kLoad, "ld.b"},    {"xld.ub", XKind::kLoad, "ld.ub"},
    {"xld.h", XKind::kLoad, "ld.h"},    {"xld.uh", XKind::kLoad, "ld.uh"},  {"xld.w", XKind::kLoad, "ld.w"},
    {"xbtst", XKind::kBit, "btst"},     {"xbclr", XKind::kBit, "bclr"},     {"xbset", XKind::kBit, "bset"},
    {"xbnot", XKind::kBit, "bnot"},     {"xcall", XKind::kBranch, "call"},  {"xjp", XKind::kBranch, "jp"},
    {"xjrgt", XKind::kBranch, "jrgt"},  {"xjrge", XKind::kBranch, "jrge"},  {"xjrlt", XKind::kBranch, "jrlt"},
    {"xjrle", XKind::kBranch, "jrle"},  {"xjrugt", XKind::kBranch, "jrugt"}, {"xjruge", XKind::kBranch, "jruge"},
    {"xjrult", XKind::kBranch, "jrult"}, {"xjrule", XKind::kBranch, "jrule"}, {"xjreq", XKind::kBranch, "jreq"},
    {"xjrne", XKind::kBranch, "jrne"},  {"xsrl", XKind::kShift, "srl"},     {"xsll", XKind::kShift, "sll"},
    {"xsra", XKind::kShift, "sra"},     {"xsla", XKind::kShift, "sla"},     {"xrr", XKind::kShift, "rr"},
    {"xrl", XKind::kShift, "rl"},
};

bool Encoder::Extended() {
  std::string_view name = s_.name;
  bool delayed = false;
  if (name.size() > 2 && name.substr(name.size() - 2) == ".d") {
    delayed = true;
    name.remove_suffix(2);
  }
  const XDef* x = nullptr;
  for (const XDef& d : kXForms) {
    if (d.name == name) x = &d;
  }
  // Only branches have delayed rows, so "xadd.d" is turned down here and ends as an unknown
  // mnemonic in Run.
  if (x == nullptr || (delayed && x->kind != XKind::kBranch)) return false;
  switch (x->kind) {
    case XKind::kArith:
      XArith(x->base);
      break;
    case XKind::kLoad:
      // "xld.w" covers two things: loading an immediate, which is sized like arithmetic, and
      // memory access. The operand kinds decide.
      if (x->base == "ld.w" && Kinds(s_.ops, {K::kReg, K::kImm})) {
        XArith(x->base);
      } else {
        XMemory(x->base, false);
      }
      break;
    case XKind::kBit:
      XMemory(x->base, true);
      break;
    case XKind::kBranch:
      // Puts the suffix back so that the lookup in XBranch finds the delayed row.
      XBranch(delayed ? std::string(x->base) + ".d" : std::string(x->base));
      break;
    case XKind::kShift:
      XShift(x->base);
      break;
  }
  return true;
}

// %rd, imm  ->  [ext [ext]] op %rd, imm6/sign6
// %rd, %rs, imm  ->  ext [ext] op %rd, %rs   (rd = rs op imm, imm zero-extended)
void Encoder::XArith(std::string_view base) {
  const auto& o = s_.ops;
  if (Kinds(o, {K::kReg, K::kImm})) {
    const InsnDef* d = FindRowByForm(base, Form::kRdImm6);
    // d is used below without a null test. Each base that reaches this point has a kRdImm6 or a
    // kRdSign6 row, and a new kArith entry needs one too.
    if (d == nullptr) d = FindRowByForm(base, Form::kRdSign6);
    const Val v = Get(o[1].expr);
    // Signed and unsigned spellings are both accepted; -1 and 0xFFFFFFFF give the same 32 bits in
    // u.
    if (v.ok && (v.v < -0x80000000ll || v.v > 0xFFFFFFFFll)) Err("immediate out of 32-bit range");
    const auto u = static_cast<std::uint32_t>(v.v);
    int n = 0;
    if (d->form == Form::kRdImm6) {
      // The value has 6 bits in the instruction, 19 with one ext and 32 with two. The signed
      // branch below uses the same widths with a sign bit, so 0xFFFFFFFF counts as -1 and needs no
      // ext.
      n = u < 64 ? 0 : u < (1u << 19) ? 1 : 2;
    } else {
      const auto sv = static_cast<std::int32_t>(u);
      n = (sv >= -32 && sv <= 31) ? 0 : (sv >= -(1 << 18) && sv < (1 << 18)) ? 1 : 2;
    }
    if (!v.ok) n = 0;  // not known yet: the smallest form until it is
    // Applied after the reset for unknown values, so a size fixed by the layout holds even then.
    n = std::max(n, MinExt());
    if (n == 2) {
      // The highest piece goes first. 0x12345678 splits into 0x246 (bits 31:19), 0x1159 (bits
      // 18:6) and 0x38 (bits 5:0), the last one in the instruction itself.
      Ext(u >> 19);
      Ext(u >> 6);
    } else if (n == 1) {
      Ext(u >> 6);
    }
    Word(d->value | (u & 0x3F) << 4 | static_cast<std::uint32_t>(o[0].reg));
    return;
  }
  if (Kinds(o, {K::kReg, K::kReg, K::kImm})) {
    const InsnDef* d = FindRowByForm(base, Form::kRdRs);
    // "cmp" and "not" do have a %rd, %rs row, but their ExtKind is not kRegReg, so an ext would
    // not make them three-operand instructions.
    if (d == nullptr || d->ext != ExtKind::kRegReg) {
      Err(XName(base) + " has no three-operand form");
      Word(0);
      return;
    }
    const Val v = Get(o[2].expr);
    if (v.ok && (v.v < 0 || v.v > 0x3FFFFFF)) Err("immediate " + std::to_string(v.v) + " out of range (0 to 0x3ffffff)");
    const auto u = static_cast<std::uint32_t>(v.v) & 0x3FFFFFF;
    // At least one ext is needed even for the immediate 0, because without it the word would be
    // the two-operand form. Two carry 26 bits: 0x2005 splits into 1 and 5.
    const int n = std::max({(u < 0x2000 || !v.ok) ? 1 : 2, MinExt(), 1});
    if (n == 2) {
      Ext(u >> 13);
      Ext(u);
    } else {
      Ext(u);
    }
    Word(d->value | static_cast<std::uint32_t>(o[1].reg << 4 | o[0].reg));
    return;
  }
  // Other operands, such as two registers, need no extension and are encoded by the plain row.
  if (!Basic(base)) {
    Err("operands do not fit 'x" + std::string(base) + "'");
    Word(0);
  }
}

// Loads, stores and bit operations with any displacement:
//   [%rb+disp]: ext chain + [%rb] form;  [%sp+disp]: disp in bytes.
void Encoder::XMemory(std::string_view base, bool bit_op) {
  const auto& o = s_.ops;
  auto is_mem = [](K k) { return k == K::kMem || k == K::kMemDisp || k == K::kSpMem; };
  int mem = -1;
  int reg = -1;
  if (bit_op && o.size() == 2 && (o[0].kind == K::kMem || o[0].kind == K::kMemDisp) && o[1].kind == K::kImm) {
    mem = 0;
  } else if (!bit_op && o.size() == 2 && o[0].kind == K::kReg && is_mem(o[1].kind)) {
    mem = 1;
    reg = 0;
  } else if (!bit_op && o.size() == 2 && is_mem(o[0].kind) && o[1].kind == K::kReg) {
    mem = 0;
    reg = 1;
  }
  // Shapes without a displacement to extend, such as [%rb]+, end up here and use the plain row if
  // there is one.
  if (mem < 0) {
    if (!Basic(base)) {
      Err("operands do not fit 'x" + std::string(base) + "'");
      Word(0);
    }
    return;
  }
  const Operand& m = o[static_cast<std::size_t>(mem)];
  const Val disp = Get(m.expr);
  if (m.kind == K::kSpMem) {
    // Not every load has a matching store: "ld.ub" has a kRdSp row but no kSpRs row, so the lookup
    // can fail.
    const InsnDef* d = FindRowByForm(base, mem == 1 ? Form::kRdSp : Form::kSpRs);
    if (d == nullptr) {
      Err("no [%sp] form of '" + std::string(base) + "'");
      Word(0);
      return;
    }
    const auto size = static_cast<std::int64_t>(d->access);
    if (disp.ok && (disp.v < 0 || disp.v > 0xFFFFFFFFll)) Err("stack displacement out of range");
    if (disp.ok && disp.v % size != 0) Err("stack displacement not a multiple of the access size");
    const auto u = static_cast<std::uint32_t>(disp.v);
    // Without ext the field counts access units, with ext the pieces form a byte offset. For
    // "xld.w", 252 is 63 words and fits the bare field, while 256 takes one ext holding 4 and a
    // field of 0.
    int n = (disp.v % size == 0 && disp.v / size < 64) ? 0 : u < (1u << 19) ? 1 : 2;
    if (!disp.ok) n = 0;
    n = std::max(n, MinExt());
    std::uint32_t field = u & 0x3F;
    if (n == 0) {
      field = static_cast<std::uint32_t>(disp.v / size) & 0x3F;
    } else if (n == 1) {
      Ext(u >> 6);
    } else {
      Ext(u >> 19);
      Ext(u >> 6);
    }
    Word(d->value | field << 4 | static_cast<std::uint32_t>(o[static_cast<std::size_t>(reg)].reg));
    return;
  }
  const Form form = bit_op ? Form::kMemBit : (mem == 1 ? Form::kRdMem : Form::kMemRs);
  const InsnDef* d = FindRowByForm(base, form);
  if (d == nullptr) {
    Err("no [%rb] form of '" + std::string(base) + "'");
    Word(0);
    return;
  }
  if (disp.ok && (disp.v < 0 || disp.v > 0x3FFFFFF)) {
    Err("displacement " + std::to_string(disp.v) + " out of range (0 to 0x3ffffff; ext cannot subtract)");
  }
  const auto u = static_cast<std::uint32_t>(disp.v) & 0x3FFFFFF;
  // The [%rb] word has no displacement bits, so every nonzero offset needs an ext: one up to
  // 0x1FFF, two up to 26 bits. 0x12345 splits into 9 and 0x345.
  int n = u == 0 ? 0 : u < 0x2000 ? 1 : 2;
  if (!disp.ok) n = 0;
  n = std::max(n, MinExt());
  if (n == 2) {
    Ext(u >> 13);
    Ext(u);
  } else if (n == 1) {
    Ext(u);
  }
  std::uint32_t w = d->value | static_cast<std::uint32_t>(m.reg << 4);
  if (bit_op) {
    const Val bit = Get(o[1].expr);
    if (bit.ok && (bit.v < 0 || bit.v > 7)) Err("bit number " + std::to_string(bit.v) + " out of range (0 to 7)");
    w |= static_cast<std::uint32_t>(bit.v) & 7;
  } else {
    w |= static_cast<std::uint32_t>(o[static_cast<std::size_t>(reg)].reg);
  }
  Word(w);
}

// Branch to an address with as many ext as the distance needs.
void Encoder::XBranch(std::string_view base) {
  const InsnDef* d = FindRowByForm(base, Form::kRel8);
  if (d == nullptr || !Kinds(s_.ops, {K::kImm})) {
    Err(XName(base) + " takes one target address");
    Word(0);
    return;
  }
  // This path bypasses Basic, so it has to set the delay-slot flag itself.
  c_.delayed = d->delayed;
  const Val t = Get(s_.ops[0].expr);
  if (t.ok && (t.v < 0 || t.v > 0xFFFFFFFFll)) Err("branch target out of range");
  if (t.ok && (t.v & 1)) Err("branch target is at an odd address");
  // Tries the sizes from small to large, because each ext moves the branch and so changes the
  // distance. From 0x1000 to 0x1100 is 256 bytes, too far without ext; with one, the branch sits
  // at 0x1002 and the distance is 254. Two ext fit everything, so the loop always emits.
  for (int n = MinExt(); n <= 2; ++n) {
    const std::uint32_t at = c_.address + static_cast<std::uint32_t>(2 * n);
    // Subtracts modulo 2^32 and reads the result as signed, so a branch across the top of the
    // address space takes the short way round.
    const std::int64_t disp = static_cast<std::int32_t>(static_cast<std::uint32_t>(t.v) - at);
    // A target not known yet takes the smallest form until it is.
    const bool fits = n == 2 || !t.ok || (n == 0 && disp >= -256 && disp <= 254) ||
                      (n == 1 && disp >= -0x200000 && disp < 0x200000);
    if (!fits) continue;
    const auto u = static_cast<std::uint32_t>(disp);
    if (n == 1) {
      Ext(u >> 9);
    } else if (n == 2) {
      // The top ten bits of the distance (31:22) go to bits 12:3 of the first ext, bits 21:9 fill
      // the second and bits 8:1 the branch. Bit 0 is not stored.
      Ext(((u >> 22) & 0x3FF) << 3);
      Ext(u >> 9);
    }
    Word(d->value | ((u >> 1) & 0xFF));
    return;
  }
}

// Shift by any amount: repeated shifts of at most 8.
void Encoder::XShift(std::string_view base) {
  const auto& o = s_.ops;
  if (!Kinds(o, {K::kReg, K::kImm})) {
    if (!Basic(base)) {
      Err("operands do not fit 'x" + std::string(base) + "'");
      Word(0);
    }
    return;
  }
  const InsnDef* d = FindRowByForm(base, Form::kRdImm4);
  const Val v = Get(o[1].expr);
  if (v.ok && (v.v < 0 || v.v > 31)) Err("shift amount " + std::to_string(v.v) + " out of range (0 to 31)");
  // Keeps a value that was already reported from producing a long run of shifts.
  int amount = static_cast<int>(std::clamp<std::int64_t>(v.v, 0, 31));
  // Rounds up, with at least one instruction even for 0. An amount of 20 takes three steps: 8, 8
  // and 4.
  const int steps = std::max(1, (amount + 7) / 8);
  // Leading shifts by 0 fill a size the layout fixed earlier; they change
  // nothing the last shift does not set again.
  for (int i = steps; i < c_.min_words; ++i) Word(d->value | static_cast<std::uint32_t>(o[0].reg));
  for (int i = 0; i < steps; ++i) {
    const int step = std::min(amount, 8);
    amount -= step;
    Word(d->value | static_cast<std::uint32_t>(step << 4 | o[0].reg));
  }
}

}  // namespace

// Appends to words without clearing them, and may update ctx.delayed.
void EncodeInstruction(const Stmt& s, EncodeContext& ctx, std::vector<std::uint16_t>& words) {
  Encoder(s, ctx, words).Run();
}

SlotClass ClassifySlot(const Stmt& s) {
  SlotClass c;
  if (s.name == "ext") {
    c.kind = SlotClass::kBad;
    c.why = "cannot sit in a delay slot";
    return c;
  }
  // The table test exempts "xor". Real x-forms are refused whatever their operands, because their
  // length depends on values that may not be known yet.
  if (s.name.size() > 1 && s.name[0] == 'x' && !HasMnemonic(s.name)) {
    c.kind = SlotClass::kBad;
    c.why = "is an extended form (it may need ext); write the plain instruction";
    return c;
  }
  const InsnDef* d = FindRow(s.name, s.ops);
  if (d == nullptr) return c;  // reported as a bad instruction on its own
  // Leaves why empty; just the kBad results carry a text.
  if (d->slot == Slot::kAvoid) c.kind = SlotClass::kAvoid;
  if (d->slot == Slot::kNo) {
    c.kind = SlotClass::kBad;
    c.why = "is not allowed in a delay slot (memory access, branch, multi-cycle or ext)";
  }
  return c;
}

}  // namespace zz::c33
