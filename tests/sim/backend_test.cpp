// SPDX-License-Identifier: GPL-2.0-or-later
// The "sim:" port backend against the backend contract, through the port layer.
#include <gtest/gtest.h>

#include "tests/common/sim_host.h"

namespace zz::sim::testing {
namespace {

const Bytes kProbe{0x05, 0x0A, 0x14, 0x28};

BoardOptions BootLoaderOf(int variant) {
  BoardOptions o;
  o.variant = variant;
  o.start = StartIn::kBootLoader;
  return o;
}

TEST(SimBackend, WriteReturnsWhenTheLastStopBitHasLeft) {
  SimHost h(BootLoaderOf(2));
  const Micros t0 = h.Now();
  h.Send(kProbe);
  // Four 10-bit characters at 9600 baud.
  EXPECT_EQ(h.Now() - t0, 4167);
}

TEST(SimBackend, AnEmptyReadCostsTwoMicroseconds) {
  SimHost h(BootLoaderOf(2));
  std::uint8_t b = 0;
  const Micros t0 = h.Now();
  EXPECT_EQ(h.P().PortRead(&b, 1), 0);
  EXPECT_EQ(h.Now() - t0, 2);
}

TEST(SimBackend, WaitInputWakesWhenTheAnswerHasArrivedOrAtTheDeadline) {
  SimHost h(BootLoaderOf(2));
  h.Send(kProbe);
  // The ACK answers the 0x05 while the rest of the probe is still on the wire.
  const Micros ack_end = 1042 + 20 + 1042;
  EXPECT_LT(ack_end, h.Now());
  EXPECT_TRUE(h.P().WaitInput(h.Now() + 1000 * kMs));
  std::uint8_t b = 0;
  EXPECT_EQ(h.P().PortRead(&b, 1), 1);
  EXPECT_EQ(b, 0x06);
  // Nothing more comes: the wait ends exactly at its deadline.
  const Micros deadline = h.Now() + 300 * kMs;
  EXPECT_FALSE(h.P().WaitInput(deadline));
  EXPECT_EQ(h.Now(), deadline);
}

TEST(SimBackend, WaitInputSleepsUntilTheAnswerOfALaterBoardEvent) {
  BoardOptions o = BootLoaderOf(2);
  o.start = StartIn::kMonitor;
  SimHost h(o);
  h.Send(Frame(0x8F));  // erase: ACK at once, then ACK after the erase
  const Micros sent = h.Now();
  EXPECT_EQ(h.Collect(100 * kMs), Bytes{0x06});
  EXPECT_TRUE(h.P().WaitInput(sent + 60 * 1000 * kMs));
  const Micros erase = 11 * 700 * kMs;  // eleven sectors of 0.7 s
  EXPECT_GT(h.Now() - sent, erase);
  EXPECT_LT(h.Now() - sent, erase + 50 * kMs);
}

TEST(SimBackend, PurgeDropsWhatHasArrivedButNotWhatIsStillComing) {
  SimHost h(BootLoaderOf(2));
  h.Send({0x05});
  h.Wait(500);  // the ACK is half way on the wire
  h.P().PurgeRx();
  EXPECT_EQ(h.Collect(10 * kMs), Bytes{0x06});
  h.Send({0x05});
  h.Wait(5 * kMs);
  h.P().PurgeRx();
  EXPECT_TRUE(h.Collect(10 * kMs).empty());
}

TEST(SimBackend, ABreakReachesAMonitorAsOne0x00ByteThatTheHuntDrops) {
  for (int variant : {2, 9}) {
    BoardOptions o = BootLoaderOf(variant);
    o.start = StartIn::kMonitor;
    SimHost h(o);
    h.Line(9600);
    h.Break(100);
    h.Wait(10 * kMs);
    EXPECT_EQ(h.Exchange(kProbe), Bytes{0x06}) << "variant " << variant;
    const std::vector<TraceEntry> got = h.B().GetTrace().Received(Dir::kToBoard);
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(got[0].flags & TraceEntry::kBreak);
    EXPECT_EQ(got[0].value, 0);
    EXPECT_EQ(got[1].value, 0x05);
    // Inside a frame the 0x00 stands where the length byte was due.
    const std::uint32_t a = variant == 2 ? 0x490000 : 0x1000;
    const Bytes f = Frame(0x80, Addr(a, {0}));
    // (a break shorter than the S1C33 monitor's byte time-out of about 28 ms)
    h.Send(Bytes(f.begin(), f.begin() + 3));
    h.Break(10);
    h.Wait(5 * kMs);
    EXPECT_TRUE(h.Exchange(Bytes(f.begin() + 3, f.end())).empty()) << "variant " << variant;
    if (variant == 9) {
      EXPECT_EQ(h.B().Mem().Peek16(0), 0x63);
    }
    EXPECT_EQ(h.Exchange(f), (Bytes{0x02, 0x00, 0x92, 0x00, 0x92, 0x03})) << "variant " << variant;
  }
}

TEST(SimBackend, BadLineFormatsAreRefused) {
  SimHost h(BootLoaderOf(2));
  EXPECT_TRUE(h.P().ConfigurePort(0, 0, 8, 0));
  EXPECT_TRUE(h.P().ConfigurePort(9600, 0, 9, 0));
  EXPECT_FALSE(h.P().ConfigurePort(9600, 2, 7, 2));
}

TEST(SimBackend, SimNamesMakeOneBoardPerNameThatOutlivesThePort) {
  RegisterSimBackend();
  ForgetBoards();
  VirtualClock clock;
  {
    Port p(clock);
    ASSERT_FALSE(p.OpenPort("sim:10", 38400, 0, 8, 0));
    Port second(clock);
    EXPECT_TRUE(second.OpenPort("sim:10", 38400, 0, 8, 0));  // no sharing
    EXPECT_EQ(SimHost::CollectOn(p, 0).size(), 0u);
    p.PortWrite(kProbe.data(), 4);  // the firmware hands over to the boot loader
    EXPECT_EQ(SimHost::CollectOn(p, 100 * kMs), Bytes{0x06});
  }
  const std::shared_ptr<Board> board = FindBoard("sim:10");
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(board->Variant(), 10);
  EXPECT_EQ(board->Running(), Board::Mode::kBootLoader);
  Port again(clock);
  ASSERT_FALSE(again.OpenPort("sim:10", 38400, 0, 8, 0));
  EXPECT_EQ(FindBoard("sim:10"), board);
  // Board 2 of variant 10 is a board of its own, in its firmware.
  Port other(clock);
  ASSERT_FALSE(other.OpenPort("sim:10#2", 38400, 0, 8, 0));
  const std::shared_ptr<Board> second_board = FindBoard("sim:10#2");
  ASSERT_NE(second_board, nullptr);
  EXPECT_NE(second_board, board);
  EXPECT_EQ(second_board->Variant(), 10);
  EXPECT_EQ(second_board->Running(), Board::Mode::kFirmware);
  for (const char* bad : {"sim:0", "sim:11", "sim:x", "sim:", "sim:9#", "sim:9#0", "sim:9#x", "sim:9#1000", "sim:#2"}) {
    Port p(clock);
    EXPECT_TRUE(p.OpenPort(bad, 9600, 0, 8, 0)) << bad;
    EXPECT_NE(p.LastError().find("unknown simulated board"), std::string::npos) << bad;
  }
  ForgetBoards();
}

}  // namespace
}  // namespace zz::sim::testing
