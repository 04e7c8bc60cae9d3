// SPDX-License-Identifier: GPL-2.0-or-later
// A run of consecutive ROM bytes at their flash address: what the verify
// compares and the streamed upload sends.
#pragma once

#include <cstdint>
#include <vector>

namespace zz {

struct RomSpan {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> bytes;
};

}  // namespace zz
