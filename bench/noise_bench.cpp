// SPDX-License-Identifier: GPL-2.0-or-later
// noise_bench: whole loads over a line that flips bits, on the CPU-level
// boards and the virtual clock. Rows: variant 9 in blocks, variant 9
// streamed, variant 2 in blocks (the 68k monitor on the emulated CPU32), each
// at one flipped character in 100,000 and one in 10,000 (both directions,
// from the first character on, a seed of its own per load). Prints per row:
// loads completed with the flash holding the ROM, loads that failed with
// their failure text, false successes ("Load file completed ..." or a
// completed outcome over a flash that differs), loads stopped after an hour
// of virtual time, and the mean virtual time of a load against the same load
// on a clean line; and what the loads mended (frames resent, sectors
// repaired).
//   noise_bench [LOADS [THREADS [ROM_KB]]]   (defaults: 100 loads a row, 3 threads, 16 KB)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/noisy_load.h"

namespace {

using namespace zz;
using namespace zz::testing;

struct Row {
  const char* name;
  NoisyLoad load;
};

struct Tally {
  int completed = 0;
  int honest = 0;
  int false_success = 0;
  int at_limit = 0;
  double seconds = 0;            // all loads
  double completed_seconds = 0;  // the completed ones
  std::uint64_t flips = 0;
  int mended = 0;  // completed loads that resent frames or repaired sectors
  long resent = 0;
  long repaired = 0;
  std::map<std::string, int> failures;  // outcome -> loads
};

Tally RunRow(const NoisyLoad& base, const SeededRom& rom, double rate, int loads, int threads) {
  std::vector<NoisyResult> results(static_cast<std::size_t>(loads));
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (int i = next++; i < loads; i = next++) {
        NoisyLoad load = base;
        char faults[96];
        std::snprintf(faults, sizeof faults, "flip=%g,seed=%d", rate, 1000 + i);
        load.faults = faults;
        results[static_cast<std::size_t>(i)] = RunNoisyLoad(load, rom);
      }
    });
  }
  for (std::thread& t : pool) t.join();
  Tally tally;
  for (const NoisyResult& r : results) {
    const double s = static_cast<double>(r.micros) / 1e6;
    tally.seconds += s;
    tally.flips += r.to_board.flipped + r.to_host.flipped;
    tally.resent += r.recovery.resent_frames;
    tally.repaired += r.recovery.repaired_sectors;
    if (r.FalseSuccess()) {
      ++tally.false_success;
    } else if (r.CompletedExactly()) {
      ++tally.completed;
      tally.mended += r.Mended();
      tally.completed_seconds += s;
    } else if (r.limit_reached) {
      ++tally.at_limit;
    } else if (r.FailedHonestly()) {
      ++tally.honest;
      ++tally.failures[OutcomeName(r.outcome)];
    } else {
      // Neither a completion nor a failure text: shown with the failures.
      ++tally.failures[std::string("no failure text, ") + OutcomeName(r.outcome)];
    }
  }
  return tally;
}

}  // namespace

int main(int argc, char** argv) {
  const int loads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::size_t rom_bytes = static_cast<std::size_t>(argc > 3 ? std::max(1, std::atoi(argv[3])) : 16) * 1024;
  const Row rows[] = {
      {"variant 9, blocks", {9, false, "", 0xC10000, rom_bytes}},
      {"variant 9, stream", {9, true, "", 0xC10000, rom_bytes}},
      {"variant 2, blocks", {2, false, "", 0x410000, rom_bytes}},
  };
  std::printf("noise_bench: %d loads a row of a %zu-byte ROM, bits flipped in both directions, %d threads\n", loads,
              rom_bytes, threads);
  std::printf("%-18s %-9s %9s %7s %6s %6s %9s %9s %8s %8s\n", "row", "flips", "completed", "failed", "false", "limit",
              "clean s", "mean s", "ratio", "ratio ok");
  int false_successes = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (const Row& row : rows) {
    NoisyRom rom(row.load);
    const NoisyResult clean = RunNoisyLoad(row.load, rom.Rom());
    const double clean_s = static_cast<double>(clean.micros) / 1e6;
    if (!clean.CompletedExactly()) {
      std::printf("%-18s the clean load did not complete (%s)\n", row.name, OutcomeName(clean.outcome));
      continue;
    }
    for (const double rate : {1e-5, 1e-4}) {
      const Tally t = RunRow(row.load, rom.Rom(), rate, loads, threads);
      false_successes += t.false_success;
      const double mean = t.seconds / loads;
      const double mean_ok = t.completed > 0 ? t.completed_seconds / t.completed : 0;
      char label[16];
      std::snprintf(label, sizeof label, "1/%.0f", 1.0 / rate);
      std::printf("%-18s %-9s %9d %7d %6d %6d %9.2f %9.2f %8.3f %8.3f   %llu flips; %d completed after mending: %ld "
                  "frames resent, %ld sectors repaired\n",
                  row.name, label, t.completed, t.honest, t.false_success, t.at_limit, clean_s, mean, mean / clean_s,
                  mean_ok / clean_s, static_cast<unsigned long long>(t.flips), t.mended, t.resent, t.repaired);
      for (const auto& [what, n] : t.failures) std::printf("%18s   failed: %d x %s\n", "", n, what.c_str());
      std::fflush(stdout);
    }
  }
  std::printf("(ratio: mean virtual time of all loads / the clean load; ratio ok: of the completed ones)\n");
  std::printf("real time: %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return false_successes == 0 ? 0 : 1;
}
