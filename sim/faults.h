// SPDX-License-Identifier: GPL-2.0-or-later
// Fault injection: characters lost or altered on a line (at a rate, or at
// chosen positions), and board-level faults (a silent board, NAK for chosen
// frames, a board that stops answering, a slow erase).
#pragma once

#include <cstdint>
#include <set>

namespace zz::sim {

// Faults of one direction of one line. Positions count the characters sent
// in that direction from 0, over the board's whole life.
struct LineFaults {
  double drop_rate = 0.0;     // chance that a character is lost
  double corrupt_rate = 0.0;  // chance that a character is altered
  std::set<std::uint64_t> drop_at;
  std::set<std::uint64_t> corrupt_at;
  std::uint16_t corrupt_mask = 0x01;  // XOR applied to an altered character
  std::uint64_t seed = 1;

  bool Any() const { return drop_rate > 0 || corrupt_rate > 0 || !drop_at.empty() || !corrupt_at.empty(); }
};

// Decides the fate of each character of one direction.
class LineFaultFilter {
 public:
  enum class Fate { kPass, kDrop, kCorrupt };
  Fate Next(const LineFaults& f);
  std::uint64_t Count() const { return count_; }

 private:
  double Random(std::uint64_t seed);
  std::uint64_t count_ = 0;
  std::uint64_t state_ = 0;
  std::uint64_t seeded_with_ = 0;
  bool seeded_ = false;
};

struct BoardFaults {
  bool silent = false;                  // nothing the board sends reaches the line
  std::set<std::uint64_t> nak_frames;   // good frames (1-based, counted by the board) answered with NAK instead
  std::set<std::uint8_t> nak_codes;     // every good frame with one of these codes answered with NAK instead
  std::uint64_t stop_after_frames = 0;  // the board stops answering after serving this many frames (0: never)
  double erase_factor = 1.0;            // erase times multiplied by this (a slow erase)
};

}  // namespace zz::sim
