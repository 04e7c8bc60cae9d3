// SPDX-License-Identifier: GPL-2.0-or-later
// TimerT: the deadline timer in tenths of a second on the clock's time of
// day (whole seconds plus milliseconds), and the delays built on it.
#pragma once

#include <cstdint>

#include "link/port/clock.h"

namespace zz {

class TimerT {
 public:
  explicit TimerT(Clock& clock) : clock_(&clock) {}
  virtual ~TimerT() = default;

  // Arms the deadline `tenths` tenths of a second from now; returns 0.
  int Start(int tenths);
  // Tenths left (0 from the deadline on); returns 0.
  int Remaining(int& tenths) const;
  bool Expired() const;
  // The zero deadline: reads as expired.
  void Clear();
  // Sleeps on the clock until the deadline, then Clear(). Returns false when a
  // stop request cut the wait short.
  bool WaitUntil();
  bool Delay(int tenths);

  // The deadline on the clock, for waits bounded by this timer.
  Micros DeadlineMicros() const;
  std::uint32_t DeadlineSeconds() const { return deadline_s_; }
  std::uint16_t DeadlineMillis() const { return deadline_ms_; }
  std::uint16_t Period() const { return period_; }

 private:
  Clock* clock_;
  std::uint32_t deadline_s_ = 0;
  std::uint16_t deadline_ms_ = 0;
  std::uint16_t period_ = 0;
};

// Delay on a temporary TimerT.
bool SleepTenths(Clock& clock, int tenths);

}  // namespace zz
