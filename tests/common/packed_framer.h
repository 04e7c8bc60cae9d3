// SPDX-License-Identifier: GPL-2.0-or-later
// The body of a packed stream (CmdStreamPacked) as the host packs it
// (loader/packed_upload.h), one entry per block (its 2-byte header and its
// payload), for tests that send, cut or replace single blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "loader/packed_upload.h"

namespace zz::sim::testing {

using PackedBlocks = std::vector<std::vector<std::uint8_t>>;

inline std::vector<std::uint8_t> PackedHeader(std::uint16_t header) {
  return {static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header & 0xFF)};
}

inline PackedBlocks PackRange(const std::vector<std::uint8_t>& range) {
  zz::PackedBody body;
  zz::PackBlocks(range, body);
  PackedBlocks blocks;
  std::size_t from = 0;
  for (std::size_t end : body.block_end) {
    blocks.emplace_back(body.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                        body.bytes.begin() + static_cast<std::ptrdiff_t>(end));
    from = end;
  }
  return blocks;
}

inline bool IsStored(const std::vector<std::uint8_t>& block) { return (block[0] & 0x80) != 0; }

}  // namespace zz::sim::testing
