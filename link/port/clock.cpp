// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/port/clock.h"

#include <chrono>

namespace zz {

// Sleeps on real, virtual and per-run time, which report false once a stop is requested. A stop or
// lost line is stored before the sleepers are woken, so a woken one finds the flag set. Virtual
// time has no sleepers: waiting just moves it.
void Clock::RequestStop() {
  stop_.store(true);
  WakeSleepers();
}

Micros RealClock::Now() const {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

bool RealClock::SleepUntil(Micros t) {
  using namespace std::chrono;
  const auto until = steady_clock::time_point(microseconds(t));
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_until(lock, until, [this] { return StopRequested(); });
  return !StopRequested();
}

void RealClock::WakeSleepers() {
  // Taking the mutex keeps the notify from falling between a sleeper's check of the flag and its
  // wait, where it would be lost.
  std::lock_guard<std::mutex> lock(mu_);
  cv_.notify_all();
}

bool VirtualClock::SleepUntil(Micros t) {
  if (StopRequested()) return false;
  Set(t);
  return true;
}

void VirtualClock::Set(Micros t) {
  Micros cur = now_.load();
  // A failed exchange reloads cur, so the loop ends once the time has reached t: at 500, Set(300)
  // changes nothing.
  while (t > cur && !now_.compare_exchange_weak(cur, t)) {
  }
}

bool RunClock::SleepUntil(Micros t) {
  if (StopRequested()) return false;
  if (source_.IsVirtual()) return source_.SleepUntil(t) && !StopRequested();
  // The source's time scale, waited on here so that this run's stop wakes it.
  std::unique_lock<std::mutex> lock(mu_);
  // wait_for may return early, so the time left is measured afresh each round.
  for (Micros left = t - source_.Now(); left > 0 && !StopRequested(); left = t - source_.Now()) {
    cv_.wait_for(lock, std::chrono::microseconds(left));
  }
  return !StopRequested();
}

void RunClock::MarkLineLost() {
  line_lost_.store(true);
  WakeSleepers();
}

void RunClock::WakeSleepers() {
  std::lock_guard<std::mutex> lock(mu_);
  cv_.notify_all();
}

RealClock& SystemClock() {
  static RealClock clock;
  return clock;
}

}  // namespace zz
