// SPDX-License-Identifier: GPL-2.0-or-later
// The makers' file: the one place that knows the concrete programs a
// simulated board runs.
#include "sim/sim_boards.h"

#include "sim/boot_loader.h"
#include "sim/cpu_monitor_s1c33.h"
#include "sim/firmware.h"
#include "sim/monitor_68k.h"
#include "sim/monitor_s1c33.h"

#ifdef ZZ_HAVE_CPU_68K
#include "sim/m68k/cpu_monitor.h"
#endif

namespace zz::sim {
namespace {

bool CpuS1c33(const Board& board) { return board.Options().cpu_monitor && board.GetFamily() == Family::kS1c33; }

std::unique_ptr<Program> VariantMonitor(Board& board, std::uint32_t baud) {
  if (board.GetFamily() == Family::k68k) return std::make_unique<Monitor68k>(board, baud);
  if (CpuS1c33(board)) return std::make_unique<CpuMonitorS1c33>(board);
  return std::make_unique<MonitorS1c33>(board, baud);
}

}  // namespace

ProgramMakers VariantMakers() {
  ProgramMakers m;
  m.firmware = [](Board& board) { return std::make_unique<Firmware>(board); };
  m.boot_loader = [](Board& board) { return std::make_unique<BootLoader>(board); };
  m.monitor = VariantMonitor;
  m.resident = [](Board& board) {
    if (CpuS1c33(board)) InstallResidentEntry(board);
  };
  return m;
}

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

Status BoardServedHere(const std::string& name, Family family) {
#ifdef _WIN32
  if (!CpuBoardBuiltIn(family)) {
    return Unexpected(name + ": the simulated 68k boards (sim:1 to sim:8) run on Linux only; this build has sim:9 and sim:10");
  }
#else
  (void)name;
  (void)family;
#endif
  return {};
}

BoardOptions SimBoardOptions(int variant, BoardKind kind) {
  BoardOptions o;
  o.variant = variant;
  if (kind != BoardKind::kCpu) return o;
  o.cpu_monitor = true;  // S1C33 boards
#ifdef ZZ_HAVE_CPU_68K
  const VariantSpec* spec = FindVariant(variant);
  if (spec != nullptr && spec->family == Family::k68k) o.makers.monitor = CpuMonitorMaker();
#endif
  return o;
}

}  // namespace zz::sim
