// SPDX-License-Identifier: GPL-2.0-or-later
// Benchmark (not a test): a whole variant-2 load of a 256 KB ROM through the
// loader against the board that runs the real monitor image on its emulated
// CPU. Prints the time the load takes on the wire (virtual clock) and the
// real time the simulation took.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tests/m68k/load_fixture.h"

int main(int argc, char** argv) {
  using namespace zz::sim;
  using namespace zz::sim::testing;
  const int variant = argc > 1 ? std::atoi(argv[1]) : 2;
  const std::size_t size = argc > 2 ? std::strtoul(argv[2], nullptr, 0) : 0x40000;
  BoardOptions o;
  o.variant = variant;
  o.makers.monitor = CpuMonitorMaker();
  auto board = std::make_shared<Board>(o, 0);
  RegisterSimBackend();
  AttachBoard("sim:m68k-bench", board, 0);
  const Rom rom = MakeRom(variant, variant == 5 ? 0x420000 : 0x400000, size);
  const auto start = std::chrono::steady_clock::now();
  const LoadResult r = RunLoad(*board, "sim:m68k-bench", variant, rom.path);
  const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const FlashChip& f = board->Flash();
  const bool same = std::equal(rom.data.begin(), rom.data.end(), f.Array().begin() + (rom.base - 0x400000));
  std::printf("variant %d, ROM %zu bytes: %s, flash %s the ROM\n", variant, size, zz::OutcomeName(r.outcome),
              same ? "equals" : "DIFFERS FROM");
  std::printf("on the wire (virtual clock): %.1f s\nreal time of the simulation: %.1f s\n",
              static_cast<double>(r.virtualMicros) / 1e6, real);
  std::remove(rom.path.c_str());
  return r.outcome == zz::LoadOutcome::kCompleted && same ? 0 : 1;
}
