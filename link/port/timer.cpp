// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/port/timer.h"

namespace zz {
namespace {

struct TimeOfDay {
  std::int64_t seconds;
  std::int64_t millis;
};

TimeOfDay Read(const Clock& clock) {
  const Micros now = clock.Now();
  return {now / kMicrosPerSecond, (now / kMicrosPerMilli) % 1000};
}

}  // namespace

int TimerT::Start(int tenths) {
  period_ = static_cast<std::uint16_t>(tenths);
  const TimeOfDay now = Read(*clock_);
  std::int64_t s = now.seconds + tenths / 10;
  std::int64_t ms = now.millis + (tenths % 10) * 100;
  while (ms >= 1000) {
    ms -= 1000;
    ++s;
  }
  deadline_s_ = static_cast<std::uint32_t>(s);
  deadline_ms_ = static_cast<std::uint16_t>(ms);
  return 0;
}

int TimerT::Remaining(int& tenths) const {
  const TimeOfDay n = Read(*clock_);
  const std::int64_t ds = deadline_s_;
  const std::int64_t dms = deadline_ms_;
  if (ds > n.seconds) {
    // C++ integer division truncates toward zero, as the formula wants; the
    // second term may be negative.
    tenths = static_cast<int>(10 * (ds - n.seconds) + (dms - n.millis + 100) / 100);
  } else if (ds == n.seconds && dms > n.millis) {
    tenths = static_cast<int>((dms - n.millis + 100) / 100);
  } else {
    tenths = 0;
  }
  return 0;
}

bool TimerT::Expired() const {
  int t = 0;
  Remaining(t);
  return t == 0;
}

void TimerT::Clear() {
  deadline_s_ = 0;
  deadline_ms_ = 0;
}

Micros TimerT::DeadlineMicros() const {
  return static_cast<Micros>(deadline_s_) * kMicrosPerSecond +
         static_cast<Micros>(deadline_ms_) * kMicrosPerMilli;
}

bool TimerT::WaitUntil() {
  // The deadline is on the clock's millisecond grid: sleep until it instead of
  // reading the clock in a loop.
  const bool completed = Expired() || clock_->SleepUntil(DeadlineMicros());
  Clear();
  return completed;
}

bool TimerT::Delay(int tenths) {
  Start(tenths);
  return WaitUntil();
}

bool SleepTenths(Clock& clock, int tenths) {
  TimerT t(clock);
  return t.Delay(tenths);
}

}  // namespace zz
