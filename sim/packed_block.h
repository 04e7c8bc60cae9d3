// SPDX-License-Identifier: GPL-2.0-or-later
// The blocks of a packed stream (CmdStreamPacked) as the 68k monitors take
// them: a block of n bytes (at most kPackedBlock) comes as a 2-byte header,
// most significant first, and its payload: bit 15 set, stored (the low 15
// bits equal n, n raw bytes follow); clear, an LZ4 block of the low 15 bits'
// length (1 to n - 1) that decodes to exactly n bytes (sim/lz4_block.h).
#pragma once

#include <cstdint>
#include <optional>

namespace zz::sim {

constexpr std::uint32_t kPackedBlock = 4096;
constexpr std::uint16_t kPackedStored = 0x8000;
constexpr std::uint8_t kPackedCredit = 0x11;

// The payload length the header of a block of n bytes announces, or nothing
// when the header breaks the rules.
std::optional<std::uint32_t> PackedPayload(std::uint16_t header, std::uint32_t n);

}  // namespace zz::sim
