// SPDX-License-Identifier: GPL-2.0-or-later
// The one clock every wait in the system goes through.
//
// Time is monotonic microseconds. Two implementations: RealClock (steady
// clock, real sleeps that a stop request cuts short) and VirtualClock (time
// moves only when code waits, and jumps straight to the moment waited for).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zz {

using Micros = std::int64_t;

constexpr Micros kMicrosPerMilli = 1000;
constexpr Micros kMicrosPerSecond = 1000000;

class Clock {
 public:
  virtual ~Clock() = default;

  // Monotonic time in microseconds.
  virtual Micros Now() const = 0;

  // Sleeps until Now() >= t, or until a stop is requested. Returns false when
  // it ended early because of a stop request.
  virtual bool SleepUntil(Micros t) = 0;

  // Accounts for a little work that takes real time on hardware (an empty
  // non-waiting port read, say). The virtual clock moves by `us`; the real
  // clock ignores it, since the work already took its time.
  virtual void Spend(Micros us) = 0;

  bool SleepFor(Micros us) { return SleepUntil(Now() + us); }
  bool SleepMillis(int ms) { return SleepFor(static_cast<Micros>(ms) * kMicrosPerMilli); }

  // Cooperative stop: every sleep ends early once a stop is requested, and
  // loops that wait check StopRequested().
  void RequestStop();
  void ClearStop() { stop_.store(false); }
  virtual bool StopRequested() const { return stop_.load(); }

  // True for a clock whose time moves only when code waits.
  virtual bool IsVirtual() const = 0;

 protected:
  virtual void WakeSleepers() {}

 private:
  std::atomic<bool> stop_{false};
};

class RealClock final : public Clock {
 public:
  Micros Now() const override;
  bool SleepUntil(Micros t) override;
  void Spend(Micros) override {}
  bool IsVirtual() const override { return false; }

 protected:
  void WakeSleepers() override;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

// Deterministic time for tests and benchmarks. Single-threaded use: whoever
// waits moves the time.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(Micros start = 0) : now_(start) {}
  Micros Now() const override { return now_.load(); }
  bool SleepUntil(Micros t) override;
  void Spend(Micros us) override { now_.fetch_add(us > 0 ? us : 0); }
  bool IsVirtual() const override { return true; }

  // Moves the time forward by `us` (tests).
  void Advance(Micros us) { Spend(us); }
  // Sets the time; never moves it backwards.
  void Set(Micros t);

 private:
  std::atomic<Micros> now_;
};

// The clock of one run: the source's time with a stop token of its own, so
// that stopping one run (one board of many, one window) ends only that run's
// waits. A stop requested on the source is seen as well.
class RunClock final : public Clock {
 public:
  explicit RunClock(Clock& source) : source_(source) {}
  Micros Now() const override { return source_.Now(); }
  bool SleepUntil(Micros t) override;
  void Spend(Micros us) override { source_.Spend(us); }
  bool IsVirtual() const override { return source_.IsVirtual(); }
  bool StopRequested() const override {
    return Clock::StopRequested() || line_lost_.load() || source_.StopRequested();
  }
  Clock& Source() const { return source_; }
  // The run's line went away: every wait of the run ends as at a stop,
  // until the run opens its line again (ClearLineLost). A stop of the
  // operator stays apart from it.
  void MarkLineLost();
  void ClearLineLost() { line_lost_.store(false); }
  bool LineLost() const { return line_lost_.load(); }

 protected:
  void WakeSleepers() override;

 private:
  Clock& source_;
  std::atomic<bool> line_lost_{false};
  std::mutex mu_;
  std::condition_variable cv_;
};

// The process's real clock, for the programs' default wiring.
RealClock& SystemClock();

}  // namespace zz
