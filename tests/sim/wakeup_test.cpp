// SPDX-License-Identifier: GPL-2.0-or-later
// The running firmware and the boot loader of every variant, answering the
// wake-up sequences of a scripted host, and the boot loader's commands.
#include <gtest/gtest.h>

#include <functional>

#include "tests/common/sim_host.h"

namespace zz::sim::testing {
namespace {

// A listening boot loader answers these four bytes with a single 0x06. A running monitor gives the
// same answer, so the byte alone does not tell the two apart; Running() does.
const Bytes kProbe{0x05, 0x0A, 0x14, 0x28};
// The answer to the loader request, the same from woken firmware and from a boot loader that was
// listening all along.
const Bytes kEcho{0x2A, 0x2A};

BoardOptions Variant(int v, StartIn start = StartIn::kFirmware) {
  BoardOptions o;
  o.variant = v;
  o.start = start;
  return o;
}

// Break and wake packet as the host sends them: purge, break 500 ms, 150 ms, packet.
void BreakAndWake(SimHost& h) {
  // Nothing is purged after the break, so whatever the board sends in reply to the packet stays
  // queued for the caller. The variant 1 test collects the sync pair that way.
  h.P().PurgeRx();
  h.Break(500);
  h.Wait(150 * kMs);
  h.Send(kWakePacket);
}

// The loader request; what comes back within 100 ms and a poll.
Bytes LoaderRequest(SimHost& h) { return h.Exchange(kLoaderRequest, 110 * kMs); }

// Sets the line, lets 100 ms pass, then purges and probes, so bytes that arrive during the wait do
// not count as an answer. The port keeps the new baud rate and parity: a LoaderRequest after this
// call goes out with them.
Bytes ProbeAt(SimHost& h, std::uint32_t baud, std::uint16_t parity = 0) {
  h.Line(baud, parity);
  h.Wait(100 * kMs);
  return h.Exchange(kProbe, 200 * kMs);
}

TEST(WakeUp, BreakAndWakeBoardsEchoTheLoaderRequestAndHandOverAt9600) {
  // The two empty exchanges before the wake matter: without them, a board that started out in its
  // boot loader would pass the echo and probe checks as well.
  for (int v : {2, 3, 4, 6, 7, 8}) {
    SimHost h(Variant(v));
    h.Line(9600);
    EXPECT_TRUE(ProbeAt(h, 9600).empty()) << "variant " << v << ": the firmware ignores probes";
    EXPECT_TRUE(LoaderRequest(h).empty()) << "variant " << v << ": not woken yet";
    BreakAndWake(h);
    EXPECT_EQ(LoaderRequest(h), kEcho) << "variant " << v;
    EXPECT_EQ(h.B().Running(), Board::Mode::kBootLoader);
    EXPECT_EQ(ProbeAt(h, 9600), Bytes{0x06}) << "variant " << v;
  }
}

TEST(WakeUp, Variant5NeedsStringABeforeTheBreak) {
  for (bool with_a : {false, true}) {
    SimHost h(Variant(5));
    h.Line(9600);
    if (with_a) {
      h.Send(kStringA);
      h.Wait(50 * kMs);
    }
    BreakAndWake(h);
    EXPECT_EQ(LoaderRequest(h), with_a ? kEcho : Bytes{}) << "string A sent: " << with_a;
  }
}

TEST(WakeUp, Variant1SendsTheSyncPairAt19200AndEchoesThere) {
  SimHost h(Variant(1));
  EXPECT_TRUE(ProbeAt(h, 9600).empty());
  h.Line(19200);
  BreakAndWake(h);
  // Collected before the loader request goes out, because Exchange purges the receive side first
  // and would throw the sync pair away.
  EXPECT_EQ(h.Collect(200 * kMs), kSyncPair);
  EXPECT_EQ(LoaderRequest(h), kEcho);
  // The boot loader listens at 9600.
  EXPECT_EQ(ProbeAt(h, 9600), Bytes{0x06});
}

TEST(WakeUp, Variant1IsNotWokenAt9600) {
  SimHost h(Variant(1));
  h.Line(9600);
  BreakAndWake(h);
  EXPECT_TRUE(h.Collect(200 * kMs).empty());
  EXPECT_TRUE(LoaderRequest(h).empty());
  EXPECT_EQ(h.B().Running(), Board::Mode::kFirmware);
}

TEST(WakeUp, Variant9LeavesItsFirmwareOnStringBAt9600OddParity) {
  SimHost h(Variant(9));
  EXPECT_TRUE(ProbeAt(h, 9600).empty());
  h.Line(9600, 1);
  h.Wait(100 * kMs);
  const Bytes source{0x10, 0x1E, 0x4D, 0x10, 0x03, 0x00, 0x00};
  // Sends three five-byte windows of the seven bytes, each starting one byte later: 10 1E 4D 10
  // 03, then 1E 4D 10 03 00, then 4D 10 03 00 00, with 50 ms between them.
  for (int i = 0; i < 3; ++i) {
    h.Send(Bytes(source.begin() + i, source.begin() + i + 5));
    h.Wait(50 * kMs);
  }
  EXPECT_EQ(ProbeAt(h, 9600), Bytes{0x06});
  // Probes at 8O1 reach the boot loader as well.
  EXPECT_EQ(ProbeAt(h, 9600, 1), Bytes{0x06});
}

TEST(WakeUp, Variant9StaysInItsFirmwareWithoutStringBAt8O1) {
  // String B with another parity reaches the firmware's UART flagged and is dropped.
  struct Case {
    const char* what;
    Bytes sent;
    std::uint16_t parity;
  };
  // Parity 0, 1 and 2 are none, odd and even. The first case has the right line with the wrong
  // bytes, the other two the right bytes with the wrong parity, so neither condition alone is
  // enough.
  const Case cases[] = {{"loader request 8O1", kLoaderRequest, 1}, {"string B 8N1", kStringB, 0},
                        {"string B 8E1", kStringB, 2}};
  for (const Case& c : cases) {
    SimHost h(Variant(9));
    h.Line(9600, c.parity);
    h.Send(c.sent);
    EXPECT_TRUE(ProbeAt(h, 9600).empty()) << c.what;
    EXPECT_TRUE(ProbeAt(h, 9600, 1).empty()) << c.what;
    EXPECT_EQ(h.B().Running(), Board::Mode::kFirmware) << c.what;
  }
}

TEST(WakeUp, Variant10AnswersTheProbeAt38400Only) {
  SimHost wrong(Variant(10));
  EXPECT_TRUE(ProbeAt(wrong, 9600).empty());
  EXPECT_TRUE(ProbeAt(wrong, 115200).empty());
  SimHost h(Variant(10));
  EXPECT_EQ(ProbeAt(h, 38400), Bytes{0x06});
  EXPECT_EQ(h.B().Running(), Board::Mode::kBootLoader);
}

TEST(WakeUp, AListeningBootLoaderEchoesAtOnceAndAnswersEveryProbe) {
  SimHost h(Variant(3, StartIn::kBootLoader));
  h.Line(9600);
  EXPECT_EQ(LoaderRequest(h), kEcho);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ProbeAt(h, 9600), Bytes{0x06});
}

// ---------------------------------------------------------------------------

TEST(BootLoader, WriteMemCopiesAndAcknowledges) {
  SimHost h(Variant(2, StartIn::kBootLoader));
  h.Line(9600);
  // WriteMem (0x00FFF021, 1, 0x44) as the loader sends it.
  const Bytes frame{0x02, 0x00, 0x81, 0x05, 0x00, 0xFF, 0xF0, 0x21, 0x44, 0xDA, 0x03};
  // Checks the Frame helper against the literal bytes, as other tests build their frames with it.
  // The sum covers command, length and payload modulo 256: 81+05+00+FF+F0+21+44 ends in DA.
  EXPECT_EQ(frame, Frame(0x81, Addr(0xFFF021, {0x44})));
  EXPECT_EQ(h.Exchange(frame), Bytes{0x06});
  EXPECT_EQ(h.B().Mem().Reg8(0xFFF021), 0x44);
  EXPECT_EQ(h.Exchange(Frame(0x81, Addr(0x800, {1, 2, 3}))), Bytes{0x06});
  EXPECT_EQ(h.B().Mem().PeekBytes(0x800, 3), (Bytes{1, 2, 3}));
}

TEST(BootLoader, RegisterStubWritesTheRegisterAndReturns) {
  SimHost h(Variant(2, StartIn::kBootLoader));
  h.Line(9600);
  const Bytes stub{0xA2, 0x06, 0x20, 0x7C, 0x00, 0xFF, 0xF0, 0x04, 0x22,
                   0x7C, 0x00, 0x00, 0x08, 0x10, 0x30, 0x91, 0x4E, 0x75};
  // The stub is loaded at 0x810 but called at 0x812: its first two bytes, A2 06, are the value
  // that ends up in the register.
  EXPECT_EQ(h.Exchange(Frame(0x81, Addr(0x810, stub))), Bytes{0x06});
  EXPECT_TRUE(h.Exchange(Frame(0x82, Addr(0x812))).empty());
  EXPECT_EQ(h.B().Mem().Reg16(0xFFF004), 0xA206);
  const IoWrite& w = h.B().Mem().IoWrites().back();
  EXPECT_EQ(w.address, 0xFFF004u);
  EXPECT_EQ(w.width, 16);
  EXPECT_EQ(h.B().Running(), Board::Mode::kBootLoader);
  EXPECT_EQ(h.Exchange(kProbe), Bytes{0x06});
}

TEST(BootLoader, BadFramesAndOtherCommandsGetNoAnswer) {
  SimHost h(Variant(2, StartIn::kBootLoader));
  h.Line(9600);
  Bytes bad = Frame(0x81, Addr(0x800, {1}));
  // The byte before the closing 0x03 is the sum, here 0x8F turned into 0x8E. The two frames after
  // this one carry correct sums, so their silence comes from the command and the payload length.
  bad[bad.size() - 2] ^= 1;
  EXPECT_TRUE(h.Exchange(bad).empty());
  EXPECT_TRUE(h.Exchange(Frame(0x80, Addr(0x800, {4}))).empty());
  EXPECT_TRUE(h.Exchange(Frame(0x81, {0, 0})).empty());  // too short for an address
}

TEST(BootLoader, CallingTheRunAddressStartsTheMonitorWhateverWasWritten) {
  struct Case {
    int variant;
    std::uint32_t bootBaud;
    std::uint32_t run;
    std::uint32_t monitorBaud;
  };
  const Case cases[] = {{2, 9600, 0x490000, 9600}, {5, 9600, 0x508000, 9600}, {8, 9600, 0x600000, 9600},
                        {9, 9600, 0x800, 9600},    {10, 38400, 0x800, 115200}};
  for (const Case& c : cases) {
    SimHost h(Variant(c.variant, StartIn::kBootLoader));
    h.Line(c.bootBaud);
    // Two bytes stand in for a whole monitor: the board goes by the address that is called, not by
    // what was loaded there.
    EXPECT_EQ(h.Exchange(Frame(0x81, Addr(c.run, {0x4E, 0x71}))), Bytes{0x06});
    EXPECT_TRUE(h.Exchange(Frame(0x82, Addr(c.run))).empty());
    EXPECT_EQ(h.B().Running(), Board::Mode::kMonitor) << "variant " << c.variant;
    EXPECT_EQ(h.B().Mem().PeekBytes(c.run, 2), (Bytes{0x4E, 0x71}));
    EXPECT_EQ(ProbeAt(h, c.monitorBaud), Bytes{0x06}) << "variant " << c.variant;
  }
}

TEST(BootLoader, Variant10LeavesTheStartRateWordAt1SoTheMonitorStartsAt115200) {
  SimHost h(Variant(10, StartIn::kBootLoader));
  h.Line(38400);
  h.Exchange(Frame(0x82, Addr(0x800)));
  EXPECT_EQ(h.B().Mem().Peek16(2), 1);
  // CmdSetBaud at 38400 does not reach the monitor; 115200 does.
  EXPECT_TRUE(h.Exchange(Frame(0x86, {0x0E})).empty());
  EXPECT_EQ(ProbeAt(h, 115200), Bytes{0x06});
}

}  // namespace
}  // namespace zz::sim::testing
