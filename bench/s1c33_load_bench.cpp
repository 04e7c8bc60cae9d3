// SPDX-License-Identifier: GPL-2.0-or-later
// s1c33_load_bench: a full variant-9 load of a 256 KB ROM with the real
// monitor image running on the CPU-level board, on the virtual clock.
// Prints the simulated and the real time the load takes.
//   s1c33_load_bench [ROM KB [model]]   (default 256; model: the behavioural
//   monitor instead, for comparison)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tests/common/s1c33_test_rom.h"

int main(int argc, char** argv) {
  using namespace zz::sim::testing;
  const std::uint32_t kRomBytes = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) * 1024u : 256u * 1024u;
  const bool model = argc > 2 && std::string(argv[2]) == "model";
  zz::testing::SimLoad load(9, KindOf(!model));
  const RomBytes rom = TestRom(9, 0xC10000, kRomBytes - 64);
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = LoadsWhole(load, rom);
  const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double simulated = static_cast<double>(load.Clock().Now()) / 1e6;
  std::size_t wrong = 0;
  const zz::sim::FlashChip& f = load.Board().Flash();
  for (const auto& [address, byte] : rom) wrong += f.Array()[address - 0xC00000] != byte ? 1 : 0;
  std::printf("variant-9 load of %u ROM bytes (%s monitor): %s, %zu bytes differ in flash\n", kRomBytes,
              model ? "behavioural" : "CPU-level",
              zz::OutcomeName(load.Session().Outcome()), wrong);
  std::printf("simulated %.1f s, real %.2f s (target < 5 s real)\n", simulated, real);
  return ok && wrong == 0 ? 0 : 1;
}
