// SPDX-License-Identifier: GPL-2.0-or-later
// A program the board's CPU runs (the running firmware, the resident boot
// loader, a monitor), and the makers the board builds its programs with.
// The board knows only this interface: which programs a board runs is up to
// the makers its options hand it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "sim/line.h"
#include "sim/sim_time.h"

namespace zz::sim {

class Board;

class Program {
 public:
  explicit Program(Board& board) : board_(board) {}
  virtual ~Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  virtual const char* Name() const = 0;
  virtual void Start(Nanos t) = 0;
  // A character the UART of `channel` completed at c.at.
  virtual void OnChar(int channel, const RxChar& c) = 0;

 protected:
  Board& board_;
};

// Makes the program that runs when the board starts its firmware or its boot loader.
using ProgramMaker = std::function<std::unique_ptr<Program>(Board&)>;
// Makes the program that runs when the board starts its monitor (baud: as for Board::StartMonitor).
using MonitorMaker = std::function<std::unique_ptr<Program>(Board&, std::uint32_t baud)>;
// Lays down code the board keeps in its flash, once, when the board is built.
using ResidentCode = std::function<void(Board&)>;

struct ProgramMakers {
  ProgramMaker firmware;
  ProgramMaker boot_loader;
  MonitorMaker monitor;
  ResidentCode resident;  // unset: nothing beyond the old firmware
};

// The variant's own programs: its firmware and boot loader, and the monitor
// model of its family (on S1C33 boards with BoardOptions::cpu_monitor, the
// downloaded image on the CPU simulator, with the resident entry it needs).
ProgramMakers VariantMakers();

}  // namespace zz::sim
