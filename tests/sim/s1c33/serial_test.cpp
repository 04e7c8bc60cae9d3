// SPDX-License-Identifier: GPL-2.0-or-later
// The machine on the boards' clock: the serial channel clocked by 8-bit
// timer 3 (rate from the reload value, with its real error against the
// nominal rate), characters in wire time both ways, the registers the line
// set-up writes, and idle polling fast-forwarded without changing what the
// program sees.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "c33/assembler.h"
#include "sim/s1c33/image.h"
#include "sim/s1c33/io.h"
#include "sim/s1c33/machine.h"
#include "tests/common/s1c33_programs.h"
#include "tests/sim/s1c33/fixture.h"

namespace zz::s1c33 {
namespace {

// Sends 0x55 and waits.
constexpr const char* kSendOne = R"(
w:      btst    [%r7], 1
        jreq    w
        xld.w   %r2, 0x55
        ld.b    [%r10], %r2
idle:   jp      idle
)";

// Echoes every received byte plus one.
constexpr const char* kEcho = R"(
rx:     btst    [%r7], 0
        jreq    rx
        ld.ub   %r4, [%r8]
        add     %r4, 1
tx:     btst    [%r7], 1
        jreq    tx
        ld.b    [%r10], %r4
        jp      rx
)";

// The serial programs of these tests run after the line set-up.
struct Board : SerialMachine {
  using SerialMachine::SerialMachine;
  void Load(const std::string& program, std::uint32_t reload, std::uint32_t control = 0xC3) {
    ASSERT_EQ(LoadOnLine(program, reload, control), "");
  }
};

// Bit rate = 12,504,000 / (16 x (reload + 1)); the monitor's divisors for the
// rates of its table, and how far the real rate lies from the nominal one.
TEST(SerialChannel, RateFollowsTheTimerReloadWithItsRealError) {
  struct Case {
    double nominal;
    std::uint32_t reload;
    std::uint32_t control;
    int frame_bits;
    double baud;       // real rate
    double error_pct;  // (real / nominal - 1) x 100
  };
  const std::vector<Case> cases = {
      {4800, 161, 0xC3, 10, 4824.0741, 0.5015},
      {9600, 80, 0xC3, 10, 9648.1481, 0.5015},
      {38400, 19, 0xC3, 10, 39075.0, 1.7578},   // image A's divisor
      {38400, 20, 0xC3, 10, 37214.2857, -3.0878},  // image B's
      {56700, 13, 0xC3, 10, 55821.4286, -1.5495},
      {115200, 6, 0xC3, 10, 111642.8571, -3.0878},
      {9600, 80, 0xEB, 12, 9648.1481, 0.5015},  // parity and two stop bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nominal);
    SCOPED_TRACE(c.reload);
    Board b;
    b.Load(kSendOne, c.reload, c.control);
    ASSERT_EQ(b.machine.RunUntil(20 * kMicrosPerMilli), StopReason::kLimit);
    ASSERT_EQ(b.sent.size(), 1u);
    const TxByte& t = b.sent[0];
    EXPECT_EQ(t.byte, 0x55);
    EXPECT_NEAR(t.baud, c.baud, 1e-3);
    EXPECT_NEAR((t.baud / c.nominal - 1) * 100, c.error_pct, 1e-3);
    // One character: frame bits x 16 sampling clocks x 2 x (reload + 1)
    // timer-input cycles of 25,008,000 Hz.
    const double ns = c.frame_bits * 1e9 / c.baud;
    EXPECT_NEAR(static_cast<double>(t.end_ns - t.start_ns), ns, 2.0);
    EXPECT_EQ(t.stop_bits, c.frame_bits == 12 ? 2 : 1);
    const LineSettings f = b.io.serial().Format();
    EXPECT_EQ(f.baud, static_cast<std::uint32_t>(std::lround(c.baud)));
    EXPECT_EQ(f.BitsPerChar(), c.frame_bits);
    EXPECT_EQ(f.parity, c.frame_bits == 12 ? Parity::kEven : Parity::kNone);
    // The character starts when the program writes it.
    const IoWrite& w = b.io.writes().back();
    ASSERT_EQ(w.address, SerialChannel::kTxd);
    EXPECT_EQ(t.start_ns, w.time);
  }
}

TEST(SerialChannel, LineSetUpWritesAreRecordedInOrder) {
  Board b;
  b.machine.bus().Write8(0x402D0, 0x03);
  b.machine.bus().Write8(0x40146, 0x01);
  const std::size_t before = b.io.writes().size();
  b.Load(kSendOne, 80);
  ASSERT_EQ(b.machine.RunUntil(5 * kMicrosPerMilli), StopReason::kLimit);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
  for (std::size_t i = before; i < b.io.writes().size(); ++i) got.emplace_back(b.io.writes()[i].address, b.io.writes()[i].value);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> want = {
      {0x402D0, 0xF3}, {0x4014E, 0x80}, {0x4016D, 80}, {0x401E8, 0xC3},
      {0x40146, 0x0D}, {0x401E9, 0x10}, {0x4016C, 7},  {0x401E5, 0x55},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(b.io.Reg(0x402D0), 0xF3);
  EXPECT_EQ(b.io.Reg(0x4014E), 0x80);
  EXPECT_EQ(b.io.timers().Reload(3), 80);
  EXPECT_TRUE(b.io.timers().Clocking(3));
}

TEST(SerialChannel, EchoesInWireTime) {
  Board b;
  b.Load(kEcho, 6);  // 111,643 baud
  const Micros arrivals[] = {1000, 3000, 5000, 5100};
  for (int i = 0; i < 4; ++i) b.io.ReceiveByte(static_cast<std::uint8_t>('A' + i), arrivals[i]);
  ASSERT_EQ(b.machine.RunUntil(8 * kMicrosPerMilli), StopReason::kLimit);
  ASSERT_EQ(b.sent.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(b.sent[static_cast<std::size_t>(i)].byte, 'B' + i);
  }
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // A few instructions after the stop bit ends (25 MHz core).
    const Nanos late = b.sent[static_cast<std::size_t>(i)].start_ns - arrivals[i] * 1000;
    EXPECT_GE(late, 0);
    EXPECT_LT(late, 3000);
  }
  EXPECT_GT(b.machine.core().skip_stats().skips, 0u);
}

TEST(SerialChannel, StatusBitsForBufferingAndOverrun) {
  Board b;
  // Two bytes written back to back: the second waits in the buffer and
  // clears "transmit buffer empty" until the first has gone.
  b.Load(R"(
        xld.w   %r2, 0x31
        ld.b    [%r10], %r2
        ld.ub   %r4, [%r7]
        xld.w   %r2, 0x32
        ld.b    [%r10], %r2
        ld.ub   %r5, [%r7]
idle:   jp      idle
)",
         6);
  b.io.ReceiveByte(0x61, 500);
  b.io.ReceiveByte(0x62, 600);
  ASSERT_EQ(b.machine.RunUntil(2 * kMicrosPerMilli), StopReason::kLimit);
  EXPECT_EQ(b.machine.core().r(4) & 0x02u, 0x02u);
  EXPECT_EQ(b.machine.core().r(5) & 0x02u, 0u);
  ASSERT_EQ(b.sent.size(), 2u);
  EXPECT_EQ(b.sent[1].start_ns, b.sent[0].end_ns);
  // Nobody read the first received byte: it stays, the second is lost.
  SerialChannel& s = b.io.serial();
  EXPECT_EQ(s.status() & (SerialChannel::kRdbf | SerialChannel::kOverrun | SerialChannel::kTdbe),
            SerialChannel::kRdbf | SerialChannel::kOverrun | SerialChannel::kTdbe);
  EXPECT_EQ(s.Read(SerialChannel::kRxd), 0x61);
  EXPECT_EQ(s.status() & SerialChannel::kRdbf, 0);
  s.Write(SerialChannel::kStatus, 0, b.machine.Now());
  EXPECT_EQ(s.status() & SerialChannel::kOverrun, 0);
}

TEST(SerialChannel, NothingIsSentOrTakenWhileTheChannelIsOff) {
  Board b;
  b.Load(kSendOne, 6, 0x03);  // asynchronous, but neither direction enabled
  b.io.ReceiveByte(0x61, 500);
  ASSERT_EQ(b.machine.RunUntil(2 * kMicrosPerMilli), StopReason::kLimit);
  EXPECT_TRUE(b.sent.empty());
  EXPECT_EQ(b.io.serial().status() & SerialChannel::kRdbf, 0);
}

// Loops whose counters cross a flag boundary part-way: the signed overflow
// of an add (N and V both set for one step), a compare of two registers
// moving toward each other, and a carry into a 64-bit counter's high word.
constexpr const char* kSignedCrossing = R"(
outer:  xld.w   %r6, 0x7ffff000
inner:  btst    [%r7], 0
        jrne    got
        add     %r6, 1
        jrge    inner
        add     %r11, 1
        jp      outer
got:    ld.ub   %r4, [%r8]
        add     %r12, %r4
        jp      outer
)";

constexpr const char* kConverging = R"(
outer:  ld.w    %r6, 0
        xld.w   %r5, 0x30000
inner:  btst    [%r7], 0
        jrne    got
        add     %r6, 3
        sub     %r5, 1
        cmp     %r6, %r5
        jrult   inner
        add     %r11, 1
        jp      outer
got:    ld.ub   %r4, [%r8]
        add     %r12, %r4
        jp      outer
)";

constexpr const char* kCarry = R"(
outer:  xld.w   %r2, 0xffffc000
        ld.w    %r3, 0
        ld.w    %r0, 0
inner:  ld.ub   %r4, [%r7]
        and     %r4, 1
        jrne    got
        add     %r2, 1
        adc     %r3, %r0
        cmp     %r3, 1
        jrne    inner
        cmp     %r2, 31
        jrne    inner
        add     %r11, 1
        jp      outer
got:    ld.ub   %r4, [%r8]
        add     %r12, %r4
        jp      outer
)";

// The status read in a subroutine, its flags set in the ret.d slot.
constexpr const char* kCalledPoll = R"(
outer:  xld.w   %r6, 99999
inner:  call    status
        jrne    got
        sub     %r6, 1
        jrne    inner
        add     %r11, 1
        jp      outer
got:    ld.ub   %r4, [%r8]
        add     %r12, %r4
        jp      outer
status: ld.ub   %r4, [%r7]
        ret.d
        and     %r4, 1
)";

// The same program with and without fast-forwarding is in the same state
// at every point in time, also across bytes that arrive in mid-poll; the
// fast one ran only a fraction of the instructions.
TEST(LoopSkip, IdlePollingIsSkippedWithoutChangingTheOutcome) {
  const std::pair<const char*, const char*> programs[] = {
      {"counted poll", kCountedPoll},
      {"signed overflow", kSignedCrossing},
      {"converging compare", kConverging},
      {"carry", kCarry},
      {"poll in a subroutine", kCalledPoll},
  };
  for (const auto& [name, program] : programs) {
    SCOPED_TRACE(name);
    Board fast(true);
    Board slow(false);
    fast.Load(program, 6);
    slow.Load(program, 6);
    for (Board* b : {&fast, &slow}) {
      b->io.ReceiveByte(0x21, 12'345);
      b->io.ReceiveByte(0x42, 12'400);
    }
    for (Micros t : {1'000, 7'777, 12'346, 12'420, 80'000}) {
      SCOPED_TRACE(t);
      ASSERT_EQ(fast.machine.RunUntil(t), StopReason::kLimit);
      ASSERT_EQ(slow.machine.RunUntil(t), StopReason::kLimit);
      const Core& f = fast.machine.core();
      const Core& s = slow.machine.core();
      ASSERT_EQ(f.cycles(), s.cycles());
      EXPECT_EQ(f.instructions(), s.instructions());
      for (int r = 0; r < 16; ++r) EXPECT_EQ(f.state().r[r], s.state().r[r]) << "r" << r;
      EXPECT_EQ(f.state().pc, s.state().pc);
      EXPECT_EQ(f.state().psr, s.state().psr);
    }
    const Core& f = fast.machine.core();
    EXPECT_EQ(f.state().r[12], 0x63u);  // both bytes taken
    EXPECT_GT(f.state().r[11], 0u);     // and the loop ran out in between
    EXPECT_GT(f.skip_stats().instructions, 5 * (f.instructions() - f.skip_stats().instructions));
  }
}

TEST(Machine, CoreCyclesFollowTheBoardClock) {
  MachineConfig c;
  c.core_hz = 20'000'000;
  c.start = 500;
  Machine m(c);
  m.bus().MapRam(0, 0x1000);
  m.bus().Write16(0x800, 0x1EFF);  // l: jp l-2 ...
  m.bus().Write16(0x7FE, 0x0000);  // ... over a nop
  m.core().pc() = 0x7FE;
  ASSERT_EQ(m.RunUntil(1500), StopReason::kLimit);
  // 1 ms at 20 MHz, to within one instruction.
  EXPECT_GE(m.core().cycles(), 20'000u);
  EXPECT_LT(m.core().cycles(), 20'004u);
  EXPECT_GE(m.NowMicros(), 1500);
  EXPECT_EQ(m.TimeOfCycle(20'000), 1'500'000);
  EXPECT_EQ(m.CycleAt(1'500'001), 20'001u);
}

TEST(Machine, HaltLetsTimePassAndAFaultStaysStopped) {
  Machine m;
  m.bus().MapRam(0, 0x1000);
  m.bus().Write16(0x800, 0x0080);  // halt
  m.core().pc() = 0x800;
  ASSERT_EQ(m.RunUntil(1000), StopReason::kLimit);
  EXPECT_TRUE(m.core().halted());
  EXPECT_GE(m.NowMicros(), 1000);

  Machine f;
  f.bus().MapRam(0, 0x1000);
  f.bus().Write16(0x800, 0xE000);
  f.core().pc() = 0x800;
  EXPECT_EQ(f.RunUntil(1000), StopReason::kUndefined);
  EXPECT_EQ(f.RunUntil(2000), StopReason::kUndefined);
  EXPECT_GE(f.NowMicros(), 2000);
  EXPECT_EQ(f.core().pc(), 0x800u);
}

}  // namespace
}  // namespace zz::s1c33
