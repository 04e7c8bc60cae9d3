// SPDX-License-Identifier: GPL-2.0-or-later
// monitor_check_bench: what reading the downloaded monitor back from RAM
// costs, per variant: the connect stage (wake-up, download, check) on the
// CPU-level boards with the real images, on virtual time, with and without
// the check.
#include <cstdio>
#include <memory>
#include <string>

#include "loader/load_session.h"
#include "loader/engine.h"
#include "sim/sim_backend.h"
#include "sim/sim_boards.h"

namespace zz::bench {
namespace {

// Notes when the monitor runs (the connect stage's end).
class UntilMonitor final : public SilentLoadDisplay {
 public:
  explicit UntilMonitor(const Clock& clock) : clock_(clock) {}
  void StageBegins(LoadStage stage) override {
    if (stage == LoadStage::kHandOver) at = clock_.Now();
  }
  Micros at = -1;

 private:
  const Clock& clock_;
};

Micros ConnectTime(int variant, bool check) {
  VirtualClock clock;
  auto board = std::make_shared<sim::Board>(sim::SimBoardOptions(variant, sim::BoardKind::kCpu), 0);
  const std::string name = "sim:check-bench-" + std::to_string(variant) + (check ? "c" : "n");
  sim::AttachBoard(name, board, 0);
  LoadSession session(clock, PortMap());
  session.SetPortName(name);
  session.Engine().SetMonitorCheck(check);
  UntilMonitor display(clock);
  session.NewRun(display);
  session.SetTargetVariant(variant);
  session.Start();
  sim::DetachBoard(name);
  return display.at;
}

int Run() {
  sim::RegisterSimBackend();
  std::printf("%-8s %-6s %16s %16s %12s %8s\n", "variant", "image", "connect (s)", "with check (s)", "check (s)", "+ %");
  int failures = 0;
  for (int variant = 1; variant <= 10; ++variant) {
    const Micros without = ConnectTime(variant, false);
    const Micros with = ConnectTime(variant, true);
    if (without < 0 || with < 0) {
      std::printf("%-8d the monitor did not come up\n", variant);
      ++failures;
      continue;
    }
    const double a = static_cast<double>(without) / kMicrosPerSecond;
    const double b = static_cast<double>(with) / kMicrosPerSecond;
    std::printf("%-8d %-6c %16.3f %16.3f %12.3f %7.1f%%\n", variant, TraitsOf(variant).image, a, b, b - a,
                100.0 * (b - a) / a);
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace zz::bench

int main() { return zz::bench::Run(); }
