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

inline void WriteSeededRecords(const SeededRom& r) {
  const std::size_t size = r.data.size();
  const std::uint32_t base = r.base;
  SXFILE_T f(r.path, std::ios::out);
  for (std::size_t off = 0; off < size; off += 32) {
    const int n = static_cast<int>(std::min<std::size_t>(32, size - off));
    f.WriteRecord(base + static_cast<std::uint32_t>(off), n, r.data.data() + off, '3');
  }
  f.WriteRecord(0, 0, nullptr, '7');
}

inline SeededRom WriteSeededRom(const std::string& path, std::uint32_t base, std::size_t size, std::uint32_t seed) {
  SeededRom r{base, std::vector<std::uint8_t>(size), path};
  std::uint32_t x = seed;
  for (std::uint8_t& b : r.data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  WriteSeededRecords(r);
  return r;
}

// Seeded bytes that pack as code does (about 2:1): runs of fresh bytes and
// repeats of earlier ones; every fourth 4096-byte block seeded whole, so a
// packed stream carries stored blocks among its LZ4 ones.
inline SeededRom WritePackableRom(const std::string& path, std::uint32_t base, std::size_t size, std::uint32_t seed) {
  SeededRom r{base, std::vector<std::uint8_t>(size), path};
  std::uint32_t x = seed;
  const auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return x >> 16;
  };
  std::size_t at = 0;
  while (at < size) {
    const bool whole = at / 4096 % 4 == 3;
    const std::size_t fresh = whole ? 4096 - at % 4096 : 1 + next() % 8;
    for (std::size_t i = 0; i < fresh && at < size; ++i) r.data[at++] = static_cast<std::uint8_t>(next());
    if (whole || at < 64) continue;
    const std::size_t back = 4 + next() % 60;
    for (std::size_t i = 4 + next() % 12; i > 0 && at < size; --i, ++at) r.data[at] = r.data[at - back];
  }
  WriteSeededRecords(r);
  return r;
}

}  // namespace zz::testing
