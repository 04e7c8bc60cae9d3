// SPDX-License-Identifier: GPL-2.0-or-later
// Target commands and wake-ups, byte for byte on a scripted far end.
#include <gtest/gtest.h>

#include <functional>

#include "link/flash_mem.h"
#include "link/marlix_io.h"
#include "link/memory_reads.h"
#include "link/target_family.h"
#include "link/wakeup.h"
#include "tests/link/scripted_peer.h"

namespace zz {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::ScriptedPeer;
using testing::ScriptedPeerScheme;

// Runs the target commands, flash erase and boot loader wake-ups of a MarlixIO link on simulated
// time. A test usually installs a handler on the scripted peer first; during the call the handler
// sees the written bytes and schedules replies, and the call advances the same virtual clock while
// it waits. Writes with their line format, and breaks, collect in scheme.log, which tests read
// afterwards and clear between steps. Command frames read 0x02, 0x00, code, payload length,
// payload, checksum, 0x03, so the payload starts at index 4.
constexpr Micros kMs = kMicrosPerMilli;

// Answers every frame (STX first) with `reply` after 2 ms.
void AnswerFrames(ScriptedPeer& p, std::uint8_t reply) {
  // The test for 0x02 leaves probe (0x05) and wake (0x10) writes unanswered. A new handler
  // replaces the previous one, so a test can switch from ACK to NAK halfway.
  p.SetOnWrite([reply](ScriptedPeer& peer, const Bytes& b) {
    if (!b.empty() && b[0] == 0x02) peer.Schedule(peer.GetClock().Now() + 2 * kMs, {reply});
  });
}

class Commands : public ::testing::Test {
 protected:
  // Member order matters: the link opens "peer:board" while it is constructed, so the scheme must
  // exist before it, and destruction in reverse order ends the link first. The explicit empty
  // PortMap keeps the environment's port map out of these tests.
  VirtualClock clock{100 * kMicrosPerSecond};
  ScriptedPeerScheme scheme;
  Port port{clock, PortMap()};
  MarlixIO link{port, "peer:board", 0xFFF000, 0x810};

  // Copies the bytes of all writes so far, probes and wake packets included. The copy survives a
  // cleared log but does not follow later writes.
  std::vector<Bytes> Frames() const {
    std::vector<Bytes> out;
    for (const auto& w : scheme.log->writes) out.push_back(w.bytes);
    return out;
  }
};

TEST_F(Commands, WriteMemFramesAndChunks) {
  AnswerFrames(*scheme.peer, kAck);
  const std::uint8_t b = 0x44;
  EXPECT_EQ(link.WriteMem(0x00FFF021, 1, &b, 8), 0);
  // Length 5 is four address bytes, high byte first, plus one data byte. The checksum is the low
  // byte of the sum from code through payload: 0x81 + 0x05 + 0xFF + 0xF0 + 0x21 + 0x44 = 0x2DA, so
  // 0xDA.
  EXPECT_EQ(Frames().back(), (Bytes{0x02, 0x00, 0x81, 0x05, 0x00, 0xFF, 0xF0, 0x21, 0x44, 0xDA, 0x03}));

  Bytes data(600, 0x5A);
  scheme.log->writes.clear();
  EXPECT_EQ(link.WriteMem(0x1000, 600, data.data(), 8), 0);
  const auto frames = Frames();
  ASSERT_EQ(frames.size(), 3u);
  // A full chunk holds 245 data bytes; 4 address and 6 framing bytes bring the frame to 255. So
  // 600 splits into 245 + 245 + 110, and the addresses step by 245 = 0xF5.
  const std::pair<std::uint32_t, int> expect[] = {{0x1000, 245}, {0x10F5, 245}, {0x11EA, 110}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i][3], expect[i].second + 4);
    EXPECT_EQ((frames[i][4] << 24) | (frames[i][5] << 16) | (frames[i][6] << 8) | frames[i][7], static_cast<int>(expect[i].first));
  }

  // With width 32 the word goes out high byte first, which on a little-endian host is the reverse
  // of its bytes in memory.
  const std::uint32_t word = 0x12345678;
  EXPECT_EQ(link.WriteMem(0x2000, 4, &word, 32), 0);
  const Bytes last = Frames().back();
  EXPECT_EQ(Bytes(last.begin() + 8, last.begin() + 12), (Bytes{0x12, 0x34, 0x56, 0x78}));

  scheme.log->writes.clear();
  EXPECT_EQ(link.WriteMem(0x2000, 0, data.data(), 8), 0);
  EXPECT_TRUE(scheme.log->writes.empty());
}

// A chunk answered by NAK or by nothing goes again, up to five sendings;
// refused at every one it is reported and the next chunk follows.
TEST_F(Commands, ChunksAnsweredByNakOrNothingAreResent) {
  struct Case {
    const char* name;
    std::function<int(int sending)> answer;  // of the chunk at 0x4000F5: kAck, kNak or -1 (nothing)
    int result;
    int frames;
    int resent;
    bool refused;
  };
  const Case cases[] = {
      {"NAK once", [](int n) { return n == 1 ? kNak : kAck; }, 0, 4, 1, false},
      {"silent once", [](int n) { return n == 1 ? -1 : kAck; }, 0, 4, 1, false},
      {"NAK four times", [](int n) { return n < 5 ? kNak : kAck; }, 0, 7, 4, false},
      {"NAK every time", [](int) { return kNak; }, kBlockRefused, 7, 4, true},
      {"NAK, then silent", [](int n) { return n == 1 ? kNak : -1; }, -1, 6, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Port case_port{clock, PortMap()};
    MarlixIO case_link{case_port, "peer:board", 0xFFF000, 0x810};
    scheme.log->writes.clear();
    int sendings = 0;
    scheme.peer->SetOnWrite([&](ScriptedPeer& p, const Bytes& b) {
      if (b[0] != 0x02) return;
      const int answer = b[6] == 0x00 && b[7] == 0xF5 ? c.answer(++sendings) : kAck;
      if (answer >= 0) p.Schedule(p.GetClock().Now() + 2 * kMs, {static_cast<std::uint8_t>(answer)});
    });
    Bytes data(600, 1);
    std::vector<std::pair<std::uint32_t, int>> refused;
    const int r = case_link.WriteFlash(0x400000, 600, data.data(), 8,
                                       [&](std::uint32_t a, int n) { refused.emplace_back(a, n); });
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(static_cast<int>(scheme.log->writes.size()), c.frames);
    EXPECT_EQ(case_link.ResentFrames(), c.resent);
    if (c.refused) {
      ASSERT_EQ(refused.size(), 1u);
      EXPECT_EQ(refused[0], std::make_pair(0x4000F5u, 245));
    } else {
      EXPECT_TRUE(refused.empty());
    }
  }
}

TEST_F(Commands, UnansweredChunkGivesUpAfterFiveAttempts) {
  // No handler is installed, so all five attempts run out: 5 x 1.01 s = 5.05 s of virtual time.
  // Silence gives -1, apart from the kBlockRefused of a NAK.
  const Micros t0 = clock.Now();
  const std::uint8_t b = 1;
  EXPECT_EQ(link.WriteMem(0x10, 1, &b, 8), -1);
  EXPECT_EQ(scheme.log->writes.size(), 5u);
  // 5 x (10 ms + 5 x 0.2 s)
  EXPECT_NEAR(static_cast<double>(clock.Now() - t0), 5 * (10 + 1000) * 1000.0, 5000.0);
}

// A memory read's reply damaged on the way (its start, or its length) is
// hunted through and asked again; a NAK among its data bytes is not the
// monitor refusing. Only a NAK as the whole answer refuses.
TEST_F(Commands, ADamagedReadReplyIsAskedAgainNotTakenAsARefusal) {
  const Bytes data = {0x11, 0x15, 0x22, 0x15, 0x33};
  Bytes good = {0x02, 0x00, 0x92, 0x05};
  good.insert(good.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (std::size_t i = 2; i < good.size(); ++i) sum += good[i];
  good.push_back(static_cast<std::uint8_t>(sum));
  good.push_back(0x03);
  Bytes bad_start = good;
  bad_start[0] = 0x82;
  Bytes bad_length = good;
  bad_length[3] = 0x04;
  for (const Bytes& damaged : {bad_start, bad_length}) {
    int asked = 0;
    scheme.peer->SetOnWrite([&](ScriptedPeer& p, const Bytes& b) {
      if (b.empty() || b[0] != 0x02) return;
      p.Schedule(p.GetClock().Now() + 2 * kMs, ++asked == 1 ? damaged : good);
    });
    std::vector<std::uint8_t> out;
    EXPECT_EQ(ReadMemory(link, 0xC10000, 5, out), ReadReply::kData);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(out, data);
  }
  scheme.peer->SetOnWrite([](ScriptedPeer& p, const Bytes&) { p.Schedule(p.GetClock().Now() + 2 * kMs, {0x15}); });
  std::vector<std::uint8_t> out;
  EXPECT_EQ(ReadMemory(link, 0xC10000, 5, out), ReadReply::kRefused);
}

TEST_F(Commands, RunSetBaudAndRegisterStubs) {
  AnswerFrames(*scheme.peer, kAck);
  link.RunAt(0xC04020);
  EXPECT_EQ(Frames().back(), (Bytes{0x02, 0x00, 0x82, 0x04, 0x00, 0xC0, 0x40, 0x20, 0xA6, 0x03}));

  EXPECT_EQ(link.SetTargetBaud(57600), 0);
  // The first payload byte is a code for the rate, 13 for 57600 and 11 for 19200, not the rate
  // itself.
  EXPECT_EQ(Frames().back()[4], 13);
  EXPECT_EQ(link.SetTargetBaud(19200), 0);
  EXPECT_EQ(Frames().back()[4], 11);

  scheme.log->writes.clear();
  // One register write takes two frames: the first loads the value and a stub at 0x810, the second
  // runs the stub. The value fills two bytes, so the stub is entered at 0x810 + 2 = 0x812.
  EXPECT_EQ(link.WriteReg16(0xFFF004, 0x810, 0xA206), 0);
  auto frames = Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(Bytes(frames[0].begin() + 4, frames[0].end() - 2),
            (Bytes{0x00, 0x00, 0x08, 0x10, 0xA2, 0x06, 0x20, 0x7C, 0x00, 0xFF, 0xF0, 0x04, 0x22, 0x7C, 0x00, 0x00,
                   0x08, 0x10, 0x30, 0x91, 0x4E, 0x75}));
  EXPECT_EQ(frames[1][2], 0x82);
  EXPECT_EQ(Bytes(frames[1].begin() + 4, frames[1].begin() + 8), (Bytes{0x00, 0x00, 0x08, 0x12}));

  scheme.log->writes.clear();
  // The last argument goes out first, to the lower address: 0x0A to 0xFFF040, then 0x0B to
  // 0xFFF044. Both are direct writes without a stub, hence two frames and not four.
  link.WriteRegPair(0, 0xB, 0xA);
  frames = Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(Bytes(frames[0].begin() + 4, frames[0].begin() + 12), (Bytes{0x00, 0xFF, 0xF0, 0x40, 0, 0, 0, 0x0A}));
  EXPECT_EQ(Bytes(frames[1].begin() + 4, frames[1].begin() + 12), (Bytes{0x00, 0xFF, 0xF0, 0x44, 0, 0, 0, 0x0B}));

  scheme.log->writes.clear();
  link.WriteRegQuad(3, 0x11112222, 0x33334444);
  frames = Frames();
  // Four 16-bit registers at two frames apiece make 8, with value and stub in the even ones. The
  // last argument is split first, high half before low: 0x33334444 fills 0x1F18 and 0x1F1A,
  // 0x11112222 the other two.
  ASSERT_EQ(frames.size(), 8u);
  const std::uint32_t regs[] = {0x1F18, 0x1F1A, 0x1F1C, 0x1F1E};
  const std::uint16_t vals[] = {0x3333, 0x4444, 0x1111, 0x2222};
  for (int i = 0; i < 4; ++i) {
    const Bytes& f = frames[2 * static_cast<std::size_t>(i)];
    EXPECT_EQ((f[8] << 8) | f[9], vals[i]);
    EXPECT_EQ((f[14] << 8) | f[15], static_cast<int>(regs[i] & 0xFFFF));
  }
}

TEST_F(Commands, HostBaudKeepsStoredFormat) {
  link.SetHostBaud(115200);
  EXPECT_EQ(port.Format().Text(), "115200 8O1");  // no probe stored "no parity"
  scheme.peer->SetOnWrite([](ScriptedPeer& p, const Bytes&) { p.Schedule(p.GetClock().Now() + kMs, {kAck}); });
  // An answered probe stores "no parity", and SetHostBaud changes the rate alone, so the format is
  // 8N1 from here on.
  EXPECT_EQ(link.ProbeAtBaud(9600), 9600u);
  link.SetHostBaud(38400);
  EXPECT_EQ(port.Format().Text(), "38400 8N1");
}

TEST_F(Commands, SilentProbeAtBaud) {
  const Micros t0 = clock.Now();
  // A silent line yields 300, not 0, so a caller must compare the result with the rate it asked
  // for.
  EXPECT_EQ(link.ProbeAtBaud(9600), 300u);
  EXPECT_NEAR(static_cast<double>(clock.Now() - t0), 1.1e6, 10000.0);
}

// One scripted erase. Delays count from the write of the frame, not from the previous answer.
struct EraseCase {
  const char* name;
  EraseReplies replies;
  std::vector<std::pair<Micros, std::uint8_t>> answers;  // after the frame
  int expect;
};

TEST_F(Commands, EraseFlashOutcomes) {
  const EraseCase cases[] = {
      {"ack then ack 8 s later", EraseReplies::kTwo, {{1 * kMs, kAck}, {8000 * kMs, kAck}}, kEraseDone},
      {"ack then nak", EraseReplies::kTwo, {{1 * kMs, kAck}, {3000 * kMs, kNak}}, kEraseFailed},
      {"odd status", EraseReplies::kTwo, {{1 * kMs, kAck}, {3000 * kMs, 0x41}}, kEraseOddReply},
      {"single reply 3 s later", EraseReplies::kOneAfterErase, {{3000 * kMs, kAck}}, kEraseDone},
      {"single reply 10 s later", EraseReplies::kOneAfterErase, {{10000 * kMs, kAck}}, kEraseDone},
      {"single nak", EraseReplies::kOneAfterErase, {{20000 * kMs, kNak}}, kEraseFailed},
      {"variant 4 slow chip erase", EraseReplies::kTwoSlowFirst, {{1 * kMs, kAck}, {12000 * kMs, kAck}}, kEraseDone},
  };
  for (const EraseCase& c : cases) {
    scheme.log->writes.clear();
    // Starting from 0 shows that EraseFlash itself raises the read timeout to 10 and leaves it
    // there, which also affects later reads on the link.
    link.SetReadTimeout(0);
    const auto answers = c.answers;
    scheme.peer->SetOnWrite([answers](ScriptedPeer& p, const Bytes&) {
      for (const auto& [after, byte] : answers) p.Schedule(p.GetClock().Now() + after, {byte});
    });
    FlashMemT flash(&link);
    EXPECT_EQ(flash.EraseFlash(c.replies), c.expect) << c.name;
    EXPECT_EQ(link.ReadTimeout(), 10) << c.name;
    ASSERT_FALSE(scheme.log->writes.empty());
    EXPECT_EQ(scheme.log->writes[0].bytes, (Bytes{0x02, 0x00, 0x8F, 0x00, 0x8F, 0x03})) << c.name;
    clock.Advance(60 * kMicrosPerSecond);  // let leftovers go by
    port.PurgeRx();
  }
}

TEST_F(Commands, SilentEraseWaitsOutEveryStatusAttempt) {
  FlashMemT flash(&link);
  const Micros t0 = clock.Now();
  EXPECT_EQ(flash.EraseFlash(EraseReplies::kTwo), kEraseSilent);
  const double seconds = static_cast<double>(clock.Now() - t0) / 1e6;
  // The 20 status waits of 30 s make up 600 s of this; a missing first ACK does not cut them
  // short.
  EXPECT_NEAR(seconds, 4.6 + 20 * 30, 0.2);
}

TEST_F(Commands, Variant10EraseNeedsAnAck) {
  AnswerFrames(*scheme.peer, kAck);
  EXPECT_EQ(link.EraseSetup(), 0);
  EXPECT_EQ(link.EraseFlash10(), 0);
  EXPECT_EQ(Frames()[0], (Bytes{0x02, 0x00, 0x87, 0x00, 0x87, 0x03}));
  AnswerFrames(*scheme.peer, kNak);
  EXPECT_EQ(link.EraseSetup(), -1);
  scheme.peer->SetOnWrite({});
  EXPECT_EQ(link.EraseFlash10(), -1);  // silence is not an erased flash
}

// --- wake-ups ---------------------------------------------------------------------

TEST_F(Commands, Variant9WakeSequence) {
  // Starts nonzero to show that a failed wake sets it to 0.
  std::uint32_t link_baud = 9600;
  EXPECT_FALSE(WakeBootLoader(link, WakeKind::kWakeStringB, link_baud));
  EXPECT_EQ(link_baud, 0u);
  const auto& w = scheme.log->writes;
  ASSERT_EQ(w.size(), 3u + 5 + 1 + 25);
  // The three writes are five-byte windows on one string, each starting one byte further along.
  // They go out with odd parity, then a silent probe writes five times with none, and the first
  // window is repeated before the last 25 writes.
  const Bytes windows[] = {{0x10, 0x1E, 0x4D, 0x10, 0x03}, {0x1E, 0x4D, 0x10, 0x03, 0x00}, {0x4D, 0x10, 0x03, 0x00, 0x00}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(w[static_cast<std::size_t>(i)].bytes, windows[i]);
    EXPECT_EQ(w[static_cast<std::size_t>(i)].format.Text(), "9600 8O1");
  }
  for (std::size_t i = 3; i < 8; ++i) EXPECT_EQ(w[i].format.Text(), "9600 8N1");
  EXPECT_EQ(w[8].bytes, windows[0]);
  EXPECT_EQ(w[8].format.Text(), "9600 8O1");
  EXPECT_EQ(w[9].bytes, (Bytes{0x05, 0x0A, 0x14, 0x28}));
  EXPECT_EQ(w.back().format.Text(), "9600 8O1");
  EXPECT_EQ(scheme.log->breaks, 0);
}

TEST_F(Commands, Variant10WakeIsAProbeAt38400) {
  const Micros t0 = clock.Now();
  std::uint32_t link_baud = 0;
  EXPECT_FALSE(WakeBootLoader(link, WakeKind::kProbe38400, link_baud));
  EXPECT_EQ(scheme.log->breaks, 0);
  EXPECT_EQ(scheme.log->writes.size(), 5u);
  EXPECT_EQ(scheme.log->writes[0].format.Text(), "38400 8N1");
  EXPECT_NEAR(static_cast<double>(clock.Now() - t0), 1.1e6, 10000.0);
}

TEST_F(Commands, LoaderEchoMatching) {
  struct Case {
    Bytes answer;
    bool woken;
  };
  // The echo counts only as two adjacent 0x2A bytes: noise in front is skipped, but a byte between
  // them spoils the match.
  const Case cases[] = {{{0x41, 0x2A, 0x2A}, true}, {{0x2A, 0x41, 0x2A}, false}, {{}, false}};
  for (const Case& c : cases) {
    scheme.log->writes.clear();
    scheme.log->breaks = 0;
    const Bytes answer = c.answer;
    int requests = 0;
    scheme.peer->SetOnWrite([answer, &requests](ScriptedPeer& p, const Bytes& b) {
      // Only the first request is answered, so a match stops at one request and a mismatch or
      // silence uses up all five.
      if (b.size() == 5 && b[2] == 0x54 && ++requests == 1) p.Schedule(p.GetClock().Now() + 5 * kMs, answer);
    });
    std::uint32_t link_baud = 0;
    EXPECT_EQ(WakeBootLoader(link, WakeKind::kCommon, link_baud), c.woken);
    EXPECT_EQ(scheme.log->breaks, 1);
    EXPECT_EQ(requests, c.woken ? 1 : 5);
    EXPECT_EQ(scheme.log->writes[0].bytes, (Bytes{0x10, 0x27, 0x10, 0x03}));  // wake packet after the break
  }
}

TEST_F(Commands, Variant5SendsStringABeforeTheBreak) {
  std::uint32_t link_baud = 0;
  // The second write is the packet that opens the kCommon sequence, so string A comes before it as
  // an extra step.
  WakeBootLoader(link, WakeKind::kWakeStringA, link_baud);
  EXPECT_EQ(scheme.log->writes[0].bytes, (Bytes{0x10, 0x3F, 0x8C, 0x10, 0x03}));
  EXPECT_EQ(scheme.log->writes[1].bytes, (Bytes{0x10, 0x27, 0x10, 0x03}));
}

TEST_F(Commands, Variant1SyncAt19200SkipsTheBreakAt9600) {
  scheme.peer->SetOnWrite([](ScriptedPeer& p, const Bytes& b) {
    // Answering this packet with 0x00, 0x6E settles the rate at 19200; the loader request is then
    // answered on that rate without a second break.
    if (b == Bytes{0x10, 0x27, 0x10, 0x03}) p.Schedule(p.GetClock().Now() + 100 * kMs, {0x00, 0x6E});
    if (b.size() == 5 && b[2] == 0x54) p.Schedule(p.GetClock().Now() + 5 * kMs, {0x2A, 0x2A});
  });
  std::uint32_t link_baud = 0;
  EXPECT_TRUE(WakeBootLoader(link, WakeKind::kSync19200, link_baud));
  EXPECT_EQ(link_baud, 19200u);
  EXPECT_EQ(scheme.log->breaks, 1);  // the one before the sync only
  EXPECT_EQ(scheme.log->writes.back().format.Text(), "19200 8N1");
}

TEST_F(Commands, Variant1ListeningBootLoaderNeedsNoBreak) {
  scheme.peer->SetOnWrite([](ScriptedPeer& p, const Bytes& b) {
    // Only writes that start with 0x05 get an ACK, which is enough for the wake to succeed.
    if (b[0] == 0x05) p.Schedule(p.GetClock().Now() + kMs, {kAck});
  });
  std::uint32_t link_baud = 0;
  EXPECT_TRUE(WakeBootLoader(link, WakeKind::kSync19200, link_baud));
  EXPECT_EQ(scheme.log->writes.size(), 5u);
  EXPECT_EQ(scheme.log->breaks, 0);
}

TEST_F(Commands, AFamilySendsNothingForAnotherFamilysHandshake) {
  // A handshake the family does not know fails before the line is touched, yet it still clears the
  // rate.
  std::uint32_t link_baud = 19200;
  EXPECT_FALSE(FamilyOf(CpuFamily::kS1c33).Wake(link, WakeKind::kCommon, link_baud));
  EXPECT_FALSE(FamilyOf(CpuFamily::kM68k).Wake(link, WakeKind::kWakeStringB, link_baud));
  EXPECT_EQ(link_baud, 0u);
  EXPECT_TRUE(scheme.log->writes.empty());
  EXPECT_EQ(scheme.log->breaks, 0);
}

}  // namespace
}  // namespace zz
