// SPDX-License-Identifier: GPL-2.0-or-later
// The host's end of a served board on virtual time: its transmit FIFO holds a
// bounded amount, overruns, drains at the line's rate and forgets a client's
// bytes when told; a terminal is offered only what the line takes soon.
#include <gtest/gtest.h>

#include <vector>

#include "board/board_line.h"
#include "sim/line.h"

namespace zz::testing {
namespace {

constexpr LineSettings k9600{9600, Parity::kNone, 8, StopBits::kOne};

class BoardLineTest : public ::testing::Test {
 protected:
  BoardLineTest() : line_(9, clock_) { line_.SetFormat(k9600); }

  VirtualClock clock_{1000};
  board::BoardLine line_;
};

TEST_F(BoardLineTest, AFloodFillsTheFifoAndTheRestIsLost) {
  const std::vector<std::uint8_t> flood(1024 * 1024, 0x55);
  std::size_t taken = 0;
  for (int i = 0; i < 8; ++i) taken += line_.FromHost(flood.data(), flood.size());
  EXPECT_LE(taken, board::BoardLine::kFifoBytes + 8);  // what reached the line at once, no more
  EXPECT_LE(line_.InputWaiting(), board::BoardLine::kFifoBytes);
  EXPECT_EQ(line_.Overruns(), 8 * flood.size() - taken);
  // Nothing more is taken while it is full.
  EXPECT_EQ(line_.FromHost(flood.data(), 10), 0u);
}

TEST_F(BoardLineTest, TheFifoDrainsAtTheLinesRate) {
  const std::vector<std::uint8_t> bytes(2000, 0x55);
  ASSERT_EQ(line_.FromHost(bytes.data(), bytes.size()), bytes.size());
  const std::size_t before = line_.InputWaiting();
  clock_.Advance(kMicrosPerSecond);
  line_.NextEventAt();  // the board catches up with the clock
  // 9600 8N1: 960 characters a second.
  const std::size_t gone = before - line_.InputWaiting();
  EXPECT_GE(gone, 955u);
  EXPECT_LE(gone, 965u);
  EXPECT_EQ(line_.Overruns(), 0u);
  // It asks to be woken while it still has bytes for the line.
  EXPECT_LT(line_.NextEventAt(), clock_.Now() + 5 * kMicrosPerMilli);
}

TEST_F(BoardLineTest, ALeavingClientsBytesAreDropped) {
  const std::vector<std::uint8_t> bytes(3000, 0x55);
  line_.FromHost(bytes.data(), bytes.size());
  line_.DiscardInput();
  EXPECT_EQ(line_.InputWaiting(), 0u);
  EXPECT_EQ(line_.FromHost(bytes.data(), bytes.size()), bytes.size());
}

// What a terminal is offered: what the FIFO's terminal share takes, so the
// host's writes wait for the rest.
TEST_F(BoardLineTest, ATerminalIsOfferedOnlyWhatTheFifoHasRoomFor) {
  const std::size_t room = line_.InputRoom();
  EXPECT_EQ(room, board::BoardLine::kTerminalFifoBytes);
  const std::vector<std::uint8_t> bytes(room, 0x55);
  ASSERT_EQ(line_.FromHost(bytes.data(), bytes.size()), room);
  EXPECT_LE(line_.InputRoom(), 1u);  // the first is on the line at once
  // Ten characters' time later (9600 8N1: 1.04 ms each), ten more fit.
  clock_.Advance(10 * 1042);
  EXPECT_NEAR(static_cast<double>(line_.InputRoom()), 11.0, 1.0);
}

}  // namespace
}  // namespace zz::testing
