// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/line.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zz::sim {
namespace {

// History a receiver may still look at behind its cursor.
constexpr Nanos kKeepBehind = kNanosPerMilli;

bool HasParity(const LineSettings& f) { return f.parity != Parity::kNone; }

bool Usable(const LineSettings& f) { return f.baud != 0 && f.dataBits >= 5 && f.dataBits <= 9; }

}  // namespace

double BitNanos(const LineSettings& f) { return f.baud == 0 ? 0.0 : 1e9 / f.baud; }

Nanos CharNanos(const LineSettings& f) {
  return f.baud == 0 ? 0 : std::llround(f.BitsPerChar() * BitNanos(f));
}

Nanos Line::Send(Nanos start, const LineSettings& f, std::uint16_t value) {
  if (!Usable(f)) return start;
  WireChar w;
  w.start = std::max(start, free_at_);
  w.bit_nanos = BitNanos(f);
  const int nd = f.dataBits;
  const unsigned data = value & ((1u << nd) - 1);
  unsigned levels = data << 1;  // cell 0 is the start bit (space)
  int cells = 1 + nd;
  if (HasParity(f)) {
    const bool odd_ones = (std::popcount(data) & 1) != 0;
    const bool p = f.parity == Parity::kOdd ? !odd_ones : odd_ones;
    if (p) levels |= 1u << cells;
    ++cells;
  }
  levels |= 1u << cells;  // first stop bit
  ++cells;
  w.cells = static_cast<std::uint16_t>(cells);
  w.levels = static_cast<std::uint16_t>(levels);
  w.end = w.start + CharNanos(f);
  chars_.push_back(w);
  free_at_ = w.end;
  return w.end;
}

// Takes up one character time without queuing a character, so the line idles high there and later
// sends wait behind it.
Nanos Line::Skip(Nanos start, const LineSettings& f) {
  const Nanos s = std::max(start, free_at_);
  free_at_ = s + CharNanos(f);
  return free_at_;
}

void Line::SetBreak(Nanos t, bool on) {
  if (on) {
    if (!InBreak()) breaks_.push_back({t, kNever});
    return;
  }
  if (!InBreak()) return;
  // A break that would end at or before its own start is dropped, as it never held the line low.
  if (breaks_.back().on >= t) {
    breaks_.pop_back();
  } else {
    breaks_.back().off = t;
  }
}

Nanos Line::CellStart(const WireChar& w, int k) const {
  return w.start + std::llround(k * w.bit_nanos);
}

// The binary search needs chars_ ordered by end, which holds because Send() starts no character
// before free_at_.
std::size_t Line::FirstEndingAfter(Nanos t) const {
  const auto it = std::partition_point(chars_.begin(), chars_.end(),
                                       [t](const WireChar& w) { return w.end <= t; });
  return static_cast<std::size_t>(it - chars_.begin());
}

bool Line::Level(Nanos t) const {
  for (const Break& b : breaks_) {
    if (t >= b.on && t < b.off) return false;
  }
  const std::size_t i = FirstEndingAfter(t);
  if (i == chars_.size()) return true;
  const WireChar& w = chars_[i];
  if (t < w.start) return true;
  int k = static_cast<int>(static_cast<double>(t - w.start) / w.bit_nanos);
  while (k > 0 && CellStart(w, k) > t) --k;
  while (CellStart(w, k + 1) <= t) ++k;
  if (k >= w.cells) return true;
  return ((w.levels >> k) & 1u) != 0;
}

// Takes the earliest candidate edge at or after t from characters and break starts, then checks it
// against the combined level. A start bit hidden under a break, or a break starting while the line
// is already low, is no fall, and the search resumes 1 ns later.
Nanos Line::NextFall(Nanos t) const {
  Nanos x = t;
  for (;;) {
    Nanos cand = kNever;
    for (std::size_t i = FirstEndingAfter(x); i < chars_.size() && cand == kNever; ++i) {
      const WireChar& w = chars_[i];
      for (int k = 0; k < w.cells; ++k) {
        const bool low = ((w.levels >> k) & 1u) == 0;
        const bool prev_high = k == 0 || ((w.levels >> (k - 1)) & 1u) != 0;
        if (!low || !prev_high) continue;
        const Nanos at = CellStart(w, k);
        if (at >= x) {
          cand = at;
          break;
        }
      }
    }
    for (const Break& b : breaks_) {
      if (b.on >= x && b.on < cand) cand = b.on;
    }
    if (cand == kNever) return kNever;
    if (!Level(cand) && Level(cand - 1)) return cand;
    x = cand + 1;
  }
}

// Dropping entries at or after `from` keeps the list in ascending time order, which the backward
// search in RxFormatAt() relies on.
void Line::SetRxFormat(Nanos from, const LineSettings& f) {
  while (!rx_formats_.empty() && rx_formats_.back().first >= from) rx_formats_.pop_back();
  rx_formats_.emplace_back(from, f);
}

// A time before the first entry gets the oldest format kept; the list must not be empty.
LineSettings Line::RxFormatAt(Nanos t) const {
  for (auto it = rx_formats_.rbegin(); it != rx_formats_.rend(); ++it) {
    if (it->first <= t) return it->second;
  }
  return rx_formats_.front().second;
}

Line::Decoded Line::DecodeNext(const Cursor& c) const {
  Decoded d;
  const bool forced = c.forced_edge != kNever;
  const Nanos e = forced ? c.forced_edge : NextFall(c.ready_at);
  if (e == kNever) return d;
  const LineSettings f = RxFormatAt(e);
  if (!Usable(f)) {
    // A receiver without a usable clock hears nothing.
    d.step = Step::kDeaf;
    d.next.ready_at = e + 1;
    d.decided_at = e;
    return d;
  }
  const double bit = BitNanos(f);
  // The start edge is seen 0 to 1/16 bit late; take the worst case for the
  // rate mismatch. A receiver faster than the sender drifts early, worst
  // with the edge seen at once; a slower one drifts late, worst with the
  // edge seen 1/16 bit late.
  const std::size_t i = FirstEndingAfter(e);
  const bool faster = i < chars_.size() && chars_[i].start <= e && bit < chars_[i].bit_nanos;
  const double lat = forced || faster ? 0.0 : bit * kStartDetectBits;
  auto sample = [&](int k) { return e + std::llround(lat + (k + 0.5) * bit); };
  if (Level(sample(0))) {
    d.step = Step::kFalseStart;
    d.next.ready_at = sample(0);
    d.decided_at = d.next.ready_at;
    return d;
  }
  const int nd = f.dataBits;
  unsigned value = 0;
  int ones = 0;
  bool all_low = true;
  for (int k = 1; k <= nd; ++k) {
    if (Level(sample(k))) {
      value |= 1u << (k - 1);
      ++ones;
      all_low = false;
    }
  }
  int stop_cell = 1 + nd;
  bool parity_error = false;
  if (HasParity(f)) {
    if (Level(sample(stop_cell))) {
      ++ones;
      all_low = false;
    }
    const bool odd = (ones & 1) != 0;
    parity_error = f.parity == Parity::kOdd ? !odd : odd;
    ++stop_cell;
  }
  const Nanos ss = sample(stop_cell);
  const bool stop = Level(ss);
  if (stop) all_low = false;
  d.step = Step::kChar;
  d.ch.edge = e;
  d.ch.at = e + std::llround((stop_cell + 1) * bit);
  d.ch.value = static_cast<std::uint16_t>(value);
  d.ch.parity_error = parity_error;
  d.ch.framing_error = !stop;
  d.ch.is_break = all_low;
  d.next.ready_at = ss;
  d.decided_at = ss;
  if (!stop && !all_low) {
    // Still low half a bit after the stop sample: taken as the next start bit.
    const Nanos half = ss + std::llround(bit / 2);
    if (!Level(half)) d.next.forced_edge = half;
    d.next.ready_at = half;
    d.decided_at = half;
  }
  return d;
}

std::optional<RxChar> Line::Receive(Nanos limit) {
  for (;;) {
    const Decoded d = DecodeNext(rx_);
    if (d.step == Step::kNone) return std::nullopt;
    const Nanos when = d.step == Step::kChar ? std::max(d.ch.at, d.decided_at) : d.decided_at;
    if (when > limit) return std::nullopt;
    rx_ = d.next;
    if (d.step == Step::kChar) {
      Prune();
      return d.ch;
    }
  }
}

Nanos Line::NextReceiveAt() const {
  Cursor c = rx_;
  for (;;) {
    const Decoded d = DecodeNext(c);
    if (d.step == Step::kNone) return kNever;
    if (d.step == Step::kChar) return std::max(d.ch.at, d.decided_at);
    c = d.next;
  }
}

void Line::RestartReceiver(Nanos t) {
  rx_.ready_at = std::max(rx_.ready_at, t);
  rx_.forced_edge = kNever;
  Prune();
}

void Line::Prune() {
  const Nanos keep_from = rx_.ready_at - kKeepBehind;
  while (chars_.size() > 1 && chars_.front().end < keep_from) chars_.pop_front();
  std::erase_if(breaks_, [&](const Break& b) { return b.off < keep_from; });
  // Keep the format in force at the cursor and every later one.
  std::size_t first = 0;
  for (std::size_t i = 0; i < rx_formats_.size(); ++i) {
    if (rx_formats_[i].first <= keep_from) first = i;
  }
  if (first > 0) rx_formats_.erase(rx_formats_.begin(), rx_formats_.begin() + static_cast<long>(first));
}

}  // namespace zz::sim
