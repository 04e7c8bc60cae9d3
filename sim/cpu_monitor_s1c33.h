// SPDX-License-Identifier: GPL-2.0-or-later
// The S1C33 boards at CPU level: the code the boot loader wrote into RAM
// runs on the instruction-set simulator from the run address on. Its
// on-chip serial channel is the board's line (at the rate its baud timer
// really gives), and its flash accesses reach the board's flash chip with
// the chip's command set and times. Whatever the code does from then on -
// the monitor's replies, flash programming, a jump into the firmware in
// flash - is the code's own. Once code in flash halts (or stops on a word
// this CPU cannot run), the board's firmware model takes over, so the next
// load finds a board that answers its wake-up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/program.h"

namespace zz::s1c33 {
class Machine;
class OnChipIo;
}  // namespace zz::s1c33

namespace zz::sim {

class CpuMonitorS1c33 final : public Program {
 public:
  explicit CpuMonitorS1c33(Board& board);
  ~CpuMonitorS1c33() override;
  const char* Name() const override { return "S1C33 CPU"; }
  void Start(Nanos t) override;
  void OnChar(int channel, const RxChar& c) override;

  // Runs the CPU up to t (a test that inspects the board between events).
  void CatchUp(Nanos t);
  s1c33::Machine& GetMachine();
  // CPU memory (RAM as the code left it).
  std::uint16_t Ram16(std::uint32_t address);
  // Why the CPU stopped ("" while it runs).
  const std::string& Fault() const { return fault_; }

 private:
  class FlashPort;
  // Runs the CPU to `now` and schedules its next look at the line.
  void Plan(Nanos now, bool active);
  void FollowLineChanges();
  // The CPU runs code in flash and has halted or stopped there.
  bool FirmwareSettled();

  std::unique_ptr<s1c33::Machine> machine_;
  std::unique_ptr<s1c33::OnChipIo> io_;
  std::unique_ptr<FlashPort> flash_;
  std::size_t io_seen_ = 0;
  Nanos planned_ = kNever;
  Nanos slice_ = 0;
  bool sent_ = false;
  std::string fault_;
};

// The code that stays in the board's flash and starts the firmware the ROM
// brings (variant 9: at 0xC08000, behind the boot sectors the monitor does
// not erase). Variant 10's restart address lies in the area the monitor
// erases, so there the ROM must bring its own entry; nothing is installed.
void InstallResidentEntry(Board& board);

}  // namespace zz::sim
