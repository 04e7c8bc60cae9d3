// SPDX-License-Identifier: GPL-2.0-or-later
// The monitor of a 68k board run as machine code: the image the boot loader
// wrote into RAM executes on an emulated CPU32 core (Unicorn's m68k CPU) with
// the board's RAM, its flash chip, the integration-module and board
// registers, an MC68681-compatible DUART on both channels (interrupts at
// level 5, vectored by the DUART unless the autovector register says
// otherwise) and, on variant-1 boards, the serial EEPROM on DUART outputs OP4
// (select) and OP6 (clock) and port B bit 2 (data).
//
// Time: the CPU runs behind the board's time line in slices shorter than a
// character on either line, so everything it sends is on the wire before the
// host could have seen it, and it sees every received character at its time.
// Each executed block of code costs its length times a per-byte time. While
// the CPU runs only in RAM with nothing pending in the DUART (the command
// loop hunting for a frame), no slices are scheduled; the next received
// character brings it up to date.
//
// The emulator, once set up with a board's memory map, is kept for the next
// monitor of the same maker (a board reset or a monitor started again): its
// CPU goes back to the state it was opened with, and the code it translated
// is dropped wherever the board's RAM changed since, so it runs as a fresh one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/cpu32_timing.h"
#include "sim/m68k/duart.h"

struct uc_struct;

namespace zz::sim {

struct IoRegion;
struct Engine68k;
class EngineShelf68k;

struct CpuOptions {
  Nanos per_code_byte = kCpu32NanosPerCodeByte;  // CPU time per byte of executed code
  int duart_level = 5;      // interrupt level of the DUART
};

class CpuMonitor68k final : public Program {
 public:
  // `shelf`: where the emulator is taken from and put back (nullptr: one of its own).
  CpuMonitor68k(Board& board, CpuOptions options = {}, std::shared_ptr<EngineShelf68k> shelf = nullptr);
  ~CpuMonitor68k() override;

  const char* Name() const override { return "68k CPU"; }
  void Start(Nanos t) override;
  void OnChar(int channel, const RxChar& c) override;

  Duart& GetDuart() { return duart_; }
  bool Halted() const { return halted_; }
  const std::string& HaltReason() const { return halt_reason_; }
  Nanos CpuTime() const { return cpu_t_; }
  std::uint64_t Interrupts() const { return interrupts_; }
  std::uint32_t Register(int uc_register);

  // Callbacks of the emulator (public for the C hooks only).
  void OnBlock(std::uint64_t address, std::uint32_t size);
  void OnInterrupt(std::uint32_t intno);
  std::uint64_t IoRead(std::uint32_t address, unsigned size);
  void IoWrite(std::uint32_t address, unsigned size, std::uint64_t value);

 private:
  enum class Stop { kNone, kLimit, kIrq, kLeave };
  void RunUntil(Nanos t);
  void Inject();
  void Leave(std::uint32_t address);
  void Halt(const std::string& why);
  void ScheduleSlice();
  Nanos SliceLength() const;
  std::uint8_t Read8(std::uint32_t a);
  void Write8(std::uint32_t a, std::uint8_t v);
  std::uint32_t ReadGuest(std::uint32_t a, int bytes);
  void WriteGuest(std::uint32_t a, std::uint32_t v, int bytes);
  bool InFlash(std::uint64_t a) const;
  void UpdateIrq() { irq_at_ = duart_.IrqAt(cpu_t_); }
  bool OpenEngine();

  CpuOptions options_;
  Duart duart_;
  std::shared_ptr<EngineShelf68k> shelf_;
  std::unique_ptr<Engine68k> engine_;
  uc_struct* uc_ = nullptr;  // engine_'s
  Nanos cpu_t_ = 0;
  Nanos limit_ = 0;
  Nanos irq_at_ = kNever;
  Nanos idle_since_ = 0;  // start of the stretch the CPU has run in RAM alone
  std::uint32_t pc_ = 0;
  Stop stop_ = Stop::kNone;
  std::uint32_t stop_pc_ = 0;
  bool scheduled_ = false;
  Nanos next_at_ = 0;  // the slice scheduled (when scheduled_)
  bool io_seen_ = false;
  bool halted_ = false;
  std::string halt_reason_;
  std::uint64_t interrupts_ = 0;
};

// The monitor maker (ProgramMakers::monitor) of 68k boards that run the
// downloaded image; the monitors it makes share one kept emulator.
MonitorMaker CpuMonitorMaker(CpuOptions options = {});

}  // namespace zz::sim
