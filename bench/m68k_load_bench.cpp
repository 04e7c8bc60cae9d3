// SPDX-License-Identifier: GPL-2.0-or-later
// Benchmark (not a test): a whole variant-2 load of a 256 KB ROM through the
// loader against the board that runs the real monitor image on its emulated
// CPU. Prints the time the load takes on the wire (virtual clock) and the
// real time the simulation took.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tests/common/seeded_rom.h"
#include "tests/common/sim_load.h"

int main(int argc, char** argv) {
  using namespace zz::sim;
  using zz::testing::SeededRom;
  using zz::testing::SimLoad;
  const int variant = argc > 1 ? std::atoi(argv[1]) : 2;
  const std::size_t size = argc > 2 ? std::strtoul(argv[2], nullptr, 0) : 0x40000;
  SimLoad load(variant, BoardKind::kCpu);
  const SeededRom rom = zz::testing::WriteSeededRom(load.ScratchPath("mx.rom"), variant == 5 ? 0x420000 : 0x400000,
                                                    size, 0x1234u + static_cast<std::uint32_t>(variant));
  const auto start = std::chrono::steady_clock::now();
  const zz::LoadOutcome outcome = load.RunWhole(rom.path);
  load.Settle(100);  // the last page program may still run behind the final ACK
  const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const FlashChip& f = load.Board().Flash();
  const bool same = std::equal(rom.data.begin(), rom.data.end(), f.Array().begin() + (rom.base - 0x400000));
  std::printf("variant %d, ROM %zu bytes: %s, flash %s the ROM\n", variant, size, zz::OutcomeName(outcome),
              same ? "equals" : "DIFFERS FROM");
  std::printf("on the wire (virtual clock): %.1f s\nreal time of the simulation: %.1f s\n",
              static_cast<double>(load.Clock().Now()) / 1e6, real);
  return outcome == zz::LoadOutcome::kCompleted && same ? 0 : 1;
}
