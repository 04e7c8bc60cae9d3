// SPDX-License-Identifier: GPL-2.0-or-later
// Instruction trace of the simulator in assembler syntax.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "c33/disasm.h"
#include "sim/s1c33/core.h"

namespace zz::s1c33 {

// Formats each executed instruction as "pc  word  text", with the effective
// operand of ext-extended instructions, and hands the line to `sink`.
class Tracer {
 public:
  explicit Tracer(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) {}
  // Installs itself as the core's trace hook (the tracer must outlive it).
  void Attach(Core& core);
  void Line(std::uint32_t pc, std::uint16_t word);

 private:
  std::function<void(const std::string&)> sink_;
  c33::ExtPrefix prefix_;
};

}  // namespace zz::s1c33
