// SPDX-License-Identifier: GPL-2.0-or-later
// The body of a packed stream (CmdStreamPacked) as a host builds it: the
// range in blocks of 4096 bytes (the last one shorter), each compressed with
// liblz4's HC encoder at its highest level and sent stored when that is not
// shorter; each block is its 2-byte header (most significant first) and its
// payload.
#pragma once

#include <lz4hc.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sim/packed_block.h"

namespace zz::sim::testing {

using PackedBlocks = std::vector<std::vector<std::uint8_t>>;

inline std::vector<std::uint8_t> PackedHeader(std::uint16_t header) {
  return {static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header & 0xFF)};
}

// One block of `data`: compressed, or stored when `store` or when that is not shorter.
inline std::vector<std::uint8_t> PackBlock(const std::vector<std::uint8_t>& data, bool store = false) {
  const int n = static_cast<int>(data.size());
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(LZ4_compressBound(n)));
  const int len = store ? 0
                        : LZ4_compress_HC(reinterpret_cast<const char*>(data.data()),
                                          reinterpret_cast<char*>(packed.data()), n, static_cast<int>(packed.size()),
                                          LZ4HC_CLEVEL_MAX);
  std::vector<std::uint8_t> block;
  if (len > 0 && len < n) {
    block = PackedHeader(static_cast<std::uint16_t>(len));
    block.insert(block.end(), packed.begin(), packed.begin() + len);
  } else {
    block = PackedHeader(static_cast<std::uint16_t>(kPackedStored | n));
    block.insert(block.end(), data.begin(), data.end());
  }
  return block;
}

inline PackedBlocks PackRange(const std::vector<std::uint8_t>& range) {
  PackedBlocks blocks;
  for (std::size_t at = 0; at < range.size(); at += kPackedBlock) {
    const std::size_t n = std::min<std::size_t>(kPackedBlock, range.size() - at);
    blocks.push_back(PackBlock(std::vector<std::uint8_t>(range.begin() + static_cast<std::ptrdiff_t>(at),
                                                         range.begin() + static_cast<std::ptrdiff_t>(at + n))));
  }
  return blocks;
}

inline bool IsStored(const std::vector<std::uint8_t>& block) { return (block[0] & 0x80) != 0; }

}  // namespace zz::sim::testing
