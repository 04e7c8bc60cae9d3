// SPDX-License-Identifier: GPL-2.0-or-later
// stream_bench: the streamed upload (--stream) of a 128 KB ROM in two 64 KB
// ranges into simulated variant-9 and variant-10 boards, on the virtual
// clock, on both kinds of board (CPU-level: the real image; behavioural).
// Prints per variant and kind:
//   - with --no-verify: ROM bytes x 11 bits / 115200 against the time from
//     the board's answer to the first stream header to its answer at the
//     end of the last stream (the goal is at least 0.95);
//   - with the verify: the whole run's time against the block upload's;
//   - the slowest flash word program time at which a 4 KB stream still
//     completes (found by bisection, to 1 us).
//   stream_bench [quick]   (quick: the CPU-level board only for the first
//   two figures, no bisection)
#include <chrono>
#include <cstdio>
#include <string>

#include "tests/common/s1c33_test_rom.h"

namespace {

using namespace zz;
using namespace zz::sim;
using namespace zz::sim::testing;

constexpr std::uint32_t kRangeBytes = 64 * 1024;
constexpr double kBitsPerByte = 11;  // the measure's byte: start, 8 data, parity, stop
constexpr double kWireBaud = 115200;

RomBytes TwoRanges() {
  RomBytes rom = TestRom(9, 0xC10000, kRangeBytes);  // the seeded filler
  RomBytes out;
  std::uint32_t i = 0;
  for (const auto& [a, v] : rom) {
    if (a < 0xC10000) continue;
    out[0xC10000 + i] = v;
    out[0xC30000 + i] = static_cast<std::uint8_t>(v ^ 0x5A);
    ++i;
  }
  return out;
}

struct Run {
  bool completed = false;
  double seconds = 0;  // the whole run on the virtual clock
  StreamFigures figures;
};

Run Load(int variant, bool cpu, bool stream, bool verify, const RomBytes& rom, Nanos program_word = 0) {
  zz::testing::SimLoad load(variant, KindOf(cpu));
  load.Session().SetStream(stream);
  load.Session().SetVerify(verify);
  if (program_word != 0) load.Board().Flash().Timing().program_word = program_word;
  Run r;
  const Micros start = load.Clock().Now();
  r.completed = LoadsWhole(load, rom);
  r.seconds = static_cast<double>(load.Clock().Now() - start) / 1e6;
  r.figures = load.Engine().LastStream();
  return r;
}

// The slowest word program time (us) at which a 4 KB stream completes.
Micros SlowestKeepingUp(int variant, bool cpu) {
  RomBytes rom;
  const RomBytes seeded = TestRom(9, 0xC10000, 4096);
  for (const auto& [a, v] : seeded) {
    if (a >= 0xC10000) rom[a] = v;
  }
  Micros ok = 10;
  Micros slow = 1000;
  while (slow - ok > 1) {
    const Micros mid = (ok + slow) / 2;
    (Load(variant, cpu, true, false, rom, mid * kNanosPerMicro).completed ? ok : slow) = mid;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "quick";
  const RomBytes rom = TwoRanges();
  const double wire = static_cast<double>(rom.size()) * kBitsPerByte / kWireBaud;
  std::printf("ROM: %zu bytes in two ranges (0xC10000, 0xC30000); x 11 bits / 115200 = %.3f s\n", rom.size(), wire);
  bool goal = true;
  for (const int variant : {9, 10}) {
    for (const bool cpu : {true, false}) {
      if (quick && !cpu) continue;
      const char* kind = cpu ? "CPU-level" : "behavioural";
      const auto t0 = std::chrono::steady_clock::now();
      const Run bare = Load(variant, cpu, true, false, rom);
      const double streamed = static_cast<double>(bare.figures.last_answer - bare.figures.first_answer) / 1e6;
      const double ratio = bare.completed && streamed > 0 ? wire / streamed : 0;
      goal = goal && ratio >= 0.95;
      std::printf("variant %d, %s board, --stream --no-verify: %s, %d ranges streamed, first header answer to last "
                  "end answer %.3f s, wire/streamed %.4f (goal >= 0.95)\n",
                  variant, kind, bare.completed ? "completed" : "FAILED", bare.figures.ranges, streamed, ratio);
      const Run streamed_run = Load(variant, cpu, true, true, rom);
      const Run blocks = Load(variant, cpu, false, true, rom);
      std::printf("  with verify: streamed run %.3f s (%s), block run %.3f s (%s): %.3f of the block run's time\n",
                  streamed_run.seconds, streamed_run.completed ? "completed" : "FAILED", blocks.seconds,
                  blocks.completed ? "completed" : "FAILED", streamed_run.seconds / blocks.seconds);
      goal = goal && streamed_run.completed && blocks.completed;
      if (!quick) {
        std::printf("  slowest word program time a stream keeps up with: %lld us\n",
                    static_cast<long long>(SlowestKeepingUp(variant, cpu)));
      }
      std::printf("  (real time for these runs: %.1f s)\n",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  return goal ? 0 : 1;
}
