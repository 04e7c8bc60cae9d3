// SPDX-License-Identifier: GPL-2.0-or-later
// The wire record of a board: every character each side put on a line (with
// its line format and time), every character each receiver made of it, the
// breaks, and notes of what the board did (program changes, erases, ...).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/port/port_backend.h"
#include "sim/sim_time.h"

namespace zz::sim {

enum class Dir : std::uint8_t { kToBoard, kToHost };

struct TraceEntry {
  enum class Kind : std::uint8_t { kSent, kReceived, kBreakOn, kBreakOff };
  // Flags of kSent: what happened on the way; of kReceived: what the UART saw.
  static constexpr std::uint8_t kDropped = 1;     // lost on the wire (fault)
  static constexpr std::uint8_t kCorrupted = 2;   // altered on the wire (fault); value is what travelled
  static constexpr std::uint8_t kParityError = 4;
  static constexpr std::uint8_t kFramingError = 8;
  static constexpr std::uint8_t kBreak = 16;
  static constexpr std::uint8_t kOverrun = 32;    // the receiving side had no room for it
  static constexpr std::uint8_t kInserted = 64;   // put on the wire by noise (a doubled or a stray character)

  Kind kind = Kind::kSent;
  Dir dir = Dir::kToBoard;
  std::uint8_t channel = 0;
  std::uint8_t flags = 0;
  std::uint16_t value = 0;
  Nanos time = 0;  // start of the character (kSent), start edge (kReceived), break change
  Nanos end = 0;   // end of the character (kSent), moment it was complete (kReceived)
  LineSettings format;  // the sender's (kSent) or the receiver's (kReceived)
};

struct TraceNote {
  Nanos time = 0;
  std::string text;
};

class Trace {
 public:
  void Add(const TraceEntry& e) { entries_.push_back(e); }
  void Note(Nanos t, std::string text) { notes_.push_back({t, std::move(text)}); }

  const std::vector<TraceEntry>& Entries() const { return entries_; }
  const std::vector<TraceNote>& Notes() const { return notes_; }

  // Bytes that travelled in `dir` on `channel` between `from` and `to`
  // (character start times), as they were on the wire (dropped ones left out).
  std::vector<std::uint8_t> Sent(Dir dir, int channel = 0, Nanos from = 0, Nanos to = kNever) const;
  // Sent entries in `dir` (dropped ones included, flagged).
  std::vector<TraceEntry> SentEntries(Dir dir, int channel = 0, Nanos from = 0, Nanos to = kNever) const;
  // What the receiver at the end of `dir` took from the line.
  std::vector<TraceEntry> Received(Dir dir, int channel = 0, Nanos from = 0, Nanos to = kNever) const;
  std::vector<TraceEntry> Breaks(Dir dir, int channel = 0) const;
  // The first note containing `text` at or after `from`; nullptr when none.
  const TraceNote* FindNote(const std::string& text, Nanos from = 0) const;

  // Readable dump, one line per entry and note, in time order.
  std::string Dump(std::size_t max_lines = 2000) const;

  void Clear() {
    entries_.clear();
    notes_.clear();
  }

 private:
  std::vector<TraceEntry> entries_;
  std::vector<TraceNote> notes_;
};

}  // namespace zz::sim
