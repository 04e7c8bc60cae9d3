// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/packed_block.h"

namespace zz::sim {

std::optional<std::uint32_t> PackedPayload(std::uint16_t header, std::uint32_t n) {
  const std::uint32_t len = header & ~kPackedStored & 0xFFFFu;
  if ((header & kPackedStored) != 0) return len == n ? std::optional(len) : std::nullopt;
  return len >= 1 && len < n ? std::optional(len) : std::nullopt;
}

bool UnpackLz4Block(const std::uint8_t* in, std::size_t len, std::uint8_t* out, std::size_t n) {
  std::size_t i = 0;
  std::size_t o = 0;
  // A length nibble of 15 goes on in bytes up to the first that is not 255.
  auto extend = [&](std::size_t& length) {
    std::uint8_t b = 0;
    do {
      if (i == len) return false;
      b = in[i++];
      length += b;
    } while (b == 255);
    return true;
  };
  for (;;) {
    if (i == len) return false;  // the block must end with literals
    const std::uint8_t token = in[i++];
    std::size_t lit = token >> 4;
    if (lit == 15 && !extend(lit)) return false;
    if (lit > len - i || lit > n - o) return false;
    for (std::size_t k = 0; k < lit; ++k) out[o++] = in[i++];
    if (i == len) return o == n;
    if (len - i < 2) return false;
    const std::size_t offset = in[i] | static_cast<std::size_t>(in[i + 1]) << 8;
    i += 2;
    if (offset == 0 || offset > o) return false;
    std::size_t m = (token & 15u) + 4;
    if ((token & 15u) == 15 && !extend(m)) return false;
    if (m > n - o) return false;
    for (std::size_t k = 0; k < m; ++k, ++o) out[o] = out[o - offset];
  }
}

}  // namespace zz::sim
