// SPDX-License-Identifier: GPL-2.0-or-later
// Fault injection and the wire trace.
#include <gtest/gtest.h>

#include "tests/common/sim_host.h"

namespace zz::sim::testing {
namespace {

// Checks that faults set on a simulated board change its traffic or timing as asked, and that the
// wire trace records what was sent, received and lost. Each test builds its own SimHost through
// Started, which picks the board variant and the program it starts in, then sets the line rate
// before exchanging frames. Faults of the board itself go through B().Faults(), faults on one
// direction of the wire through GetChannel(0).Faults(). Outcomes are read from the replies, from
// board memory and from the trace.
const Bytes kProbe{0x05, 0x0A, 0x14, 0x28};

BoardOptions Started(int variant, StartIn start) {
  BoardOptions o;
  o.variant = variant;
  o.start = start;
  return o;
}

TEST(Faults, ASilentBoardAnswersNothingButStillActs) {
  SimHost h(Started(2, StartIn::kBootLoader));
  h.Line(9600);
  h.B().Faults().silent = true;
  EXPECT_TRUE(h.Exchange(kProbe).empty());
  EXPECT_TRUE(h.Exchange(Frame(0x81, Addr(0x800, {7}))).empty());
  EXPECT_EQ(h.B().Mem().Peek8(0x800), 7);
  // The trace still lists both replies, the probe's and the write's, although the host received
  // neither; the flag checked below tells them from delivered ones.
  const std::vector<TraceEntry> out = h.B().GetTrace().SentEntries(Dir::kToHost);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].flags & TraceEntry::kDropped);
}

TEST(Faults, ADroppedFrameByteSpoilsTheFrameAndTheRepeatGetsThrough) {
  SimHost h(Started(2, StartIn::kBootLoader));
  h.Line(9600);
  const Bytes f = Frame(0x81, Addr(0x800, {1, 2, 3}));
  // The position counts from zero over the characters on this channel and does not restart with a
  // frame, so the repeat passes although the fault stays set.
  h.B().GetChannel(0).Faults(Dir::kToBoard).drop_at = {5};
  EXPECT_TRUE(h.Exchange(f).empty());
  EXPECT_EQ(h.B().Mem().Peek8(0x800), 0);
  EXPECT_EQ(h.Exchange(f), Bytes{0x06});
  EXPECT_EQ(h.B().Mem().PeekBytes(0x800, 3), (Bytes{1, 2, 3}));
}

TEST(Faults, ACorruptedReplyByteArrivesAltered) {
  SimHost h(Started(10, StartIn::kBootLoader));
  h.Line(38400);
  LineFaults& f = h.B().GetChannel(0).Faults(Dir::kToHost);
  f.corrupt_at = {0};
  f.corrupt_mask = 0x13;
  EXPECT_EQ(h.Exchange(kProbe), Bytes{0x15});  // 0x06 ^ 0x13: an ACK turned NAK
  EXPECT_EQ(h.Exchange(kProbe), Bytes{0x06});
}

TEST(Faults, LossAtARateIsSeededAndRepeatable) {
  auto answered = [](std::uint64_t seed) {
    SimHost h(Started(10, StartIn::kBootLoader));
    h.Line(38400);
    LineFaults& f = h.B().GetChannel(0).Faults(Dir::kToBoard);
    f.drop_rate = 0.3;
    f.seed = seed;
    std::string pattern;
    for (int i = 0; i < 40; ++i) pattern += h.Exchange({0x05}, 5 * kMs).empty() ? '.' : 'A';
    return pattern;
  };
  // Each call builds a fresh host, so the seed alone decides the pattern. The expected loss is 0.3
  // * 40 = 12 probes; the bounds below accept 5 to 23.
  const std::string a = answered(7);
  EXPECT_EQ(a, answered(7));
  EXPECT_NE(a, answered(8));
  const auto lost = std::count(a.begin(), a.end(), '.');
  EXPECT_GT(lost, 4);
  EXPECT_LT(lost, 24);
}

TEST(Faults, ChosenFramesAreNakedWithoutBeingServed) {
  SimHost h(Started(9, StartIn::kMonitor));
  h.Line(9600);
  // Frames are numbered from 1, so this refuses the second write and 0x1001 keeps its 0. nak_codes
  // goes by command instead, whatever the frame's position. Refused frames still count in
  // FramesTaken.
  h.B().Faults().nak_frames = {2};
  h.B().Faults().nak_codes = {0x88};
  EXPECT_EQ(h.Exchange(Frame(0x81, Addr(0x1000, {1}))), Bytes{0x06});
  EXPECT_EQ(h.Exchange(Frame(0x81, Addr(0x1001, {2}))), Bytes{0x15});
  EXPECT_EQ(h.Exchange(Frame(0x81, Addr(0x1002, {3}))), Bytes{0x06});
  EXPECT_EQ(h.B().Mem().PeekBytes(0x1000, 3), (Bytes{1, 0, 3}));
  EXPECT_EQ(h.Exchange(Frame(0x88)), Bytes{0x15});
  EXPECT_EQ(h.B().FramesTaken(), 4u);
}

TEST(Faults, ABoardThatStopsAnsweringMidUpload) {
  SimHost h(Started(9, StartIn::kMonitor));
  // Start from erased contents, so that a third block of zeros, if it were written after all,
  // would show at 0xC10020.
  h.B().Mem().Poke(0xC10000, Bytes(64, 0xFF));
  h.Line(9600);
  h.B().Faults().stop_after_frames = 2;
  EXPECT_EQ(h.Exchange(Frame(0x89, Addr(0xC10000, Bytes(16, 0))), 500 * kMs), Bytes{0x06});
  EXPECT_EQ(h.Exchange(Frame(0x89, Addr(0xC10010, Bytes(16, 0))), 500 * kMs), Bytes{0x06});
  EXPECT_TRUE(h.Exchange(Frame(0x89, Addr(0xC10020, Bytes(16, 0))), 500 * kMs).empty());
  EXPECT_TRUE(h.Exchange(kProbe).empty());
  EXPECT_EQ(h.B().Running(), Board::Mode::kStopped);
  EXPECT_EQ(h.B().Mem().Peek8(0xC10020), 0xFF);
}

TEST(Faults, ASlowEraseTakesLonger) {
  for (double factor : {1.0, 3.0}) {
    SimHost h(Started(2, StartIn::kMonitor));
    h.Line(9600);
    h.B().Faults().erase_factor = factor;
    h.Send(Frame(0x8F));
    const Micros sent = h.Now();
    // One ACK comes at the start of the erase and one at its end, so the last trace entry marks
    // the end. Trace times are nanoseconds and Now() is microseconds, hence the division by 1000
    // before subtracting; factor 3 gives 3 * 11 * 0.7 = 23.1 s.
    EXPECT_EQ(h.Collect(60 * 1000 * kMs), (Bytes{0x06, 0x06}));
    const TraceEntry last = h.B().GetTrace().SentEntries(Dir::kToHost).back();
    EXPECT_NEAR(static_cast<double>(last.time / 1000 - sent) / 1e6, factor * 11 * 0.7, 0.05);
  }
}

TEST(Trace, RecordsBothDirectionsWithFormatsTimesAndBreaks) {
  SimHost h(Started(3, StartIn::kFirmware));
  h.Line(9600);
  h.Break(500);
  h.Wait(150 * kMs);
  h.Send(kWakePacket);
  h.Exchange(kLoaderRequest, 110 * kMs);
  const Trace& t = h.B().GetTrace();
  const std::vector<TraceEntry> breaks = t.Breaks(Dir::kToBoard);
  // A break is two entries, on and off, 500 ms apart. The receiver sees it as one flagged
  // character, while Sent() leaves it out and returns just the bytes.
  ASSERT_EQ(breaks.size(), 2u);
  EXPECT_EQ(breaks[0].kind, TraceEntry::Kind::kBreakOn);
  EXPECT_EQ(breaks[1].time - breaks[0].time, 500 * kNanosPerMilli);
  const std::vector<TraceEntry> got = t.Received(Dir::kToBoard);
  ASSERT_FALSE(got.empty());
  EXPECT_TRUE(got[0].flags & TraceEntry::kBreak);
  Bytes sent = kWakePacket;
  sent.insert(sent.end(), kLoaderRequest.begin(), kLoaderRequest.end());
  EXPECT_EQ(t.Sent(Dir::kToBoard), sent);
  EXPECT_EQ(t.Sent(Dir::kToHost), (Bytes{0x2A, 0x2A}));
  const std::vector<TraceEntry> echo = t.SentEntries(Dir::kToHost);
  EXPECT_EQ(echo[0].format.Text(), "9600 8N1");
  EXPECT_EQ(echo[1].time, echo[0].end);  // back to back
  EXPECT_GT(echo[0].time, t.SentEntries(Dir::kToBoard).back().end);
  EXPECT_NE(t.FindNote("woken"), nullptr);
  EXPECT_NE(t.Dump().find("board>host ch0 sent 2A 9600 8N1"), std::string::npos);
}

}  // namespace
}  // namespace zz::sim::testing
