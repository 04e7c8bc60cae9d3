// SPDX-License-Identifier: GPL-2.0-or-later
// A board put back to its start by Reset() behaves as one built anew: the
// same host traffic gives the same wire record (every character with its
// times and format, every note) and the same flash, RAM and register file,
// whatever the board went through before the reset - a monitor that ran and
// wrote the flash, one left in the middle of an erase with faults set, or
// patched code that the CPU-level 68k board had translated.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/command_codes.h"
#include "sim/sim_boards.h"
#include "tests/common/board_image.h"
#include "tests/common/sim_host.h"

namespace zz::sim::testing {
namespace {

// The host's side of one run: frames sent back to back at the boot loader's
// line format, each followed by a wait (the board's answers are drained).
struct Step {
  Bytes bytes;
  Nanos wait = 5 * kNanosPerMilli;
};

void Drive(Board& board, const std::vector<Step>& steps) {
  Channel& ch = board.GetChannel(0);
  ch.HostOpen(board.Now(), board.Spec().boot_format);
  Nanos now = board.Now();
  const auto advance = [&](Nanos to) {
    board.AdvanceTo(to);
    ch.HostPoll(to);
    std::uint8_t buffer[256];
    while (ch.HostRead(buffer, sizeof buffer) > 0) {
    }
    now = to;
  };
  for (const Step& s : steps) {
    for (std::uint8_t b : s.bytes) {
      board.AdvanceTo(now);
      ch.HostSend(now, b);
      advance(std::max(now, ch.HostTxFreeAt()));
    }
    advance(now + s.wait);
  }
}

// The variant's monitor image written through the boot loader, `patch`
// over its first bytes, and run.
std::vector<Step> DownloadMonitor(const Board& board, const Bytes& patch = {}) {
  std::vector<Step> steps;
  for (const auto& [address, data] : ImageRecordsOf(BuiltInImageText(board.Spec().image))) {
    steps.push_back({Frame(kCmdWriteMem, Addr(address, data))});
  }
  if (!patch.empty()) steps.push_back({Frame(kCmdWriteMem, Addr(board.Spec().run_address, patch))});
  steps.push_back({Frame(kCmdRunAt, Addr(board.Spec().run_address)), 100 * kNanosPerMilli});
  steps.push_back({{0x05}, 20 * kNanosPerMilli});  // the probe
  return steps;
}

std::uint8_t WriteCmd(const Board& board) {
  return board.GetFamily() == Family::k68k ? kCmdWriteFlash : kCmdWriteFlashAlt;
}

// The traffic compared: the monitor downloaded, a block written to flash.
std::vector<Step> Compared(const Board& board) {
  std::vector<Step> steps = DownloadMonitor(board);
  Bytes block(128);  // one page of the page-program chip
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0x30 + i);
  const std::uint32_t at = board.Spec().flash_base + 0x10000;
  steps.push_back({Frame(WriteCmd(board), Addr(at, block)), 200 * kNanosPerMilli});
  steps.push_back({Frame(kCmdReadMem, Addr(at, {0, 64})), 200 * kNanosPerMilli});
  return steps;
}

// Everything a run leaves: the wire record with all times, the notes, the memories.
std::string Record(Board& board) {
  std::string out;
  char line[160];
  for (const TraceEntry& e : board.GetTrace().Entries()) {
    std::snprintf(line, sizeof line, "%d %d %d %02X %03X %lld-%lld %s\n", static_cast<int>(e.kind),
                  static_cast<int>(e.dir), e.channel, e.flags, e.value, static_cast<long long>(e.time),
                  static_cast<long long>(e.end), e.format.Text().c_str());
    out += line;
  }
  for (const TraceNote& n : board.GetTrace().Notes()) out += std::to_string(n.time) + " " + n.text + "\n";
  for (const IoWrite& w : board.Mem().IoWrites()) {
    std::snprintf(line, sizeof line, "io %lld %06X/%d=%X\n", static_cast<long long>(w.time), w.address, w.width,
                  w.value);
    out += line;
  }
  out += "running " + std::string(board.RunningName()) + "\n";
  return out;
}

struct Kind {
  int variant;
  BoardKind kind;
};

struct Before {
  const char* what;
  std::vector<Step> (*steps)(Board&);
};

std::vector<Step> FlashWrittenElsewhere(Board& board) {
  std::vector<Step> steps = DownloadMonitor(board);
  steps.push_back({Frame(WriteCmd(board), Addr(board.Spec().flash_base + 0x20000, Bytes(64, 0x00))),
                   200 * kNanosPerMilli});
  return steps;
}

std::vector<Step> LeftInAnErase(Board& board) {
  board.Faults().nak_codes.insert(kCmdReadMem);
  board.Flash().SetWeakCell(WeakCell{0x10004, 0x80, kNanosPerMilli});
  board.Mem().Poke(board.Spec().ram_base + 0x100, Bytes(32, 0xA5));
  std::vector<Step> steps = DownloadMonitor(board);
  if (board.Variant() == 10) steps.push_back({Frame(kCmdEraseSetup)});
  steps.push_back({Frame(kCmdEraseFlash), 300 * kNanosPerMilli});
  return steps;
}

// The first code word an illegal instruction on 68k boards and garbage on
// S1C33 ones: the CPU that translated it must not run it again.
std::vector<Step> PatchedMonitor(Board& board) { return DownloadMonitor(board, {0x4A, 0xFC, 0x4A, 0xFC}); }

TEST(BoardReset, AResetBoardRunsAsOneBuiltAnew) {
  const Kind kinds[] = {
      {2, BoardKind::kBehavioural}, {9, BoardKind::kBehavioural}, {8, BoardKind::kBehavioural},
      {2, BoardKind::kCpu},         {9, BoardKind::kCpu},
  };
  const Before befores[] = {
      {"a monitor that wrote the flash elsewhere", FlashWrittenElsewhere},
      {"a monitor left in an erase, with faults", LeftInAnErase},
      {"a monitor with patched code", PatchedMonitor},
  };
  for (const Kind& k : kinds) {
    BoardOptions options = SimBoardOptions(k.variant, k.kind);
    options.start = StartIn::kBootLoader;
    Board fresh(options);
    Drive(fresh, Compared(fresh));
    const std::string expected = Record(fresh);
    // The compared traffic did reach the monitor and the flash.
    ASSERT_NE(fresh.GetTrace().FindNote("monitor image"), nullptr) << expected;
    ASSERT_TRUE(fresh.Flash().Array() != Board(options).Flash().Array()) << fresh.GetTrace().Dump(400);

    Board reused(options);
    for (const Before& before : befores) {
      SCOPED_TRACE("variant " + std::to_string(k.variant) +
                   (k.kind == BoardKind::kCpu ? " CPU-level, after " : " behavioural, after ") + before.what);
      Drive(reused, before.steps(reused));
      reused.Reset();
      Drive(reused, Compared(reused));
      EXPECT_EQ(Record(reused), expected);
      EXPECT_TRUE(reused.Flash().Array() == fresh.Flash().Array());
      EXPECT_EQ(reused.Mem().PeekBytes(reused.Spec().ram_base, reused.Spec().ram_size),
                fresh.Mem().PeekBytes(fresh.Spec().ram_base, fresh.Spec().ram_size));
      EXPECT_EQ(reused.Now(), fresh.Now());
      reused.Reset();
    }
  }
}

}  // namespace
}  // namespace zz::sim::testing
