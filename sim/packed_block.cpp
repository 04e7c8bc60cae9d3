// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/packed_block.h"

namespace zz::sim {

std::optional<std::uint32_t> PackedPayload(std::uint16_t header, std::uint32_t n) {
  const std::uint32_t len = header & ~kPackedStored & 0xFFFFu;
  if ((header & kPackedStored) != 0) return len == n ? std::optional(len) : std::nullopt;
  return len >= 1 && len < n ? std::optional(len) : std::nullopt;
}

}  // namespace zz::sim
