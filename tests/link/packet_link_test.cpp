// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <numeric>

#include "link/marlix_io.h"
#include "tests/link/scripted_peer.h"

namespace zz {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::ScriptedPeerScheme;

// Checks the framing, ACK wait and probe of MarlixIO on a virtual clock. Send fills the link's own
// packet buffer, lets SendPacket finish and write it, and returns the bytes the scripted peer
// logged. The wait and probe tests schedule replies in microseconds, then compare both the result
// and the virtual time used.
class PacketLink : public ::testing::Test {
 protected:
  VirtualClock clock{50 * kMicrosPerSecond};
  ScriptedPeerScheme scheme;
  Port port{clock, PortMap()};
  MarlixIO link{port, "peer:board"};

  // The caller supplies code, length and payload; the link supplies the rest, 6 bytes beyond the
  // payload. The frame must leave in a single write. Payloads here stay within 249 bytes, which
  // gives a 255-byte frame.
  Bytes Send(std::uint8_t code, const Bytes& payload) {
    std::uint8_t* buf = link.PacketBuffer();
    buf[2] = code;
    buf[3] = static_cast<std::uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), buf + 4);
    const std::size_t before = scheme.log->writes.size();
    EXPECT_EQ(link.SendPacket(buf), static_cast<int>(payload.size() + 6));
    EXPECT_EQ(scheme.log->writes.size(), before + 1);
    return scheme.log->writes.back().bytes;
  }
};

TEST_F(PacketLink, FramesByteForByte) {
  EXPECT_EQ(Send(0x82, {0x00, 0x49, 0x00, 0x00}), (Bytes{0x02, 0x00, 0x82, 0x04, 0x00, 0x49, 0x00, 0x00, 0xCF, 0x03}));
  EXPECT_EQ(Send(0x8F, {}), (Bytes{0x02, 0x00, 0x8F, 0x00, 0x8F, 0x03}));
  EXPECT_EQ(Send(0x86, {0x0C}), (Bytes{0x02, 0x00, 0x86, 0x01, 0x0C, 0x93, 0x03}));
  EXPECT_EQ(Send(0x81, {0x00, 0xFF, 0xF0, 0x21, 0x44}),
            (Bytes{0x02, 0x00, 0x81, 0x05, 0x00, 0xFF, 0xF0, 0x21, 0x44, 0xDA, 0x03}));
}

TEST_F(PacketLink, LongestFrameChecksumWraps) {
  // The values 7 to 255 fill the 249 bytes without wrapping. They sum to 32619; with code 129 and
  // length 249 that is 32997, whose low byte is 0xE5.
  Bytes payload(249);
  std::iota(payload.begin(), payload.end(), std::uint8_t{7});
  const Bytes frame = Send(0x81, payload);
  ASSERT_EQ(frame.size(), 255u);
  const unsigned sum = std::accumulate(payload.begin(), payload.end(), 0x81u + 249u);
  EXPECT_EQ(frame[253], static_cast<std::uint8_t>(sum & 0xFF));
  EXPECT_EQ(frame[254], 0x03);
}

TEST_F(PacketLink, WaitAckOutcomes) {
  // Noise first, then NAK, both already waiting.
  scheme.peer->Schedule(clock.Now(), {0x2A, 0x15});
  // The 0x2A is skipped rather than taken as an answer. The argument counts tenths of a second, so
  // 2 allows 0.2 s.
  EXPECT_EQ(link.WaitAck(2), kGotNak);

  // ACK arriving 0.1 s later.
  Micros t = clock.Now();
  scheme.peer->Schedule(t + 100000, {0x06});
  EXPECT_EQ(link.WaitAck(2), kGotAck);
  EXPECT_EQ(clock.Now() - t, 100000);

  // Nothing: 0 once 0.2 s have passed, to the millisecond.
  t = clock.Now();
  EXPECT_EQ(link.WaitAck(2), kGotNothing);
  EXPECT_GE(clock.Now() - t, 199000);
  EXPECT_LE(clock.Now() - t, 201000);
}

TEST_F(PacketLink, WaitAckWithLongReadTimeoutHoldsEachPoll) {
  // The 0.2 s limit cannot interrupt a read in progress, so a long read timeout stretches the
  // wait.
  link.SetReadTimeout(10);
  const Micros t = clock.Now();
  EXPECT_EQ(link.WaitAck(2), kGotNothing);
  EXPECT_GE(clock.Now() - t, 1000000);  // one ReadBytes waits a whole second
  EXPECT_LE(clock.Now() - t, 1101000);
}

TEST_F(PacketLink, ProbeTakesNakAsAnAnswer) {
  scheme.peer->SetOnWrite([](testing::ScriptedPeer& p, const Bytes&) {
    p.Schedule(p.GetClock().Now() + 3000, {0x15});
  });
  // A NAK still proves that something is listening, so one write is enough.
  EXPECT_EQ(link.Probe(), 1);
  ASSERT_EQ(scheme.log->writes.size(), 1u);
  EXPECT_EQ(scheme.log->writes[0].bytes, (Bytes{0x05, 0x0A, 0x14, 0x28}));
}

TEST_F(PacketLink, SilentProbeGivesUpAfterFiveAttempts) {
  const Micros t = clock.Now();
  // Five attempts of 0.2 s make 1.0 s, checked to 5 ms.
  EXPECT_EQ(link.Probe(), 0);
  EXPECT_EQ(scheme.log->writes.size(), 5u);
  EXPECT_GE(clock.Now() - t, 995000);
  EXPECT_LE(clock.Now() - t, 1005000);
}

TEST_F(PacketLink, ProbeAnsweredOnTheThirdAttempt) {
  int writes = 0;
  scheme.peer->SetOnWrite([&writes](testing::ScriptedPeer& p, const Bytes&) {
    // The first two attempts time out; the answer to the third stops the remaining two.
    if (++writes == 3) p.Schedule(p.GetClock().Now() + 1000, {0x06});
  });
  EXPECT_EQ(link.Probe(), 1);
  EXPECT_EQ(writes, 3);
}

}  // namespace
}  // namespace zz
