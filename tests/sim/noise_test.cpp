// SPDX-License-Identifier: GPL-2.0-or-later
// Seeded line noise: each kind does what it says at about its rate, the same
// seed gives the same noise, and it keeps to its direction and its start.
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "sim/faults.h"
#include "tests/common/sim_host.h"

namespace zz::sim::testing {
namespace {

// The filter's output for `count` characters of values 0, 1, 2, ...
std::vector<NoiseOut> Feed(NoiseFilter& f, const LineNoise& n, int count) {
  std::vector<NoiseOut> out;
  for (int i = 0; i < count; ++i) out.push_back(f.Next(n, static_cast<std::uint16_t>(i & 0xFF)));
  return out;
}

bool Same(const std::vector<NoiseOut>& a, const std::vector<NoiseOut>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].count != b[i].count ||
        (a[i].count > 0 && a[i].values[0] != b[i].values[0]) || (a[i].count > 1 && a[i].values[1] != b[i].values[1])) {
      return false;
    }
  }
  return true;
}

LineNoise Mixed(std::uint64_t seed) {
  LineNoise n;
  n.flip = 2e-3;
  n.drop = 1e-3;
  n.doubled = 1e-3;
  n.insert = 1e-3;
  n.burst = 1e-3;
  n.burst_length = 5;
  n.seed = seed;
  return n;
}

TEST(Noise, TheSameSeedGivesTheSameNoiseAnotherSeedOther) {
  NoiseFilter a, b, c;
  const auto ra = Feed(a, Mixed(7), 50000);
  EXPECT_TRUE(Same(ra, Feed(b, Mixed(7), 50000)));
  EXPECT_FALSE(Same(ra, Feed(c, Mixed(8), 50000)));
}

TEST(Noise, EachKindDoesWhatItSaysAtAboutItsRate) {
  constexpr int kChars = 1'000'000;
  const LineNoise n = Mixed(3);
  NoiseFilter f;
  std::uint64_t flipped = 0, dropped = 0, doubled = 0, inserted = 0, bursts = 0, garbled = 0;
  std::uint32_t run = 0;  // garbled characters since the burst began
  for (int i = 0; i < kChars; ++i) {
    const auto v = static_cast<std::uint16_t>(i & 0xFF);
    const NoiseOut o = f.Next(n, v);
    if (o.kind != NoiseOut::Kind::kBurst && run != 0) {
      EXPECT_EQ(run, n.burst_length) << "a burst of another length ended before character " << i;
      run = 0;
    }
    switch (o.kind) {
      case NoiseOut::Kind::kClean:
        ASSERT_EQ(o.count, 1);
        ASSERT_EQ(o.values[0], v);
        break;
      case NoiseOut::Kind::kFlipped:
        ++flipped;
        ASSERT_EQ(o.count, 1);
        ASSERT_EQ(std::popcount(static_cast<unsigned>(o.values[0] ^ v)), 1) << "not one bit at character " << i;
        ASSERT_LT(o.values[0], 0x100);
        break;
      case NoiseOut::Kind::kDropped:
        ++dropped;
        ASSERT_EQ(o.count, 0);
        break;
      case NoiseOut::Kind::kDoubled:
        ++doubled;
        ASSERT_EQ(o.count, 2);
        ASSERT_EQ(o.values[0], v);
        ASSERT_EQ(o.values[1], v);
        break;
      case NoiseOut::Kind::kInserted:
        ++inserted;
        ASSERT_EQ(o.count, 2);
        ASSERT_EQ(o.values[0], v);
        break;
      case NoiseOut::Kind::kBurst:
        if (run == n.burst_length) run = 0;  // a new burst right behind the last
        if (run++ == 0) ++bursts;
        ++garbled;
        ASSERT_EQ(o.count, 1);
        ASSERT_NE(o.values[0], v);
        ASSERT_LT(o.values[0], 0x100);
        break;
    }
  }
  // Within 15 % of the expected counts (about five standard deviations at these rates).
  auto near = [&](std::uint64_t seen, double rate, const char* what) {
    EXPECT_NEAR(static_cast<double>(seen), rate * kChars, 0.15 * rate * kChars) << what;
  };
  near(flipped, n.flip, "flipped");
  near(dropped, n.drop, "dropped");
  near(doubled, n.doubled, "doubled");
  near(inserted, n.insert, "inserted");
  // A character inside a burst draws no new fate: bursts start at the rate of the characters outside them.
  near(bursts, n.burst * static_cast<double>(kChars - static_cast<int>(garbled)) / kChars, "bursts");
  const NoiseCounts& c = f.Counts();
  EXPECT_EQ(c.characters, static_cast<std::uint64_t>(kChars));
  EXPECT_EQ(c.flipped, flipped);
  EXPECT_EQ(c.dropped, dropped);
  EXPECT_EQ(c.doubled, doubled);
  EXPECT_EQ(c.inserted, inserted);
  EXPECT_EQ(c.garbled, garbled);
}

TEST(Noise, StartsAtItsStageOrCharacterAndStaysOn) {
  LineNoise n;
  n.flip = 1.0;  // every character once armed
  n.from = NoiseStage::kMonitor;
  NoiseFilter f;
  for (const NoiseOut& o : Feed(f, n, 100)) ASSERT_EQ(o.kind, NoiseOut::Kind::kClean);
  f.Enter(NoiseStage::kBootLoader);
  EXPECT_EQ(f.Next(n, 0x55).kind, NoiseOut::Kind::kClean);
  f.Enter(NoiseStage::kMonitor);
  EXPECT_EQ(f.Next(n, 0x55).kind, NoiseOut::Kind::kFlipped);
  f.Enter(NoiseStage::kBootLoader);  // back in the boot loader: still noisy
  EXPECT_EQ(f.Next(n, 0x55).kind, NoiseOut::Kind::kFlipped);

  n.from = NoiseStage::kByte;
  n.from_byte = 10;
  NoiseFilter g;
  const auto out = Feed(g, n, 12);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)].kind, NoiseOut::Kind::kClean) << i;
  EXPECT_EQ(out[10].kind, NoiseOut::Kind::kFlipped);
  EXPECT_EQ(out[11].kind, NoiseOut::Kind::kFlipped);
}

// On a board's line: the noise of one direction leaves the other alone, a
// doubled character reaches the far end twice, and noise set to start with
// the monitor starts when the board runs it.
TEST(Noise, OnTheBoardsLineKeepsToItsDirectionAndStage) {
  BoardOptions o;
  o.variant = 10;
  o.start = StartIn::kBootLoader;
  SimHost h(o);
  h.Line(38400);
  LineNoise doubling;
  doubling.doubled = 1.0;
  h.B().GetChannel(0).Faults(Dir::kToHost).noise = doubling;
  // The probe's ACK comes back twice; what the host sent arrives as sent.
  EXPECT_EQ(h.Exchange({0x05, 0x0A, 0x14, 0x28}), (Bytes{0x06, 0x06}));
  std::vector<std::uint8_t> taken;
  for (const TraceEntry& e : h.B().GetTrace().Received(Dir::kToBoard)) taken.push_back(static_cast<std::uint8_t>(e.value));
  EXPECT_EQ(taken, (Bytes{0x05, 0x0A, 0x14, 0x28}));
  const auto sent = h.B().GetTrace().SentEntries(Dir::kToHost);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].flags, TraceEntry::kInserted);

  LineNoise at_monitor;
  at_monitor.flip = 1.0;
  at_monitor.from = NoiseStage::kMonitor;
  h.B().GetChannel(0).Faults(Dir::kToHost).noise = at_monitor;
  EXPECT_FALSE(h.B().GetChannel(0).Noise(Dir::kToHost).Armed(at_monitor));
  EXPECT_EQ(h.Exchange({0x05, 0x0A, 0x14, 0x28}), Bytes{0x06});  // boot loader: clean
  h.B().StartMonitor(FromMicros(h.Now()), 38400);
  EXPECT_TRUE(h.B().GetChannel(0).Noise(Dir::kToHost).Armed(at_monitor));
  const auto flipped = h.Exchange(Frame(0x84));  // the monitor's answer arrives altered
  ASSERT_FALSE(flipped.empty());
  EXPECT_EQ(h.B().GetChannel(0).Noise(Dir::kToHost).Counts().flipped, flipped.size());
  EXPECT_EQ(h.B().GetChannel(0).Noise(Dir::kToBoard).Counts().flipped, 0u);
}

TEST(Faults, ASilentMonitorAnswersNothingWhereTheBootLoaderAnswered) {
  for (const bool silent : {false, true}) {
    BoardOptions o;
    o.variant = 10;
    o.start = StartIn::kBootLoader;
    SimHost h(o);
    h.Line(38400);
    h.B().Faults().silent_monitor = silent;
    EXPECT_EQ(h.Exchange({0x05, 0x0A, 0x14, 0x28}), Bytes{0x06});
    h.B().StartMonitor(FromMicros(h.Now()), 38400);
    EXPECT_EQ(h.Exchange(Frame(0x84)).empty(), silent) << (silent ? "silent" : "answering");
    EXPECT_EQ(h.B().Running(), Board::Mode::kMonitor);
  }
}

}  // namespace
}  // namespace zz::sim::testing
