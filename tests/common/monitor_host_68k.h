// SPDX-License-Identifier: GPL-2.0-or-later
// A 68k board of either kind with its monitor running, driven by the scripted
// host of the simulator tests on a virtual clock: the board starts in its boot
// loader, gets the variant's image written into RAM as the boot loader would,
// and starts it at the run address. The behavioural board ignores the image.
#pragma once

#include <cstdint>
#include <string_view>

#include "sim/m68k/cpu_monitor.h"
#include "sim/sim_boards.h"
#include "tests/common/board_image.h"
#include "tests/common/sim_host.h"

namespace zz::sim::testing {

// The board of `variant` of `kind` in its boot loader; `erased`: no old firmware.
inline BoardOptions MonitorBoard(int variant, BoardKind kind, bool erased = false) {
  BoardOptions o = SimBoardOptions(variant, kind);
  o.old_firmware = !erased;
  o.start = StartIn::kBootLoader;
  return o;
}

inline const char* KindName(BoardKind kind) { return kind == BoardKind::kCpu ? "cpu" : "behavioural"; }

class MonitorHost : public SimHost {
 public:
  MonitorHost(int variant, BoardKind kind, bool erased = false) : MonitorHost(MonitorBoard(variant, kind, erased)) {}
  explicit MonitorHost(const BoardOptions& options) : SimHost(options) {
    PokeBuiltInImage(B());
    B().StartMonitor(FromMicros(Now()));
    Line(9600);
  }
  // The CPU-level board's CPU; nullptr on the behavioural board.
  CpuMonitor68k* Cpu() { return dynamic_cast<CpuMonitor68k*>(B().Current()); }
};

}  // namespace zz::sim::testing
