// SPDX-License-Identifier: GPL-2.0-or-later
// What an assembly produced, in forms tests compare: its 16-bit words and its
// diagnostics as text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "c33/assembler.h"

namespace zz::c33 {

inline std::vector<std::uint16_t> Words(const AsmResult& r) {
  std::vector<std::uint16_t> w;
  for (const Chunk& c : r.chunks) {
    for (std::size_t i = 0; i + 1 < c.bytes.size(); i += 2) w.push_back(static_cast<std::uint16_t>(c.bytes[i] | c.bytes[i + 1] << 8));
  }
  return w;
}

inline std::string Errors(const AsmResult& r) {
  std::string s;
  for (const auto& d : r.diagnostics) s += d.Text() + "\n";
  return s;
}

}  // namespace zz::c33
