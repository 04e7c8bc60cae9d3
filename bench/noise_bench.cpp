// SPDX-License-Identifier: GPL-2.0-or-later
// noise_bench: whole loads over a line that flips bits, on the CPU-level
// boards and the virtual clock. Rows: variant 9 in blocks, variant 9
// streamed, variant 2 in blocks (the 68k monitor on the emulated CPU32),
// variant 9 and variant 2 packed (--compress), each
// at one flipped character in 100,000 and one in 10,000 (both directions,
// from the first character on, a seed of its own per load). Prints per row:
// loads completed with the flash holding the ROM, loads that failed with
// their failure text, false successes ("Load file completed ..." or a
// completed outcome over a flash that differs), loads stopped after an hour
// of virtual time, and the mean virtual time of a load against the same load
// on a clean line; and what the loads mended (frames resent, sectors
// repaired).
// Under each row: where the time beyond the clean load went (per stage, the
// mean per load), the failed sendings of block frames by their answer (NAK
// or nothing) with the time they cost, the answers dropped as too early, the
// streamed (or packed) ranges that failed and the repair rounds; the seeds of the loads
// that failed. The loads wait as the command line waits (each wait bounded
// by its work), or with `window` as the window waits.
//   noise_bench [LOADS [THREADS [ROM_KB [window]]]]   (defaults: 100 loads a row, 3 threads, 16 KB)
// One load of a row again (row 0 .. 4 as printed), with its status texts,
// notices and stage times:
//   noise_bench one ROW RATE SEED [ROM_KB [window]]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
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
  std::map<std::string, std::string> failures;  // outcome -> the seeds of its loads
  std::map<std::string, int> failure_counts;
  LoadCosts costs;  // summed over the loads
};

void Add(LoadCosts& sum, const LoadCosts& c) {
  for (std::size_t i = 0; i < sum.stage.size(); ++i) sum.stage[i] += c.stage[i];
  sum.nak += c.nak;
  sum.silent += c.silent;
  sum.nak_micros += c.nak_micros;
  sum.silent_micros += c.silent_micros;
  sum.early_answers += c.early_answers;
  sum.stream_failures += c.stream_failures;
  sum.repairs += c.repairs;
}

constexpr const char* kStageNames[] = {"connect", "download", "hand-over", "erase", "upload", "verify"};

void PrintCosts(const Tally& t, const NoisyResult& clean, int loads) {
  std::string stages;
  for (std::size_t i = 0; i < std::size(kStageNames); ++i) {
    const double extra = static_cast<double>(t.costs.stage[i]) / loads - static_cast<double>(clean.costs.stage[i]);
    char part[48];
    std::snprintf(part, sizeof part, "%s%s %+.2f", stages.empty() ? "" : ", ", kStageNames[i], extra / 1e6);
    stages += part;
  }
  std::printf("%18s   s per load beyond the clean one: %s\n", "", stages.c_str());
  std::printf("%18s   failed sendings: %d NAK (%.1f s), %d unanswered (%.1f s); %d answers dropped as early; %d "
              "streamed ranges failed; %d repair rounds\n",
              "", t.costs.nak, static_cast<double>(t.costs.nak_micros) / 1e6, t.costs.silent,
              static_cast<double>(t.costs.silent_micros) / 1e6, t.costs.early_answers, t.costs.stream_failures,
              t.costs.repairs);
}

constexpr int kFirstSeed = 1000;

Tally RunRow(const NoisyLoad& base, const SeededRom& rom, double rate, int loads, int threads) {
  std::vector<NoisyResult> results(static_cast<std::size_t>(loads));
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (int i = next++; i < loads; i = next++) {
        NoisyLoad load = base;
        char faults[96];
        std::snprintf(faults, sizeof faults, "flip=%g,seed=%d", rate, kFirstSeed + i);
        load.faults = faults;
        results[static_cast<std::size_t>(i)] = RunNoisyLoad(load, rom);
      }
    });
  }
  for (std::thread& t : pool) t.join();
  Tally tally;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const NoisyResult& r = results[i];
    const std::string seed = std::to_string(kFirstSeed + static_cast<int>(i));
    Add(tally.costs, r.costs);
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
      const std::string what = OutcomeName(r.outcome);
      ++tally.failure_counts[what];
      tally.failures[what] += " " + seed;
    } else {
      // Neither a completion nor a failure text: shown with the failures.
      const std::string what = std::string("no failure text, ") + OutcomeName(r.outcome);
      ++tally.failure_counts[what];
      tally.failures[what] += " " + seed;
    }
  }
  return tally;
}

std::vector<Row> Rows(std::size_t rom_bytes, WaitBounds waits) {
  const Micros limit = NoisyLoad{}.limit;
  return {
      {"variant 9, blocks", {9, false, "", 0xC10000, rom_bytes, limit, waits}},
      {"variant 9, stream", {9, true, "", 0xC10000, rom_bytes, limit, waits}},
      {"variant 2, blocks", {2, false, "", 0x410000, rom_bytes, limit, waits}},
      {"variant 9, packed", {9, false, "", 0xC10000, rom_bytes, limit, waits, {}, true}},
      {"variant 2, packed", {2, false, "", 0x410000, rom_bytes, limit, waits, {}, true}},
  };
}

int RunOne(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: noise_bench one ROW RATE SEED [ROM_KB [window]]\n");
    return 2;
  }
  const std::size_t rom_bytes = static_cast<std::size_t>(argc > 5 ? std::max(1, std::atoi(argv[5])) : 16) * 1024;
  const bool window = argc > 6 && std::string(argv[6]) == "window";
  const std::vector<Row> rows = Rows(rom_bytes, window ? WaitBounds::kSpecified : WaitBounds::kByWork);
  const auto index = static_cast<std::size_t>(std::clamp(std::atoi(argv[2]), 0, static_cast<int>(rows.size()) - 1));
  NoisyLoad load = rows[index].load;
  NoisyRom rom(load);
  load.faults = std::string("flip=") + argv[3] + ",seed=" + argv[4];
  // With ZZ_NOISE_TRACE set, every operation on the port as well.
  if (std::getenv("ZZ_NOISE_TRACE") != nullptr) {
    load.trace = [](const PortEvent& e) {
      static const char* const kKinds[] = {"open", "configure", "purge", "write", "read", "break", "close", "note"};
      std::printf("  %10.6f %-9s", static_cast<double>(e.time) / 1e6, kKinds[static_cast<int>(e.kind)]);
      for (std::size_t i = 0; i < e.bytes.size() && i < 24; ++i) std::printf(" %02X", e.bytes[i]);
      if (e.bytes.size() > 24) std::printf(" ... (%zu bytes)", e.bytes.size());
      std::printf(" %s\n", e.text.c_str());
    };
  }
  const NoisyResult r = RunNoisyLoad(load, rom.Rom());
  std::printf("%s, %s: %s, flash %s, %.2f s, %llu + %llu flips\n", rows[index].name, load.faults.c_str(),
              OutcomeName(r.outcome), r.flash_holds_rom ? "holds the ROM" : "differs", static_cast<double>(r.micros) / 1e6,
              static_cast<unsigned long long>(r.to_board.flipped), static_cast<unsigned long long>(r.to_host.flipped));
  for (std::size_t i = 0; i < std::size(kStageNames); ++i) {
    std::printf("  %-9s %.2f s\n", kStageNames[i], static_cast<double>(r.costs.stage[i]) / 1e6);
  }
  for (const std::string& t : r.texts) std::printf("  status: %s\n", t.c_str());
  for (const std::string& n : r.notices) std::printf("  notice: %s\n", n.c_str());
  return r.FalseSuccess() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "one") return RunOne(argc, argv);
  const int loads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::size_t rom_bytes = static_cast<std::size_t>(argc > 3 ? std::max(1, std::atoi(argv[3])) : 16) * 1024;
  const bool window = argc > 4 && std::string(argv[4]) == "window";
  const std::vector<Row> rows = Rows(rom_bytes, window ? WaitBounds::kSpecified : WaitBounds::kByWork);
  std::printf("noise_bench: %d loads a row of a %zu-byte ROM, bits flipped in both directions, %d threads, waits as "
              "the %s waits\n",
              loads, rom_bytes, threads, window ? "window" : "command line");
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
    if (!clean.packed.empty()) std::printf("%-18s clean load: %s\n", row.name, clean.packed.c_str());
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
      PrintCosts(t, clean, loads);
      for (const auto& [what, seeds] : t.failures) {
        std::printf("%18s   failed: %d x %s (seeds%s)\n", "", t.failure_counts.at(what), what.c_str(), seeds.c_str());
      }
      std::fflush(stdout);
    }
  }
  std::printf("(ratio: mean virtual time of all loads / the clean load; ratio ok: of the completed ones)\n");
  std::printf("real time: %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return false_successes == 0 ? 0 : 1;
}
