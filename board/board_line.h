// The host's end of a simulated board's serial line in real time: what a
// pseudo-terminal or a network client sends goes onto the board's line at the
// moment it arrives, in the line format the host has set; what the board
// sends comes back when its last bit has left. The board outlives every
// connection to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/port_backend.h"
#include "sim/board.h"

namespace zz::board {

class BoardLine {
 public:
  // The CPU-level board of `variant` (1 to 10), started in its firmware now.
  BoardLine(int variant, Clock& clock);

  // The line format of the host's UART from now on.
  void SetFormat(const LineSettings& format);
  const LineSettings& Format() const { return format_; }
  // Bytes the host has just sent.
  void FromHost(const std::uint8_t* data, std::size_t count);
  void SetBreak(bool on);
  // Drops what the board has sent and the host has not taken yet.
  void PurgeToHost();
  // Appends what the board has sent by now.
  void TakeOutput(std::vector<std::uint8_t>& out);
  // When something next happens on the board (clock time; kForever when
  // nothing is due).
  Micros NextEventAt();
  // Writes the board's flash as S-records.
  bool WriteFlash(const std::string& path, std::string& error);

  sim::Board& GetBoard() { return *board_; }

  static constexpr Micros kForever = INT64_MAX;

 private:
  sim::Nanos Advance();  // with the board's lock held
  sim::Channel& Ch() { return board_->GetChannel(0); }

  Clock& clock_;
  std::shared_ptr<sim::Board> board_;
  LineSettings format_;
};

}  // namespace zz::board
