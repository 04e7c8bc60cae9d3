// SPDX-License-Identifier: GPL-2.0-or-later
// One direction of a serial line at bit level: the waveform its sender drives
// (characters with their own line format, and breaks) and the UART at the far
// end, which finds start edges and samples mid-bit at its own rate.
//
// The receiver behaves as a real UART does: a character whose rate is off by
// more than the sampling can absorb over the frame comes out as garbage or
// with a framing error, a character with other data bits or parity is
// misread, a parity mismatch is flagged, and a break (every sample low) is
// reported as a break character, after which the receiver waits for the line
// to return to mark. After a framing error the receiver treats a line that is
// still low half a bit later as the next start bit (as the DUARTs do).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "link/port/port_backend.h"
#include "sim/sim_time.h"

namespace zz::sim {

// A character as its sender put it on the wire.
struct WireChar {
  Nanos start = 0;
  Nanos end = 0;             // end of the stop bits
  double bit_nanos = 0;
  std::uint16_t cells = 0;   // bit cells from the start bit to the first stop bit
  std::uint16_t levels = 0;  // bit k: level of cell k (1 = mark)
};

// What the receiver made of the line from one start edge.
struct RxChar {
  Nanos edge = 0;  // the falling edge it started from
  Nanos at = 0;    // when the receiver holds the whole character
  std::uint16_t value = 0;
  bool parity_error = false;
  bool framing_error = false;
  bool is_break = false;
};

// Sampling offset of the start detection: a 16x-oversampling UART sees the
// edge up to 1/16 bit late. The receiver takes the worst case for the rate
// mismatch, so a 10-bit character holds from about 4.4 % slow to 5.5 % fast.
constexpr double kStartDetectBits = 1.0 / 16.0;

class Line {
 public:
  // ---- sender side ----
  // End of the last character sent (the sender is free from then on).
  Nanos FreeAt() const { return free_at_; }
  // Puts the character on the wire at max(start, FreeAt()); returns its end.
  // A format with baud 0 sends nothing and returns the start.
  Nanos Send(Nanos start, const LineSettings& f, std::uint16_t value);
  // Occupies the sender for one character time, nothing reaching the wire
  // (a character lost on the way). Returns its end.
  Nanos Skip(Nanos start, const LineSettings& f);
  // Break condition from t on (on) or ending at t (off).
  void SetBreak(Nanos t, bool on);
  bool InBreak() const { return !breaks_.empty() && breaks_.back().off == kNever; }

  // Level of the wire at t (true = mark, the idle level).
  bool Level(Nanos t) const;
  // The first mark-to-space transition at or after t; kNever when none is known.
  Nanos NextFall(Nanos t) const;

  // ---- receiver side ----
  // The receiver's line format from t on (earlier start edges keep theirs).
  void SetRxFormat(Nanos from, const LineSettings& f);
  LineSettings RxFormatAt(Nanos t) const;
  // The next character, when the receiver holds it by `limit`; consumed.
  std::optional<RxChar> Receive(Nanos limit);
  // When the next character would be complete as far as the wire is known
  // now; kNever when no start edge is known.
  Nanos NextReceiveAt() const;
  // Forgets everything before t: the receiver starts looking for a start
  // edge at t (a port opened anew).
  void RestartReceiver(Nanos t);

 private:
  struct Break {
    Nanos on;
    Nanos off;
  };
  struct Cursor {
    Nanos ready_at = 0;
    Nanos forced_edge = kNever;  // resynchronisation after a framing error
  };
  enum class Step { kNone, kFalseStart, kChar, kDeaf };
  struct Decoded {
    Step step = Step::kNone;
    RxChar ch;
    Cursor next;
    Nanos decided_at = 0;  // the last moment of the wire this step looked at
  };

  Decoded DecodeNext(const Cursor& c) const;
  Nanos CellStart(const WireChar& w, int k) const;
  std::size_t FirstEndingAfter(Nanos t) const;
  void Prune();

  std::deque<WireChar> chars_;
  std::vector<Break> breaks_;
  Nanos free_at_ = 0;
  // One default format from time 0 (made by count: GCC 12 reads the list
  // initialiser's temporary as maybe-uninitialized at -O2).
  std::vector<std::pair<Nanos, LineSettings>> rx_formats_ = std::vector<std::pair<Nanos, LineSettings>>(1);
  Cursor rx_;
};

// Bit time of a format in nanoseconds (0 for baud 0).
double BitNanos(const LineSettings& f);
// Wire time of one character of the format.
Nanos CharNanos(const LineSettings& f);

}  // namespace zz::sim
