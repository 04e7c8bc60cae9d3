// SPDX-License-Identifier: GPL-2.0-or-later
// A ROM file of seeded bytes in S3 records of 32 bytes, for whole-load tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "srec/sxfile.h"

namespace zz::testing {

// Makes a ROM of pseudo-random bytes, writes it as an S-record file and hands back both, so a test
// can compare what was loaded with what was meant. The same seed gives the same bytes.
struct SeededRom {
  std::uint32_t base;
  std::vector<std::uint8_t> data;
  std::string path;
};

inline SeededRom WriteSeededRom(const std::string& path, std::uint32_t base, std::size_t size, std::uint32_t seed) {
  SeededRom r{base, std::vector<std::uint8_t>(size), path};
  std::uint32_t x = seed;
  for (std::uint8_t& b : r.data) {
    x = x * 1103515245u + 12345u;
    // Bits 16 to 23 are taken because the low bits of such a generator repeat after short periods.
    b = static_cast<std::uint8_t>(x >> 16);
  }
  SXFILE_T f(r.path, std::ios::out);
  for (std::size_t off = 0; off < size; off += 32) {
    // A size of 70 gives records of 32, 32 and 6 bytes.
    const int n = static_cast<int>(std::min<std::size_t>(32, size - off));
    f.WriteRecord(base + static_cast<std::uint32_t>(off), n, r.data.data() + off, '3');
  }
  f.WriteRecord(0, 0, nullptr, '7');
  return r;
}

}  // namespace zz::testing
