// SPDX-License-Identifier: GPL-2.0-or-later
// The port backend of a simulated board: the host's end of one of the
// board's channels, on the host's clock. Every call first brings the board
// to the clock's time; waits sleep on the clock from one board event to the
// next, so a virtual clock jumps and a real one runs in real time.
#pragma once

#include <memory>
#include <string>

#include "base/expected.h"
#include "link/port/clock.h"
#include "link/port/port_backend.h"
#include "sim/board.h"
#include "sim/sim_boards.h"

namespace zz::sim {

class SimBackend final : public PortBackend {
 public:
  // Refused when the board has no such channel or the channel already has a host.
  static Expected<std::unique_ptr<SimBackend>> Open(std::shared_ptr<Board> board, int channel, Clock& clock);
  ~SimBackend() override;

  bool Configure(const LineSettings& format) override;
  bool Purge(bool rx, bool tx) override;
  bool Write(const std::uint8_t* data, std::size_t count, Micros deadline) override;
  std::size_t Read(std::uint8_t* dest, std::size_t count) override;
  Micros NextArrival() override;
  bool WaitInput(Micros deadline) override;
  bool SetBreak(bool on) override;
  bool Close() override;

  Board& GetBoard() { return *board_; }

 private:
  SimBackend(std::shared_ptr<Board> board, int channel, Clock& clock);
  Nanos Advance();  // with the board's lock held; returns the time
  Channel& Ch() { return board_->GetChannel(channel_); }

  std::shared_ptr<Board> board_;
  int channel_;
  Clock& clock_;
  bool open_ = true;
};

// Registers the "sim:N" scheme (N = 1 to 10; "sim:N#K" names board K of
// several boards of variant N, each a board of its own) with the backend registry. The
// first open of a name makes the board of variant N with the sim:N factory
// (SimBoardOptions: the CPU-level board), started in its firmware, on the
// opener's clock; later opens on the same clock reach the same board, so a
// port closed and opened again finds the board as it was left.
void RegisterSimBackend();
// Registers the scheme and gives the board `name` reaches on `clock`, made
// now if the name was not opened yet; refused for a name that is no board.
Expected<std::shared_ptr<Board>> SimBoard(const std::string& name, Clock& clock);
// Makes a board a test built reachable as the port `name` (channel 0 is the
// loader's port; channel 1 is the 68k boards' second DUART channel).
void AttachBoard(const std::string& name, std::shared_ptr<Board> board, int channel = 0);
void DetachBoard(const std::string& name);
// The board behind a port name; nullptr when none was made or attached.
std::shared_ptr<Board> FindBoard(const std::string& name);
// Forgets every board of the registry (the next "sim:N" open makes a new one).
void ForgetBoards();

}  // namespace zz::sim
