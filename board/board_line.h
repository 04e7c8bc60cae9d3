// SPDX-License-Identifier: GPL-2.0-or-later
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

#include "base/expected.h"
#include "link/port/clock.h"
#include "link/port/port_backend.h"
#include "sim/board.h"

namespace zz::board {

class BoardLine {
 public:
  // How the host's parity reaches the board.
  enum class LineParity { kCarried, kNotCarried };

  // The CPU-level board of `variant` (1 to 10), started in its firmware now.
  // A line that does not carry parity (a pseudo-terminal) gives the board
  // every character with the parity its UART expects.
  BoardLine(int variant, Clock& clock, LineParity parity = LineParity::kCarried);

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
  // Writes the board's flash as S-records; refused when the file cannot be written.
  Status WriteFlash(const std::string& path);

  sim::Board& GetBoard() { return *board_; }

  static constexpr Micros kForever = INT64_MAX;

 private:
  // With the board's lock held: brings the board to now, and the host's
  // format in force on the line up to date; returns now.
  sim::Nanos Advance();
  sim::Channel& Ch() { return board_->GetChannel(0); }

  Clock& clock_;
  std::shared_ptr<sim::Board> board_;
  LineParity parity_;
  LineSettings format_;
};

}  // namespace zz::board
