// SPDX-License-Identifier: GPL-2.0-or-later
// verify_bench: what the verify after the upload costs. Loads a 256 KB ROM
// into the CPU-level boards of variants 9 (S1C33) and 2 (68k) on a virtual
// clock and prints the simulated time of the verify stage: by the monitor's
// CRC-32, and by reading the flash back (the CRC command refused, on the
// behavioural board, which models injected frame faults), next to the upload
// it follows.
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "loader/load_session.h"
#include "sim/sim_backend.h"
#include "sim/sim_boards.h"
#include "srec/memory_text.h"

namespace zz::bench {
namespace {

class StageClockDisplay final : public SilentLoadDisplay {
 public:
  explicit StageClockDisplay(const Clock& clock) : clock_(clock) {}
  void StageBegins(LoadStage stage) override {
    if (stage == LoadStage::kUpload) upload_from = clock_.Now();
    if (stage == LoadStage::kVerify) verify_from = clock_.Now();
    if (stage == LoadStage::kEnded) ended = clock_.Now();
  }
  Micros upload_from = 0, verify_from = 0, ended = 0;

 private:
  const Clock& clock_;
};

struct Case {
  int variant;
  std::uint32_t base;
  bool crc_refused;
};

int Run() {
  constexpr std::uint32_t kRomBytes = 256 * 1024;
  std::vector<std::uint8_t> bytes(kRomBytes);
  std::uint32_t x = 0x12345678;
  for (std::uint8_t& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  sim::RegisterSimBackend();
  int failures = 0;
  std::printf("%-8s %-10s %-12s %12s %12s %14s %10s\n", "variant", "verify by", "board", "upload (s)", "verify (s)", "verify/256KB",
              "real (s)");
  for (const Case c : {Case{9, 0xC10000, false}, Case{9, 0xC10000, true}, Case{2, 0x400000, false},
                       Case{2, 0x400000, true}}) {
    VirtualClock clock;
    auto board = std::make_shared<sim::Board>(
        sim::SimBoardOptions(c.variant, c.crc_refused ? sim::BoardKind::kBehavioural : sim::BoardKind::kCpu), 0);
    if (c.crc_refused) board->Faults().nak_codes.insert(0x8C);
    const std::string name = "sim:verify-bench-" + std::to_string(c.variant) + (c.crc_refused ? "r" : "c");
    sim::AttachBoard(name, board, 0);
    LoadSession session(clock, PortMap());
    session.SetPortName(name);
    StageClockDisplay display(clock);
    session.NewRun(display);
    session.SetTargetVariant(c.variant);
    session.SetRom(LoadedRom::FromText("bench.rom", MemoryAsSrecText(c.base, bytes)));
    const std::clock_t cpu = std::clock();
    const LoadOutcome outcome = session.Run();
    const double real = static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
    sim::DetachBoard(name);
    if (outcome != LoadOutcome::kCompleted) {
      std::printf("variant %d: the load did not complete: %s\n", c.variant, OutcomeName(outcome));
      ++failures;
      continue;
    }
    const double upload = static_cast<double>(display.verify_from - display.upload_from) / kMicrosPerSecond;
    const double verify = static_cast<double>(display.ended - display.verify_from) / kMicrosPerSecond;
    std::printf("%-8d %-10s %-12s %12.3f %12.3f %13.3fs %10.2f\n", c.variant, c.crc_refused ? "read-back" : "CRC-32",
                c.crc_refused ? "behavioural" : "CPU-level",
                upload, verify, verify * (256.0 * 1024) / kRomBytes, real);
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace zz::bench

int main() { return zz::bench::Run(); }
