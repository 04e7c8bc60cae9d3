// SPDX-License-Identifier: GPL-2.0-or-later
// The fast-forward of the 68k monitor's waiting loops changes nothing a host
// or the flash could see: the same inputs with it on and off give the same
// wire record (every character with its time), the same flash and the same
// result. And the planner refuses loops it cannot prove.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "sim/command_codes.h"
#include "sim/m68k/cpu_monitor.h"
#include "sim/m68k/loop_skip.h"
#include "tests/common/monitor_host_68k.h"
#include "tests/common/seeded_rom.h"
#include "tests/common/sim_load.h"

namespace zz::sim::testing {
namespace {

BoardOptions WithSkip(BoardOptions o, bool skip) {
  CpuOptions cpu;
  cpu.skip_loops = skip;
  o.makers.monitor = CpuMonitorMaker(cpu);
  return o;
}

std::uint64_t SkippedUnits(Board& board) {
  const auto* cpu = dynamic_cast<CpuMonitor68k*>(board.Current());
  return cpu == nullptr ? 0 : cpu->SkippedUnits();
}

auto Key(const TraceEntry& e) {
  return std::make_tuple(e.kind, e.dir, e.channel, e.flags, e.value, e.time, e.end, e.format.baud);
}

// The first entry where the two records part ("" when they agree throughout).
std::string FirstDifference(const Trace& a, const Trace& b) {
  const auto& x = a.Entries();
  const auto& y = b.Entries();
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (Key(x[i]) != Key(y[i])) {
      return "entry " + std::to_string(i) + ": value " + std::to_string(x[i].value) + " at " +
             std::to_string(x[i].time) + " ns against " + std::to_string(y[i].value) + " at " +
             std::to_string(y[i].time) + " ns";
    }
  }
  if (x.size() != y.size()) return "entries " + std::to_string(x.size()) + " against " + std::to_string(y.size());
  return "";
}

struct LoadSeen {
  LoadOutcome outcome = LoadOutcome::kCompleted;
  Trace trace;
  std::vector<std::uint8_t> flash;
  std::uint64_t skipped = 0;
};

LoadSeen WholeLoad(bool skip) {
  zz::testing::SimLoad load(WithSkip(SimBoardOptions(2, BoardKind::kCpu), skip), BuiltInImageLookup());
  const zz::testing::SeededRom rom = zz::testing::WriteSeededRom(load.ScratchPath("mx.rom"), 0x400000, 0x600, 0x5EED);
  LoadSeen seen;
  seen.outcome = load.RunWhole(rom.path);
  load.Settle(1500);  // idle in the monitor's frame hunt after the load
  Board& board = load.Board();
  seen.trace = board.GetTrace();
  seen.flash.assign(board.Flash().Array().begin(), board.Flash().Array().end());
  seen.skipped = SkippedUnits(board);
  EXPECT_TRUE(std::equal(rom.data.begin(), rom.data.end(), seen.flash.begin())) << "skip " << skip;
  return seen;
}

TEST(LoopSkip, AWholeLoadIsTheSameWithAndWithoutIt) {
  const LoadSeen on = WholeLoad(true);
  const LoadSeen off = WholeLoad(false);
  EXPECT_EQ(on.outcome, LoadOutcome::kCompleted) << OutcomeName(on.outcome);
  EXPECT_EQ(on.outcome, off.outcome);
  EXPECT_GT(on.skipped, 0u);
  EXPECT_EQ(off.skipped, 0u);
  EXPECT_EQ(FirstDifference(on.trace, off.trace), "");
  EXPECT_TRUE(on.flash == off.flash);
}

// A host step: bytes sent back to back, then a pause.
struct Step {
  Bytes bytes;
  Micros pause;
};

Bytes ReadMem(std::uint32_t address, std::uint8_t n) { return Frame(kCmdReadMem, Addr(address, {n})); }

// Frame hunts, byte time-outs inside a frame (the monitor counts 99,999
// polls, about 0.8 s), pauses just inside and just past it, noise and
// frames on the second channel.
const std::vector<std::vector<Step>>& Scripts() {
  static const std::vector<std::vector<Step>> scripts = {
      // idle, then a frame
      {{{}, 2500 * kMs}, {ReadMem(0x490000, 8), 300 * kMs}},
      // a frame cut off by the time-out, then a whole one that must be taken on its own
      {{{0x02, 0x00, kCmdReadMem, 5, 0x00}, 1200 * kMs}, {ReadMem(0x490010, 4), 300 * kMs}},
      // pauses inside a frame: 0.7 s (kept) and 0.9 s (dropped)
      {{{0x02, 0x00}, 700 * kMs}, {{kCmdReadMem, 5}, 100 * kMs}, {Addr(0x490000, {2, 0xD0}), 10 * kMs},
       {{0x03}, 300 * kMs}, {{0x02, 0x00, kCmdReadMem}, 900 * kMs}, {{5, 0, 0x49, 0, 0, 2, 0x1B, 0x03}, 400 * kMs}},
      // wake-up bytes and noise
      {{{0x05, 0x05, 0x13, 0x77, 0x02}, 50 * kMs}, {{0x05}, 850 * kMs}, {{0x05, 0x02, 0x01}, 1000 * kMs},
       {ReadMem(0x4A0400, 16), 200 * kMs}},
  };
  return scripts;
}

struct HostSeen {
  Trace trace;
  std::vector<Bytes> replies;
  std::uint64_t skipped = 0;
};

HostSeen RunScript(const std::vector<Step>& script, bool skip) {
  MonitorHost host(WithSkip(MonitorBoard(2, BoardKind::kCpu), skip));
  HostSeen seen;
  for (const Step& s : script) {
    if (!s.bytes.empty()) host.Send(s.bytes);
    seen.replies.push_back(host.Collect(s.pause));
  }
  seen.trace = host.B().GetTrace();
  seen.skipped = SkippedUnits(host.B());
  return seen;
}

TEST(LoopSkip, FrameHuntsAndByteTimeOutsAreTheSameWithAndWithoutIt) {
  std::uint64_t skipped = 0;
  for (std::size_t i = 0; i < Scripts().size(); ++i) {
    SCOPED_TRACE("script " + std::to_string(i));
    const HostSeen on = RunScript(Scripts()[i], true);
    const HostSeen off = RunScript(Scripts()[i], false);
    EXPECT_EQ(off.skipped, 0u);
    skipped += on.skipped;
    EXPECT_EQ(FirstDifference(on.trace, off.trace), "");
    EXPECT_EQ(on.replies, off.replies);
  }
  EXPECT_GT(skipped, 0u);
  // The time-out dropped the cut-off frame and the next one was answered.
  const HostSeen cut = RunScript(Scripts()[1], true);
  ASSERT_EQ(cut.replies.size(), 2u);
  EXPECT_TRUE(cut.replies[0].empty());
  EXPECT_EQ(cut.replies[1].size(), 2u + 2u + 4u + 2u) << zz::testing::HexBytes(cut.replies[1]);
}

// Loops given as code: one block at the RAM's start, run once between the two register sets.
struct PlanCase {
  const char* name;
  std::vector<std::uint8_t> code;
  std::uint32_t d2_before;
  std::uint32_t d2_after;
  bool eligible;
  std::uint64_t units;
};

TEST(LoopSkip, PlansOnlyWhatItCanProve) {
  const std::vector<PlanCase> cases = {
      // subq.l #1,%d2; bne.s: the count may run down to where the branch falls through
      {"count down", {0x53, 0x82, 0x66, 0xFC}, 10, 9, true, 8},
      // addq.l #2,%d2; bne.s: up to the wrap of the count
      {"count up", {0x54, 0x82, 0x66, 0xFC}, 0xFFFFFF00u, 0xFFFFFF02u, true, 0x7E},
      // subq.l #1,%d2; bra.s: no condition reads the count
      {"free count", {0x53, 0x82, 0x60, 0xFC}, 5, 4, true, LoopPlan::kUnbounded},
      // tst.l %d2 reads the count
      {"count tested", {0x4A, 0x82, 0x53, 0x82, 0x66, 0xFA}, 10, 9, false, 0},
      // move.l %d2,%d3 copies it
      {"count copied", {0x26, 0x02, 0x53, 0x82, 0x66, 0xFA}, 10, 9, false, 0},
      // the count moves by other than its steps
      {"wrong step", {0x53, 0x82, 0x66, 0xFC}, 10, 8, false, 0},
      // bne.s reads the flags the loop came in with
      {"flags from outside", {0x66, 0x02, 0x53, 0x82, 0x60, 0xFA}, 10, 9, false, 0},
      // addx.l %d0,%d1 is not a known instruction
      {"unknown instruction", {0xD3, 0x80, 0x53, 0x82, 0x66, 0xFA}, 10, 9, false, 0},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRegs before{};
    before[2] = c.d2_before;
    LoopRegs after = before;
    after[2] = c.d2_after;
    const std::vector<LoopBlock> unit = {{0x490000, static_cast<std::uint32_t>(c.code.size())}};
    const LoopPlan plan = PlanLoop(
        unit, [&c](std::uint32_t a, std::uint32_t n) { return a == 0x490000 && n == c.code.size() ? c.code.data() : nullptr; },
        before, after);
    EXPECT_EQ(plan.eligible, c.eligible);
    if (c.eligible) {
      EXPECT_EQ(plan.units, c.units);
      EXPECT_EQ(plan.delta[2], c.d2_after - c.d2_before);
    }
  }
}

}  // namespace
}  // namespace zz::sim::testing
