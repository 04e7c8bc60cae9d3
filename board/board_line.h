// SPDX-License-Identifier: GPL-2.0-or-later
// The host's end of a simulated board's serial line in real time: what a
// pseudo-terminal or a network client sends waits in the host UART's transmit
// FIFO and goes onto the board's line at the line's rate, in the line format
// the host has set; what the board sends comes back when its last bit has
// left. The FIFO is small and overruns as a UART's does: bytes that find it
// full are lost. The board outlives every connection to it.
#pragma once

#include <cstdint>
#include <deque>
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

  // The host's end is a USB adapter whose latency timer holds what the board
  // sends (up to a packet's 62 bytes) for `latency` (0: the host's own UART).
  void SetUsbLatency(Micros latency);
  // The line format of the host's UART from now on.
  void SetFormat(const LineSettings& format);
  const LineSettings& Format() const { return format_; }
  // Bytes the host has just sent; returns how many found room in the FIFO
  // (the rest are lost and counted as overrun).
  std::size_t FromHost(const std::uint8_t* data, std::size_t count);
  // How many bytes a reader that holds the host back (a terminal) hands
  // over now: what the FIFO takes up to its terminal share, so that the
  // host's writes wait about as long as its bytes take on the line.
  std::size_t InputRoom();
  // Drops what waits in the FIFO (the client that sent it has gone).
  void DiscardInput();
  std::size_t InputWaiting() const { return fifo_.size(); }
  // Bytes lost to a full FIFO since the start.
  std::uint64_t Overruns() const { return overruns_; }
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
  // The host UART's transmit FIFO: room for a network client's burst (a
  // write it hands over whole and then paces), no more.
  static constexpr std::size_t kFifoBytes = 4096;
  // The share a terminal fills: a UART's FIFO, enough to bridge a serving
  // loop that looks late by a couple of dozen milliseconds at 115200.
  static constexpr std::size_t kTerminalFifoBytes = 256;

 private:
  // With the board's lock held: the FIFO's bytes onto the line up to now,
  // the board brought to now, and the host's format in force on the line up
  // to date; returns now.
  sim::Nanos Advance();
  // Sends the FIFO's bytes back to back from `from` on, as long as the line
  // is free before `until`.
  void Feed(sim::Nanos from, sim::Nanos until);
  sim::Channel& Ch() { return board_->GetChannel(0); }

  Clock& clock_;
  std::shared_ptr<sim::Board> board_;
  LineParity parity_;
  LineSettings format_;
  // The board's time (the last Advance).
  sim::Nanos advanced_to_;
  std::deque<std::uint8_t> fifo_;
  std::uint64_t overruns_ = 0;
};

}  // namespace zz::board
