// SPDX-License-Identifier: GPL-2.0-or-later
// Writes the example ROM for a variant-9 board: S3 records of 32 data bytes
// in three address ranges from 0xC08000 up (the part of the flash its
// monitor erases), from a fixed seed so that every run writes the same file.
//   make_example_rom OUT.rom
#include <cstdio>
#include <algorithm>
#include <random>
#include <vector>

#include "srec/sxfile.h"

namespace {

struct Range {
  std::uint32_t start;
  std::uint32_t size;
};

// A 24 KB image, a 6 KB table and a short tail that ends mid-record.
constexpr Range kRanges[] = {{0xC08000, 24 * 1024}, {0xC20000, 6 * 1024}, {0xC7F000, 1000}};
constexpr int kRecordData = 32;
constexpr unsigned kSeed = 20261215;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_example_rom OUT.rom\n");
    return 2;
  }
  zz::SXFILE_T out(argv[1], std::ios::out);
  if (out.StreamFailed() != 0) {
    std::fprintf(stderr, "make_example_rom: cannot write %s\n", argv[1]);
    return 1;
  }
  std::mt19937 gen(kSeed);
  const std::uint8_t header[] = {'m', 'x', '.', 'r', 'o', 'm'};
  out.WriteRecord(0, sizeof header, header, '0');
  for (const Range& r : kRanges) {
    std::vector<std::uint8_t> bytes(r.size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(gen());
    for (std::uint32_t pos = 0; pos < r.size; pos += kRecordData) {
      const int n = static_cast<int>(std::min<std::uint32_t>(kRecordData, r.size - pos));
      out.WriteRecord(r.start + pos, n, &bytes[pos], '3');
    }
  }
  out.WriteRecord(0xC08000, 0, nullptr, '7');
  return out.StreamFailed() == 0 ? 0 : 1;
}
