// SPDX-License-Identifier: GPL-2.0-or-later
// A USB adapter's latency timer on the board-to-host side: what the board
// sends is held until a packet is full or the timer has run out, and whole
// loads still complete behind it.
#include <gtest/gtest.h>

#include <vector>

#include "sim/channel.h"
#include "tests/common/s1c33_test_rom.h"

namespace zz::sim::testing {
namespace {

constexpr Nanos kMs = kNanosPerMilli;

// One channel at 115200 8N1 whose host end is an adapter with `latency`.
struct AdapterLine {
  explicit AdapterLine(Nanos latency) {
    ch.SetBoardFormat(0, format);
    ch.HostOpen(0, format);
    ch.SetAdapterLatency(latency);
  }
  // `n` characters back to back from 0; the end of each.
  std::vector<Nanos> BoardSends(int n) {
    std::vector<Nanos> ends;
    for (int i = 0; i < n; ++i) ends.push_back(ch.BoardSend(0, static_cast<std::uint8_t>(i)));
    return ends;
  }
  // What the host has by `now`, with when each reached it.
  std::vector<HostChar> HostHas(Nanos now) {
    ch.HostPoll(now);
    std::vector<HostChar> got;
    while (ch.HostPending() > 0) {
      const Nanos at = ch.HostNextArrival();
      std::uint8_t v = 0;
      ch.HostRead(&v, 1);
      got.push_back({v, at});
    }
    return got;
  }

  LineSettings format{115200, Parity::kNone, 8, StopBits::kOne};
  Trace trace;
  Channel ch{0, trace};
};

TEST(UsbAdapter, AnAnswerWaitsForTheTimer) {
  AdapterLine line(16 * kMs);
  const Nanos whole = line.BoardSends(1)[0];
  EXPECT_TRUE(line.HostHas(whole).empty());
  EXPECT_EQ(line.ch.HostNextReceiveAt(), whole + 16 * kMs) << "the host's wait wakes when the timer runs out";
  EXPECT_TRUE(line.HostHas(whole + 16 * kMs - 1).empty());
  const std::vector<HostChar> got = line.HostHas(whole + 16 * kMs);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at, whole + 16 * kMs);
  EXPECT_EQ(line.ch.HostNextReceiveAt(), kNever);
}

// 70 characters: the first 62 leave as the 62nd is whole, the other 8 when
// the timer has run out from the 63rd on.
TEST(UsbAdapter, AFullPacketLeavesAtOnceAndTheRestWithTheTimer) {
  AdapterLine line(16 * kMs);
  const std::vector<Nanos> ends = line.BoardSends(70);
  EXPECT_TRUE(line.HostHas(ends[60]).empty());
  const std::vector<HostChar> packet = line.HostHas(ends[61]);
  ASSERT_EQ(packet.size(), UsbAdapter::kPacketPayload);
  for (std::size_t i = 0; i < packet.size(); ++i) {
    EXPECT_EQ(packet[i].value, i);
    EXPECT_EQ(packet[i].at, ends[61]);
  }
  EXPECT_TRUE(line.HostHas(ends[62] + 16 * kMs - 1).empty());
  const std::vector<HostChar> rest = line.HostHas(ends[62] + 16 * kMs);
  ASSERT_EQ(rest.size(), 8u);
  EXPECT_EQ(rest.front().value, 62);
  EXPECT_EQ(rest.back().at, ends[62] + 16 * kMs);
}

TEST(UsbAdapter, NoLatencyHandsEachCharacterOnAsItIsWholeAndAPurgeLeavesWhatIsHeld) {
  AdapterLine uart(0);
  const std::vector<Nanos> ends = uart.BoardSends(3);
  const std::vector<HostChar> got = uart.HostHas(ends[1]);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].at, ends[0]);
  EXPECT_EQ(got[1].at, ends[1]);

  // The host's purge empties its own buffer; what the adapter holds is not
  // there yet and comes when the timer runs out. A new open resets it.
  AdapterLine usb(16 * kMs);
  const std::vector<Nanos> five = usb.BoardSends(5);
  usb.ch.HostPurge(five.back());
  EXPECT_EQ(usb.ch.Adapter().Held(), 5u);
  EXPECT_EQ(usb.HostHas(five.front() + 16 * kMs).size(), 5u);
  AdapterLine reopened(16 * kMs);
  const Nanos three = reopened.BoardSends(3).back();
  EXPECT_TRUE(reopened.HostHas(three).empty());
  EXPECT_EQ(reopened.ch.Adapter().Held(), 3u);
  reopened.ch.HostOpen(three + 1, reopened.format);
  EXPECT_EQ(reopened.ch.Adapter().Held(), 0u);
  EXPECT_TRUE(reopened.HostHas(three + 40 * kMs).empty());
}

// Whole loads behind a 16 ms adapter, in blocks and streamed, on both kinds
// of board: completed, the flash holding the ROM, and slower than without.
TEST(UsbAdapter, AWholeSmallLoadCompletesBehindSixteenMilliseconds) {
  const RomBytes rom = TestRom(9, 0xC10000, 2048);
  for (const bool cpu : {false, true}) {
    for (const bool stream : {false, true}) {
      SCOPED_TRACE(std::string(cpu ? "CPU-level" : "behavioural") + (stream ? ", streamed" : ", blocks"));
      double seconds[2] = {};
      for (const Nanos latency : {Nanos{0}, 16 * kMs}) {
        zz::testing::SimLoad load(9, KindOf(cpu));
        load.Session().SetStream(stream);
        load.Board().GetChannel(0).SetAdapterLatency(latency);
        const Micros t0 = load.Clock().Now();
        ASSERT_TRUE(LoadsWhole(load, rom)) << OutcomeName(load.Session().Outcome());
        seconds[latency == 0 ? 0 : 1] = static_cast<double>(load.Clock().Now() - t0) / 1e6;
        for (const auto& [a, v] : rom) {
          ASSERT_EQ(load.Board().Mem().Peek8(a), v) << "flash at 0x" << std::hex << a;
        }
      }
      EXPECT_GT(seconds[1], seconds[0] + 0.1) << "every answer waited for the timer";
    }
  }
}

}  // namespace
}  // namespace zz::sim::testing
