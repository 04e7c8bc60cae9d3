// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/lz4_block.h"

namespace zz::sim {
namespace {

struct Input {
  const std::uint8_t* at;
  std::size_t left;
  bool Take(std::uint8_t& b) {
    if (left == 0) return false;
    b = *at++;
    --left;
    return true;
  }
  // A length of 15 goes on in bytes of 255 until a smaller one.
  bool Extend(std::size_t& length) {
    std::uint8_t b = 255;
    while (b == 255) {
      if (!Take(b)) return false;
      length += b;
    }
    return true;
  }
};

}  // namespace

bool UnpackLz4Block(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size) {
  Input input{in, in_size};
  std::size_t done = 0;
  for (;;) {
    std::uint8_t token = 0;
    if (!input.Take(token)) return false;
    std::size_t literals = token >> 4;
    if (literals == 15 && !input.Extend(literals)) return false;
    if (literals > out_size - done) return false;
    for (; literals > 0; --literals) {
      if (!input.Take(out[done++])) return false;
    }
    if (input.left == 0) return done == out_size;  // the last sequence has no match
    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
    if (!input.Take(lo) || !input.Take(hi)) return false;
    const std::size_t offset = lo | hi << 8;
    if (offset == 0 || offset > done) return false;
    std::size_t length = token & 15u;
    if (length == 15 && !input.Extend(length)) return false;
    length += 4;
    if (length > out_size - done) return false;
    for (; length > 0; --length, ++done) out[done] = out[done - offset];
  }
}

}  // namespace zz::sim
