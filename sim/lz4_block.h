// SPDX-License-Identifier: GPL-2.0-or-later
// One block of LZ4's raw block format unpacked as the monitors unpack it:
// sequences of a token, literals and a match until the input ends after a
// sequence's literals. Every fault the monitors' decoders find ends it: a
// length or the input ending inside a sequence, a match offset of 0 or
// reaching before the block's first byte, more bytes than the block holds,
// or fewer at the end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zz::sim {

// True when the `in_size` bytes at `in` unpack to exactly `out_size` bytes at
// `out` (which may hold anything after a fault).
bool UnpackLz4Block(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size);

}  // namespace zz::sim
