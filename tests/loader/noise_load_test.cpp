// SPDX-License-Identifier: GPL-2.0-or-later
// Whole loads over a noisy line, per family (variant 9 in blocks, streamed
// and packed, variant 2 in blocks and packed) on the CPU-level boards: a load either
// completes with the flash holding the ROM or fails with its failure text,
// never "Load file completed ..." over a flash that differs; frames the noise
// spoils are resent and bad bytes repaired, so that loads complete.
#include <gtest/gtest.h>

#include <string>

#include "tests/common/noisy_load.h"

// The 68k emulator library does not free the code bitmap it builds for a
// page when a running program writes next to its own code (a noisy line can
// make the monitor do so); the leak is the library's, reported at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:tb_invalidate_phys_page_fast\n"; }

namespace zz::testing {
namespace {

struct Row {
  const char* name;
  NoisyLoad load;
};

const Row kRows[] = {
    {"variant 9 blocks", {9, false, "", 0xC10000, 1024}},
    {"variant 9 stream", {9, true, "", 0xC10000, 1024}},
    {"variant 2 blocks", {2, false, "", 0x410000, 1024}},
    {"variant 9 packed", {9, false, "", 0xC10000, 1024, NoisyLoad{}.limit, WaitBounds::kByWork, {}, true}},
    {"variant 2 packed", {2, false, "", 0x410000, 1024, NoisyLoad{}.limit, WaitBounds::kByWork, {}, true}},
};

std::string Texts(const NoisyResult& r) {
  std::string s;
  for (const std::string& t : r.texts) s += "\n  " + t;
  return s;
}

std::uint64_t Events(const sim::NoiseCounts& c) { return c.flipped + c.dropped + c.doubled + c.inserted + c.bursts; }

TEST(NoisyLoad, CompletesExactlyOrFailsWithItsTextNeverAFalseSuccess) {
  for (const Row& row : kRows) {
    NoisyRom rom(row.load);
    std::uint64_t events = 0;
    int completed = 0;
    int failed = 0;
    int mended = 0;  // completed after resending frames or repairing sectors
    for (int seed = 1; seed <= 6; ++seed) {
      NoisyLoad load = row.load;
      load.faults = "flip=3e-4,drop=1e-4,double=5e-5,insert=5e-5,burst=3e-5,burst-len=4,seed=" + std::to_string(seed);
      const NoisyResult r = RunNoisyLoad(load, rom.Rom());
      SCOPED_TRACE(std::string(row.name) + ", seed " + std::to_string(seed) + ": " + OutcomeName(r.outcome) + Texts(r));
      EXPECT_FALSE(r.FalseSuccess());
      EXPECT_TRUE(r.CompletedExactly() || r.FailedHonestly());
      EXPECT_FALSE(r.limit_reached) << "still waiting after an hour";
      events += Events(r.to_board) + Events(r.to_host);
      completed += r.CompletedExactly();
      failed += r.FailedHonestly();
      mended += r.CompletedExactly() && r.Mended();
    }
    EXPECT_GT(events, 0u) << row.name << ": the noise never struck";
    EXPECT_GT(mended, 0) << row.name << ": no load completed after a resend or a repair";
    std::printf("%s: %d completed (%d after mending), %d failed, %llu noise events\n", row.name, completed, mended,
                failed, static_cast<unsigned long long>(events));
  }
}

// Noise on the upload alone (from the monitor on, towards the board): what
// it spoils is resent or repaired and the load completes.
TEST(NoisyLoad, FlipsInTheUploadAreCaught) {
  for (const Row& row : kRows) {
    NoisyRom rom(row.load);
    NoisyLoad load = row.load;
    load.faults = "flip=2e-3,dir=to-board,from=monitor,seed=11";
    const NoisyResult r = RunNoisyLoad(load, rom.Rom());
    SCOPED_TRACE(std::string(row.name) + ": " + OutcomeName(r.outcome) + Texts(r));
    EXPECT_GT(r.to_board.flipped, 0u);
    EXPECT_EQ(r.to_host.flipped, 0u);
    EXPECT_FALSE(r.FalseSuccess());
    EXPECT_TRUE(r.CompletedExactly());
    EXPECT_TRUE(r.Mended()) << "resent " << r.recovery.resent_frames << ", repaired " << r.recovery.repaired_sectors;
  }
}

TEST(NoisyLoad, TheSameSeedGivesTheSameRun) {
  const Row& row = kRows[0];
  NoisyRom rom(row.load);
  NoisyLoad load = row.load;
  load.faults = "flip=1e-3,drop=5e-4,seed=5";
  const NoisyResult a = RunNoisyLoad(load, rom.Rom());
  const NoisyResult b = RunNoisyLoad(load, rom.Rom());
  EXPECT_EQ(a.outcome, b.outcome);
  EXPECT_EQ(a.micros, b.micros);
  EXPECT_EQ(a.texts, b.texts);
  EXPECT_EQ(a.to_board.flipped, b.to_board.flipped);
  EXPECT_GT(Events(a.to_board) + Events(a.to_host), 0u);
}

}  // namespace
}  // namespace zz::testing
