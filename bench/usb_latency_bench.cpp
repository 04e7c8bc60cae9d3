// SPDX-License-Identifier: GPL-2.0-or-later
// usb_latency_bench: a 64 KB ROM loaded into a variant-9 board (CPU-level,
// running the real monitor image, and behavioural) on the virtual clock, in
// blocks and streamed (--stream), with the board's answers through a USB
// adapter whose latency timer is 0 (none), 1 and 16 ms. Prints per row the upload's time (from the
// upload stage's start to the verify's), the whole run's and the ratio of
// each to the row without latency.
//   usb_latency_bench [ROM_KB]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/common/s1c33_test_rom.h"

namespace {

using namespace zz;
using namespace zz::sim;
using namespace zz::sim::testing;

struct Run {
  bool completed = false;
  double upload = 0;  // seconds from the upload stage's start to the verify's
  double whole = 0;   // the whole run
};

Run Load(BoardKind kind, bool stream, Nanos latency, const RomBytes& rom) {
  zz::testing::SimLoad load(9, kind);
  load.Session().SetStream(stream);
  load.Board().GetChannel(0).SetAdapterLatency(latency);
  Micros upload_at = 0;
  Micros verify_at = 0;
  load.Display().on_stage = [&](LoadStage s) {
    if (s == LoadStage::kUpload) upload_at = load.Clock().Now();
    if (s == LoadStage::kVerify) verify_at = load.Clock().Now();
  };
  Run r;
  const Micros start = load.Clock().Now();
  r.completed = LoadsWhole(load, rom);
  for (const auto& [a, v] : rom) r.completed = r.completed && load.Board().Mem().Peek8(a) == v;
  r.upload = static_cast<double>(verify_at - upload_at) / 1e6;
  r.whole = static_cast<double>(load.Clock().Now() - start) / 1e6;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int kb = argc > 1 ? std::atoi(argv[1]) : 64;
  if (kb < 1 || kb > 256) {
    std::fprintf(stderr, "usb_latency_bench [ROM_KB 1..256]\n");
    return 2;
  }
  const RomBytes rom = TestRom(9, 0xC10000, static_cast<std::uint32_t>(kb) * 1024);
  std::printf("ROM: %zu bytes (variant 9 test firmware and %d KB of seeded data), virtual clock\n", rom.size(), kb);
  bool all = true;
  for (const BoardKind kind : {BoardKind::kCpu, BoardKind::kBehavioural}) {
    for (const bool stream : {false, true}) {
      Run base;
      for (const int ms : {0, 1, 16}) {
        const auto t0 = std::chrono::steady_clock::now();
        const Run r = Load(kind, stream, ms * kNanosPerMilli, rom);
        if (ms == 0) base = r;
        all = all && r.completed;
        std::printf("%-11s %-6s adapter latency %2d ms: %s, upload %7.3f s (%.3fx), whole run %7.3f s (%.3fx)  "
                    "[%.1f s real]\n",
                    kind == BoardKind::kCpu ? "CPU-level" : "behavioural", stream ? "stream" : "blocks", ms,
                    r.completed ? "completed" : "FAILED", r.upload, base.upload > 0 ? r.upload / base.upload : 0,
                    r.whole, base.whole > 0 ? r.whole / base.whole : 0,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      }
    }
  }
  return all ? 0 : 1;
}
