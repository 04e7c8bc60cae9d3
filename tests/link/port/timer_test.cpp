// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <thread>

#include "link/port/timer.h"

namespace zz {
namespace {

// Builds clock readings from a time of day and checks a timer counting in tenths of a second
// against them. The timer keeps its deadline as whole seconds plus milliseconds, which is where
// the carry and rounding cases come from. All but the last case use a virtual clock, so waits end
// at exact readings; the last wakes a real sleeper from a second thread.
constexpr Micros At(int h, int m, int s, int ms) {
  return ((static_cast<Micros>(h) * 60 + m) * 60 + s) * kMicrosPerSecond + ms * kMicrosPerMilli;
}

TEST(TimerT, StartNormalisesTheDeadline) {
  VirtualClock clock(At(12, 0, 0, 900));
  TimerT t(clock);
  t.Start(25);
  // 25 tenths are 2500 ms: 900 + 2500 = 3400, carried into second 3 and 400 ms.
  EXPECT_EQ(t.DeadlineSeconds(), static_cast<std::uint32_t>(At(12, 0, 3, 0) / kMicrosPerSecond));
  EXPECT_EQ(t.DeadlineMillis(), 400);
  EXPECT_EQ(t.Period(), 25);
}

TEST(TimerT, RemainingTruncatesTowardZeroAcrossASecond) {
  // Deadline at second 10 + 100 ms.
  VirtualClock clock(At(0, 0, 9, 0));
  TimerT t(clock);
  t.Start(11);
  clock.Set(At(0, 0, 9, 950));
  int r = -1;
  t.Remaining(r);
  EXPECT_EQ(r, 3);  // 10 * 1 + (100 - 950 + 100) / 100 = 10 - 7
  EXPECT_FALSE(t.Expired());
  clock.Set(At(0, 0, 10, 99));
  EXPECT_FALSE(t.Expired());
  t.Remaining(r);
  // One millisecond early, (100 - 99 + 100) / 100 still gives 1, not 0.
  EXPECT_EQ(r, 1);
  clock.Set(At(0, 0, 10, 100));
  EXPECT_TRUE(t.Expired());
}

TEST(TimerT, ZeroAndClearedTimersAreExpired) {
  VirtualClock clock(At(1, 2, 3, 456));
  TimerT t(clock);
  EXPECT_TRUE(t.Expired());  // zero deadline after construction
  t.Start(0);
  EXPECT_TRUE(t.Expired());
  t.Start(50);
  EXPECT_FALSE(t.Expired());
  t.Clear();
  EXPECT_TRUE(t.Expired());
}

TEST(TimerT, WaitsSleepOnTheClockToTheMillisecond) {
  VirtualClock clock(At(0, 0, 5, 0) + 123);  // sub-millisecond offset
  TimerT t(clock);
  t.Start(3);
  EXPECT_TRUE(t.WaitUntil());
  // The deadline drops the 123 microseconds, so the wait ends on 5.300 exactly.
  EXPECT_EQ(clock.Now(), At(0, 0, 5, 300));
  EXPECT_TRUE(t.Expired());
  EXPECT_EQ(t.DeadlineSeconds(), 0u);  // cleared

  EXPECT_TRUE(SleepTenths(clock, 12));
  EXPECT_EQ(clock.Now(), At(0, 0, 6, 500));
}

TEST(TimerT, StopRequestCutsAWaitShort) {
  VirtualClock clock;
  clock.RequestStop();
  TimerT t(clock);
  EXPECT_FALSE(t.Delay(50));
  EXPECT_EQ(clock.Now(), 0);
}

TEST(RealClock, StopWakesASleeper) {
  RealClock clock;
  const Micros start = clock.Now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    clock.RequestStop();
  });
  EXPECT_FALSE(clock.SleepFor(10 * kMicrosPerSecond));
  stopper.join();
  // The bound is loose for slow machines, yet half of the full sleep.
  EXPECT_LT(clock.Now() - start, 5 * kMicrosPerSecond);
}

}  // namespace
}  // namespace zz
