// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/s1c33/trace.h"

#include <cstdio>

#include "c33/isa.h"

namespace zz::s1c33 {

// Prints each executed instruction through the sink, with Line carrying the ext prefixes from one
// call to the next.
void Tracer::Attach(Core& core) {
  core.SetTrace([this](const Core&, std::uint32_t pc, std::uint16_t w) { Line(pc, w); });
}

void Tracer::Line(std::uint32_t pc, std::uint16_t w) {
  char head[32];
  std::snprintf(head, sizeof head, "%08x  %04x  ", pc, w);
  const auto text = c33::DisassembleWord(w, pc, prefix_);
  sink_(std::string(head) + (text ? *text : "(undefined)"));
  const c33::InsnDef* d = c33::Decode(w);
  if (d != nullptr && d->op == c33::Op::kExt) {
    const auto payload = static_cast<std::uint32_t>(c33::Field13(w));
    // A third ext in a row keeps the first payload and replaces the second.
    prefix_ = prefix_.count == 0 ? c33::ExtPrefix{1, payload, 0} : c33::ExtPrefix{2, prefix_.e1, payload};
  } else {
    prefix_ = {};
  }
}

}  // namespace zz::s1c33
