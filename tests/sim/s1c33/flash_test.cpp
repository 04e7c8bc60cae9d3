// SPDX-License-Identifier: GPL-2.0-or-later
// A flash chip of the simulated boards on the S1C33 bus, driven by the
// monitor's program and erase sequences: the chip's embedded operations take
// their time on the machine's clock, and the polling meanwhile is skipped.
#include <gtest/gtest.h>

#include <string>

#include "c33/assembler.h"
#include "sim/flash.h"
#include "sim/s1c33/flash_device.h"
#include "sim/s1c33/image.h"
#include "sim/s1c33/machine.h"
#include "tests/sim/s1c33/fixture.h"

namespace zz::s1c33 {
namespace {

// Program the word r6 at r5, reading it back at most 10,000 times (r9 = 0
// when it took), then erase the sector at r10 and poll bit 7 without limit.
constexpr const char* kProgramAndErase = R"(
        .org    0x800
_start: xld.w   %r1, 0xc00000
        xld.w   %r2, 0xc00aaa
        xld.w   %r3, 0xc00554
        xld.w   %r4, 0xf0
        ld.h    [%r1], %r4
        xld.w   %r11, 0xaa
        xld.w   %r12, 0x55
        ld.h    [%r2], %r11
        ld.h    [%r3], %r12
        xld.w   %r4, 0xa0
        ld.h    [%r2], %r4
        ld.h    [%r5], %r6
        xld.w   %r7, 10000
poll:   ld.uh   %r8, [%r5]
        cmp     %r8, %r6
        jreq    took
        sub     %r7, 1
        jrne    poll
        ld.w    %r9, 1
        brk
took:   ld.w    %r9, 0
        ld.w    %r13, %r7
        ld.h    [%r2], %r11
        ld.h    [%r3], %r12
        xld.w   %r4, 0x80
        ld.h    [%r2], %r4
        ld.h    [%r2], %r11
        ld.h    [%r3], %r12
        xld.w   %r4, 0x30
        ld.h    [%r10], %r4
wait:   ld.uh   %r8, [%r10]
        xand    %r8, 0x80
        jreq    wait
        brk
)";

struct Outcome {
  Micros end = 0;  // first whole ms by which the program reached its brk
  std::uint64_t instructions = 0;
  std::uint64_t skipped = 0;
  CoreState state;
};

Outcome ProgramAndErase(bool skip) {
  MachineConfig mc;
  mc.core.loop_skip = skip;
  Machine m(mc);
  m.bus().MapRam(0, 0x20000);
  sim::FlashTiming timing;
  timing.program_word = 20 * sim::kNanosPerMicro;
  timing.sector_erase = 500 * sim::kNanosPerMilli;
  sim::AmdFlash chip("test", sim::BottomBootSectors(0x80000), false, timing, sim::AmdCommandSet{0x555, 0x2AA, 0x7FF, 0});
  FlashDevice dev(m, chip);
  std::string error;
  EXPECT_TRUE(dev.Map(0xC00000, &error)) << error;

  const c33::AsmResult a = c33::Assemble(kProgramAndErase, "flash.s");
  EXPECT_TRUE(a.ok) << AsmErrors(a);
  EXPECT_TRUE(LoadImage(m.bus(), a));
  Core& c = m.core();
  c.pc() = a.entry;
  c.r(5) = 0xC08002;
  c.r(6) = 0x1234;
  c.r(10) = 0xC10000;
  chip.MutableArray()[0x10000] = 0x00;  // something to erase

  // In steps of 1 ms, to see when the program got to its end.
  Outcome o;
  while (m.stopped() == StopReason::kLimit && o.end < 2 * kMicrosPerSecond) m.RunUntil(o.end += 1000);
  EXPECT_EQ(m.stopped(), StopReason::kBreak);
  EXPECT_EQ(c.r(9), 0u);
  EXPECT_EQ(chip.ArrayWord(0x8002), 0x1234);
  EXPECT_EQ(chip.ArrayWord(0x10000), 0xFFFF);
  EXPECT_EQ(chip.Stats().sector_erases, 1u);
  o.state = c.state();
  o.instructions = c.instructions();
  o.skipped = c.skip_stats().instructions;
  return o;
}

TEST(FlashDevice, ProgramAndEraseTakeTheChipsTimeWhilePollingIsSkipped) {
  const Outcome fast = ProgramAndErase(true);
  // 20 us of polling at a few cycles a read: far fewer than 10,000 reads.
  EXPECT_GT(fast.state.r[13], 9000u);
  // The erase ran its 500 ms on the machine's clock, nearly all of it skipped.
  EXPECT_GE(fast.end, 500'000);
  EXPECT_LE(fast.end, 501'000);
  EXPECT_GT(fast.skipped, 1'000'000u);

  // Without skipping (the status bit toggles on every read) the program
  // does exactly the same.
  const Outcome slow = ProgramAndErase(false);
  EXPECT_EQ(slow.skipped, 0u);
  EXPECT_EQ(fast.end, slow.end);
  EXPECT_EQ(fast.instructions, slow.instructions);
  for (int r = 0; r < 16; ++r) EXPECT_EQ(fast.state.r[r], slow.state.r[r]) << "r" << r;
  EXPECT_EQ(fast.state.pc, slow.state.pc);
}

}  // namespace
}  // namespace zz::s1c33
