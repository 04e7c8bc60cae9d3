// SPDX-License-Identifier: GPL-2.0-or-later
// ROMs for whole loads of the S1C33 boards: the test firmware of a variant
// with seeded filler, as bytes by address, written as S3 records and loaded
// through a load session the way the command line runs it.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "c33/assembler.h"
#include "tests/common/sim_load.h"
#include "tools/s1c33_image.h"

namespace zz::sim::testing {

using zz::testing::Bytes;

// The ROM of a load: bytes by address.
using RomBytes = std::map<std::uint32_t, std::uint8_t>;

inline std::string ExampleSource(const std::string& name) {
  std::ifstream in(std::string(ZZ_SOURCE_DIR) + "/examples/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The test firmware of the variant, plus `filler` bytes of seeded data from
// `filler_at` on.
inline RomBytes TestRom(int variant, std::uint32_t filler_at, std::uint32_t filler) {
  RomBytes rom;
  const std::string name = variant == 10 ? "hello_s1c33_v10.s" : "hello_s1c33_v9.s";
  const c33::AsmResult r = c33::Assemble(ExampleSource(name), name);
  for (const c33::Chunk& c : r.chunks) {
    for (std::size_t i = 0; i < c.bytes.size(); ++i) rom[c.address + static_cast<std::uint32_t>(i)] = c.bytes[i];
  }
  std::uint32_t x = 0x2545F491;
  for (std::uint32_t i = 0; i < filler; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    rom[filler_at + i] = static_cast<std::uint8_t>(x);
  }
  return rom;
}

// Writes the ROM as S3 records of up to 32 bytes, one per line.
inline void WriteRom(const RomBytes& rom, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "S0030000FC\n";
  auto it = rom.begin();
  while (it != rom.end()) {
    const std::uint32_t start = it->first;
    std::vector<std::uint8_t> data;
    while (it != rom.end() && it->first == start + data.size() && data.size() < 32) data.push_back((it++)->second);
    out << S3Record(start, data.data(), static_cast<int>(data.size())) << "\n";
  }
  out << "S70500000000FA\n";
}

// The whole load of `rom` (written to the harness's scratch folder); true
// when it completed.
inline bool LoadsWhole(zz::testing::SimLoad& load, const RomBytes& rom) {
  const std::string path = load.ScratchPath("mx.rom");
  WriteRom(rom, path);
  return load.RunWhole(path) == LoadOutcome::kCompleted;
}

inline BoardKind KindOf(bool cpu) { return cpu ? BoardKind::kCpu : BoardKind::kBehavioural; }

}  // namespace zz::sim::testing
