// SPDX-License-Identifier: GPL-2.0-or-later
// Fault injection: characters lost or altered on a line (at a rate, or at
// chosen positions), seeded line noise, and board-level faults (a silent
// board or monitor, NAK for chosen frames, a board that stops answering, a
// slow erase).
#pragma once

#include <array>
#include <cstdint>
#include <set>

namespace zz::sim {

// The board's running program, as far as the noise cares: where noise may
// start on the board's time line.
enum class NoiseStage : std::uint8_t {
  kStart,       // from the first character on
  kBootLoader,  // from the moment the boot loader runs (the monitor download)
  kMonitor,     // from the moment the monitor runs (erase, upload, verify)
  kByte,        // from character `from_byte` of the direction on
};

// Seeded noise on one direction of a line. Each character sent draws once:
// with these chances it has one bit inverted (flip), is lost (drop), arrives
// twice (doubled), is followed by a stray character of random value
// (insert), or starts a burst: it and the next burst_length - 1 characters
// arrive garbled (each XORed with a random non-zero value). The chances add
// up to at most 1. Noise starts at `from` and stays on from then (a board
// that returns to its firmware keeps a noisy line; noise set to start at a
// stage the board has already run applies at once). The same seed and the
// same characters give the same noise.
struct LineNoise {
  double flip = 0.0;
  double drop = 0.0;
  double doubled = 0.0;
  double insert = 0.0;
  double burst = 0.0;
  std::uint32_t burst_length = 8;
  NoiseStage from = NoiseStage::kStart;
  std::uint64_t from_byte = 0;  // NoiseStage::kByte: the first noisy character (counted from 0)
  std::uint64_t seed = 1;

  bool Any() const { return flip > 0 || drop > 0 || doubled > 0 || insert > 0 || burst > 0; }
};

// What the noise made of one character: 0, 1 or 2 characters on the wire.
struct NoiseOut {
  enum class Kind : std::uint8_t { kClean, kFlipped, kDropped, kDoubled, kInserted, kBurst };
  Kind kind = Kind::kClean;
  std::uint8_t count = 1;
  std::array<std::uint16_t, 2> values{};
};

// Counts of what the noise did in one direction.
struct NoiseCounts {
  std::uint64_t characters = 0;  // characters offered (noisy or not)
  std::uint64_t flipped = 0;
  std::uint64_t dropped = 0;
  std::uint64_t doubled = 0;
  std::uint64_t inserted = 0;
  std::uint64_t bursts = 0;
  std::uint64_t garbled = 0;  // characters garbled by bursts
};

// Applies a LineNoise to the characters of one direction in order.
class NoiseFilter {
 public:
  // The board now runs the program of `stage` (kBootLoader or kMonitor).
  void Enter(NoiseStage stage) { reached_ |= 1u << static_cast<unsigned>(stage); }
  // The fate of the next character of value `value` (data bits `bits`).
  NoiseOut Next(const LineNoise& n, std::uint16_t value, int bits = 8);
  // Whether `n` applies to the next character.
  bool Armed(const LineNoise& n) const;
  const NoiseCounts& Counts() const { return counts_; }

 private:
  std::uint64_t Draw(std::uint64_t seed);
  double Uniform(std::uint64_t seed);
  std::uint16_t Garble(std::uint64_t seed, std::uint16_t value, int bits);
  std::uint64_t state_ = 0;
  std::uint64_t seeded_with_ = 0;
  bool seeded_ = false;
  unsigned reached_ = 1u << static_cast<unsigned>(NoiseStage::kStart);  // stages the board has run
  std::uint32_t burst_left_ = 0;
  NoiseCounts counts_;
};

// Faults of one direction of one line. Positions count the characters sent
// in that direction from 0, over the board's whole life.
struct LineFaults {
  double drop_rate = 0.0;     // chance that a character is lost
  double corrupt_rate = 0.0;  // chance that a character is altered
  std::set<std::uint64_t> drop_at;
  std::set<std::uint64_t> corrupt_at;
  std::uint16_t corrupt_mask = 0x01;  // XOR applied to an altered character
  std::uint64_t seed = 1;
  LineNoise noise;  // applied after the faults above, to what they let through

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
  bool silent_monitor = false;          // nothing the board sends while its monitor runs reaches the line
  std::set<std::uint64_t> nak_frames;   // good frames (1-based, counted by the board) answered with NAK instead
  std::set<std::uint8_t> nak_codes;     // every good frame with one of these codes answered with NAK instead
  std::uint64_t stop_after_frames = 0;  // the board stops answering after serving this many frames (0: never)
  double erase_factor = 1.0;            // erase times multiplied by this (a slow erase)
};

}  // namespace zz::sim
