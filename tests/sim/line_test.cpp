// SPDX-License-Identifier: GPL-2.0-or-later
// The UART line model: what a receiver makes of characters sent with its own
// or another line format, breaks, and a silent line.
#include <gtest/gtest.h>

#include <vector>

#include "sim/line.h"

namespace zz::sim {
namespace {

constexpr LineSettings Fmt(std::uint32_t baud, Parity p = Parity::kNone, std::uint16_t bits = 8,
                         StopBits s = StopBits::kOne) {
  return LineSettings{baud, p, bits, s};
}

// Sends the bytes back to back and returns everything the receiver takes.
std::vector<RxChar> Transfer(const LineSettings& tx, const LineSettings& rx, const std::vector<std::uint16_t>& bytes) {
  Line line;
  line.SetRxFormat(0, rx);
  Nanos t = kNanosPerMilli;
  for (std::uint16_t b : bytes) t = line.Send(t, tx, b);
  std::vector<RxChar> out;
  while (auto c = line.Receive(t + kNanosPerSecond)) out.push_back(*c);
  return out;
}

std::vector<std::uint16_t> Pattern() { return {0x00, 0xFF, 0x55, 0xAA, 0x80, 0x01, 0x7E, 0x02, 0x03, 0x06, 0x15, 0x92}; }

bool Clean(const std::vector<RxChar>& got, const std::vector<std::uint16_t>& sent) {
  if (got.size() != sent.size()) return false;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (got[i].value != sent[i] || got[i].framing_error || got[i].parity_error) return false;
  }
  return true;
}

TEST(LineModel, MatchedFormatsDeliverEveryValueAtTheEndOfItsStopBit) {
  const LineSettings formats[] = {Fmt(9600), Fmt(115200, Parity::kOdd), Fmt(38400, Parity::kEven),
                                Fmt(19200, Parity::kNone, 7), Fmt(9600, Parity::kNone, 8, StopBits::kTwo)};
  for (const LineSettings& f : formats) {
    std::vector<std::uint16_t> all;
    for (unsigned v = 0; v < (1u << f.dataBits); ++v) all.push_back(static_cast<std::uint16_t>(v));
    const std::vector<RxChar> got = Transfer(f, f, all);
    EXPECT_TRUE(Clean(got, all)) << f.Text();
    // One start bit, data, parity and the first stop bit after the edge.
    const double cells = 1 + f.dataBits + (f.parity == Parity::kNone ? 0 : 1) + 1;
    ASSERT_FALSE(got.empty());
    EXPECT_NEAR(static_cast<double>(got[0].at - got[0].edge), cells * 1e9 / f.baud, 2.0) << f.Text();
  }
}

TEST(LineModel, RatesWithinMidBitSamplingHoldOverAStreamOthersGarble) {
  struct Case {
    double receiverRatio;  // receiver rate / sender rate
    bool clean;
  };
  // Half a bit over the stop sample, less the start detection's 1/16 bit.
  const Case cases[] = {{1.0, true},    {0.969, true}, {1.031, true}, {0.96, true},  {1.04, true},
                        {1.05, true},   {0.95, false}, {1.06, false}, {0.93, false}, {1.08, false},
                        {0.25, false}};
  const std::vector<std::uint16_t> sent = Pattern();
  for (const Case& c : cases) {
    const auto rx = static_cast<std::uint32_t>(115200 * c.receiverRatio);
    EXPECT_EQ(Clean(Transfer(Fmt(115200), Fmt(rx), sent), sent), c.clean) << "receiver at " << rx;
  }
}

TEST(LineModel, TheS1c33RateOf111643WorksBothWaysWithAHostAt115200) {
  const std::vector<std::uint16_t> sent = Pattern();
  EXPECT_TRUE(Clean(Transfer(Fmt(111643), Fmt(115200), sent), sent));
  EXPECT_TRUE(Clean(Transfer(Fmt(115200), Fmt(111643), sent), sent));
}

TEST(LineModel, ParityMismatchDeliversTheDataFlagged) {
  const std::vector<std::uint16_t> sent = Pattern();
  const std::vector<RxChar> got = Transfer(Fmt(9600, Parity::kEven), Fmt(9600, Parity::kOdd), sent);
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(got[i].value, sent[i]);
    EXPECT_TRUE(got[i].parity_error);
    EXPECT_FALSE(got[i].framing_error);
  }
}

TEST(LineModel, OddParityStreamReadWithoutParityKeepsItsData) {
  // The host's stored odd parity against a board UART without parity: the
  // parity bit is taken as the stop bit, which may frame-error, but the
  // receiver finds every following start edge.
  const std::vector<std::uint16_t> sent = Pattern();
  const std::vector<RxChar> got = Transfer(Fmt(115200, Parity::kOdd), Fmt(115200), sent);
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(got[i].value, sent[i]);
}

TEST(LineModel, OtherDataBitsAreMisread) {
  // 7N1 'A' read as 8N1: the stop bit becomes data bit 7.
  const std::vector<RxChar> got = Transfer(Fmt(9600, Parity::kNone, 7), Fmt(9600), {0x41});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].value, 0xC1);
}

TEST(LineModel, AWrongBaudGivesGarbageNotTheBytesSent) {
  const std::vector<std::uint16_t> wake{0x10, 0x27, 0x10, 0x03};
  for (const auto& [tx, rx] : {std::pair{38400u, 9600u}, std::pair{9600u, 38400u}, std::pair{19200u, 9600u}}) {
    const std::vector<RxChar> got = Transfer(Fmt(tx), Fmt(rx), wake);
    EXPECT_FALSE(Clean(got, wake)) << tx << " read at " << rx;
  }
}

TEST(LineModel, ABreakIsOneBreakCharacterAndTheLineRecoversAfterIt) {
  Line line;
  line.SetRxFormat(0, Fmt(9600));
  line.SetBreak(kNanosPerMilli, true);
  line.SetBreak(501 * kNanosPerMilli, false);
  const Nanos end = line.Send(502 * kNanosPerMilli, Fmt(9600), 0x55);
  std::vector<RxChar> got;
  while (auto c = line.Receive(end)) got.push_back(*c);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].is_break);
  EXPECT_EQ(got[0].value, 0);
  EXPECT_TRUE(got[0].framing_error);
  EXPECT_FALSE(got[1].is_break);
  EXPECT_EQ(got[1].value, 0x55);
}

TEST(LineModel, ASilentLineDeliversNothingAndACharacterOnlyWhenComplete) {
  Line line;
  line.SetRxFormat(0, Fmt(9600));
  EXPECT_EQ(line.NextReceiveAt(), kNever);
  EXPECT_FALSE(line.Receive(10 * kNanosPerSecond));
  const Nanos end = line.Send(20 * kNanosPerSecond, Fmt(9600), 0x06);
  EXPECT_EQ(line.NextReceiveAt(), end);
  EXPECT_FALSE(line.Receive(end - 1));
  ASSERT_TRUE(line.Receive(end));
}

}  // namespace
}  // namespace zz::sim
