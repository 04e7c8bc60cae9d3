// SPDX-License-Identifier: GPL-2.0-or-later
// What the two monitor models share: the command loop that takes received
// bytes when the CPU is free, hunts and parses frames (a byte time-out inside
// a frame drops it), answers the probe byte, and keeps the CPU busy while a
// command runs (flash operations, waits for the transmitter). The monitors
// read their UARTs' data without looking at the error flags: a character
// with a parity or framing error counts as its data, a break as 0x00.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/board.h"
#include "sim/bus_cursor.h"
#include "sim/frame.h"

namespace zz::sim {

class MonitorBase : public Program {
 public:
  explicit MonitorBase(Board& board) : Program(board) {}
  void OnChar(int channel, const RxChar& c) override;

  // The CPU is busy with a command until then (kNever: waiting on hardware).
  Nanos BusyUntil() const { return busy_until_; }
  // The CPU is stuck in a loop that cannot end (a poll without limit).
  bool Hung() const { return hung_; }

 protected:
  // A character the UART completed: into the receive buffer. Returns false
  // when it was lost.
  virtual void Buffer(int channel, const RxChar& c) = 0;
  // The next byte for the command loop, if one is waiting.
  virtual std::optional<std::uint8_t> Take() = 0;
  // Sends on the current channel; the CPU's time moves when it has to wait.
  virtual void Send(BusCursor& cpu, const std::vector<std::uint8_t>& bytes) = 0;
  // A good frame, admitted by the board.
  virtual void Serve(BusCursor& cpu) = 0;
  virtual void OnBadFrame(Nanos, FrameReceiver::Fault) {}
  // A raw byte while a command reads the line itself (no frame).
  virtual void OnRawByte(BusCursor&, std::uint8_t) {}
  // No raw byte came within the frame byte time-out (only while
  // RawTimesOut() holds).
  virtual void OnRawTimeOut(BusCursor&) {}
  virtual bool RawTimesOut() const { return false; }
  // How long the command loop waits for the next byte inside a frame.
  virtual Nanos FrameByteTimeout() const { return board_.ByteTimeout(); }

  BusCursor Cpu(Nanos t) { return BusCursor(board_.Mem(), t, board_.Options().cpu.bus_access); }
  // The command ends at the cursor's time.
  void Finish(const BusCursor& cpu);
  void SetBusy(Nanos until);
  void SetHung(Nanos t, const char* what);
  void Pump(Nanos t);

  FrameReceiver frame_;
  bool raw_ = false;  // a command reads raw bytes (no frames; a time-out only where RawTimesOut)
  Nanos busy_until_ = 0;
  bool hung_ = false;

 private:
  void ArmTimeOut(Nanos t);
  std::uint64_t take_seq_ = 0;
  bool resume_scheduled_ = false;
};

}  // namespace zz::sim
