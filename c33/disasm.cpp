// SPDX-License-Identifier: GPL-2.0-or-later
#include "c33/disasm.h"

#include <cstdio>

#include "c33/isa.h"

namespace zz::c33 {
namespace {

// Renders 16-bit instruction words as assembler text, choosing the operand layout by the form in
// the entry that Decode returns. The word renderer keeps no state: preceding ext payloads come in
// as an argument. The block renderer carries those payloads from one word to the next and drops
// them after a word that is not an ext. Operands are printed from the word's own fields, while the
// effective value follows a semicolon, where the assembler sees a comment.
std::string Reg(int r) { return std::string("%r") + std::to_string(r); }

// "[%rN]" (built by appending: GCC 12 warns wrongly on "[" + string).
std::string Mem(int r) {
  std::string s = "[";
  s += Reg(r);
  s += "]";
  return s;
}

std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

std::string Signed(std::int32_t v) { return std::to_string(v); }

std::int32_t AsSigned(std::uint32_t v) { return static_cast<std::int32_t>(v); }

}  // namespace

std::optional<std::string> DisassembleWord(std::uint16_t w, std::uint32_t address, const ExtPrefix& px) {
  const InsnDef* d = Decode(w);
  if (d == nullptr) return std::nullopt;
  std::string ops;
  std::string note;  // effective operand once ext is applied
  const int lo = FieldLo(w);
  const int hi = FieldHi(w);
  const bool ext = px.count > 0;
  switch (d->form) {
    case Form::kNone:
      break;
    case Form::kRegLo:
      ops = Reg(lo);
      break;
    case Form::kImm2:
      ops = std::to_string(w & 3);
      break;
    case Form::kRel8: {
      // The operand is the raw signed field, so 0xfe prints as -2. The note holds the resulting
      // target address and appears with or without an ext.
      ops = Signed(AsSigned(SignExtend(static_cast<std::uint32_t>(Field8(w)), 8)));
      note = "-> " + Hex(address + ExtBranch(static_cast<std::uint32_t>(Field8(w)), px.count, px.e1, px.e2));
      break;
    }
    case Form::kRdRs:
      ops = Reg(lo) + ", " + Reg(hi);
      // Only these two kinds get a note with the ext value as the extra operand; for other
      // register pairs the payload is not shown.
      if (ext && (d->ext == ExtKind::kRegReg || d->ext == ExtKind::kCmpRR)) {
        note = "= " + Reg(hi) + " " + std::string(d->mnemonic) + " " + Hex(ExtImm13(px.count, px.e1, px.e2));
      }
      break;
    case Form::kRdMem:
      ops = Reg(lo) + ", " + Mem(hi);
      if (ext) note = std::string("[") + Reg(hi) + " + " + Hex(ExtImm13(px.count, px.e1, px.e2)) + "]";
      break;
    case Form::kRdMemInc:
      ops = Reg(lo) + ", " + Mem(hi) + "+";
      break;
    case Form::kMemRs:
      ops = Mem(hi) + ", " + Reg(lo);
      if (ext) note = std::string("[") + Reg(hi) + " + " + Hex(ExtImm13(px.count, px.e1, px.e2)) + "]";
      break;
    case Form::kMemIncRs:
      ops = Mem(hi) + "+, " + Reg(lo);
      break;
    case Form::kRdSp:
    case Form::kSpRs: {
      // The operand shows the encoded field, while the note shows the offset that ExtSp works out
      // from the access size and any payloads.
      const std::string mem = "[%sp+" + std::to_string(Field6(w)) + "]";
      ops = d->form == Form::kRdSp ? Reg(lo) + ", " + mem : mem + ", " + Reg(lo);
      note = "[%sp + " + Hex(ExtSp(static_cast<std::uint32_t>(Field6(w)), px.count, px.e1, px.e2, d->access)) + "]";
      break;
    }
    case Form::kRdImm6:
      ops = Reg(lo) + ", " + std::to_string(Field6(w));
      if (ext) note = "= " + Hex(ExtImm6(static_cast<std::uint32_t>(Field6(w)), px.count, px.e1, px.e2));
      break;
    case Form::kRdSign6:
      // After an ext the field is an ordinary bit field: show it unsigned.
      ops = Reg(lo) + ", " +
            (ext ? Hex(static_cast<std::uint32_t>(Field6(w)))
                 : Signed(AsSigned(SignExtend(static_cast<std::uint32_t>(Field6(w)), 6))));
      if (ext) note = "= " + Hex(ExtSign6(static_cast<std::uint32_t>(Field6(w)), px.count, px.e1, px.e2));
      break;
    case Form::kSpImm10:
      ops = "%sp, " + std::to_string(Field10(w));
      break;
    case Form::kRdImm4:
      // The field holds an encoded shift, so it is converted to the real amount before printing.
      ops = Reg(lo) + ", " + std::to_string(ShiftAmount(static_cast<std::uint32_t>(hi)));
      break;
    case Form::kRegHi:
      ops = Reg(hi);
      break;
    case Form::kSdRs:
      ops = std::string(SpecialRegName(lo)) + ", " + Reg(hi);
      break;
    case Form::kRdSs:
      ops = Reg(lo) + ", " + SpecialRegName(hi);
      break;
    case Form::kMemBit:
      ops = Mem(hi) + ", " + std::to_string(w & 7);
      if (ext) note = std::string("[") + Reg(hi) + " + " + Hex(ExtImm13(px.count, px.e1, px.e2)) + "]";
      break;
    case Form::kImm13:
      ops = Hex(static_cast<std::uint32_t>(Field13(w)));
      break;
  }
  std::string text(d->mnemonic);
  if (!ops.empty()) text += " " + ops;
  if (!note.empty()) text += "  ; " + note;
  return text;
}

std::vector<std::string> DisassembleBlock(std::span<const std::uint16_t> words, std::uint32_t address) {
  std::vector<std::string> lines;
  ExtPrefix px;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::uint32_t a = address + static_cast<std::uint32_t>(2 * i);
    const std::uint16_t w = words[i];
    char head[32];
    std::snprintf(head, sizeof head, "%08x  %04x  ", a, w);
    // The payloads are passed before this word updates them, so it is shown with the exts that
    // precede it.
    const auto text = DisassembleWord(w, a, px);
    lines.push_back(std::string(head) + (text ? *text : ".half " + Hex(w) + "  ; undefined"));
    const InsnDef* d = Decode(w);
    if (d != nullptr && d->op == Op::kExt) {
      if (px.count == 0) {
        px = {1, static_cast<std::uint32_t>(Field13(w)), 0};
      } else {
        // A third ext in a row replaces the second payload and keeps the first: payloads A, B, C
        // end as e1 = A and e2 = C with count 2.
        px = {2, px.e1, static_cast<std::uint32_t>(Field13(w))};
      }
    } else {
      // An undefined word also ends the chain, so its successor is shown without a prefix.
      px = {};
    }
  }
  return lines;
}

}  // namespace zz::c33
