// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/sim_boards.h"

#ifdef ZZ_HAVE_CPU_68K
#include "sim/m68k/cpu_monitor.h"
#endif

namespace zz::sim {

// Chooses a board's options by variant and tells which families this build can emulate; without
// ZZ_HAVE_CPU_68K that is S1C33 alone.
bool CpuBoardBuiltIn(Family family) {
#ifdef ZZ_HAVE_CPU_68K
  (void)family;
  return true;
#else
  return family == Family::kS1c33;
#endif
}

BoardOptions SimBoardOptions(int variant, BoardKind kind) {
  BoardOptions o;
  o.variant = variant;
  if (kind != BoardKind::kCpu) return o;
  o.cpuMonitor = true;  // S1C33 boards
#ifdef ZZ_HAVE_CPU_68K
  const VariantSpec* spec = FindVariant(variant);
  // An unknown variant reports no error and gets no monitor maker.
  if (spec != nullptr && spec->family == Family::k68k) o.monitor = CpuMonitorMaker();
#endif
  return o;
}

}  // namespace zz::sim
