// SPDX-License-Identifier: GPL-2.0-or-later
// Whole load runs through LoadRun against the simulated board of every
// variant on the virtual clock: what the operator is shown, and the flash
// holding exactly the ROM file afterwards — also for a second run on the
// same board after Restart Receiver.
#include <gtest/gtest.h>

#include "sim/flash_file.h"
#include "tests/common/sim_load.h"

namespace zz::testing {
namespace {

// A ROM with gaps, records out of address order, S2 records of odd length
// at odd addresses, records too long to join four to a block, and a lone
// record at the end.
std::vector<RomRecord> GappyRom(std::uint32_t base, std::uint32_t seed) {
  std::vector<RomRecord> r = Records(base + 0x400, 30, 32, '3', seed);
  Append(r, Records(base, 10, 16, '3', seed));
  Append(r, Records(base + 0x1001, 20, 15, '2', seed));
  Append(r, Records(base + 0x2000, 8, 64, '3', seed));
  Append(r, Records(base + 0x3001, 1, 7, '3', seed));
  return r;
}

struct Flow {
  int variant;
  std::uint32_t rom_base;  // inside the flash the variant's monitor erases
};

class LoadFlow : public ::testing::TestWithParam<Flow> {};

TEST_P(LoadFlow, CompletesAndTheFlashHoldsTheRom) {
  const Flow f = GetParam();
  SimLoad s(f.variant);
  RecordingDisplay& d = s.Display();
  const RomFile rom(GappyRom(f.rom_base, 0));
  const bool whole_image = f.variant == 8;
  // Blocks of 128 bytes up to the last data byte (0x3007 past the base).
  const int progress_max = whole_image ? 0x3007 / 128 + 1 : rom.Lines();

  ASSERT_EQ(s.Load(rom.Path()), 0);
  const std::vector<std::string> texts = {
      status::kInitializing, status::kConnecting, status::kLoadingMonitor, status::kMonitorRunning,
      status::kSelectingRom, status::kErasing,    status::kErased,         LoadingText(rom.Path()),
      status::kVerifying,    status::kLoadCompleted,
  };
  EXPECT_EQ(d.statuses, texts);
  EXPECT_EQ(d.Lamps(), "GGGGGG");
  // The verify counts the ROM's bytes.
  const int rom_bytes = 30 * 32 + 10 * 16 + 20 * 15 + 8 * 64 + 7;
  EXPECT_EQ(d.ranges, (std::vector<int>{LoadRun::kMonitorProgressMax, progress_max, rom_bytes}));
  // The download filled the bar before the tick hid it.
  EXPECT_EQ(d.hidden_at, std::vector<int>{LoadRun::kMonitorProgressMax});
  EXPECT_TRUE(d.bar_visible);
  EXPECT_EQ(d.bar_position, rom_bytes);
  EXPECT_GT(d.blinks, 0);
  EXPECT_TRUE(d.start_enabled);
  EXPECT_TRUE(d.restart_enabled);
  EXPECT_EQ(s.RunOf().Outcome(), LoadOutcome::kCompleted);
  const sim::RomComparison c = sim::CompareFlashWithRom(s.Board().Mem(), rom.Path());
  EXPECT_TRUE(c.Matches()) << c.error << ", " << c.mismatches << " bytes differ, first at 0x" << std::hex
                           << c.first_mismatch;
  EXPECT_EQ(c.bytes, 30u * 32 + 10 * 16 + 20 * 15 + 8 * 64 + 7);

  // Restart Receiver runs the new firmware; the next press of Start wakes
  // the board again, downloads the monitor again and loads another ROM: a
  // new link is never taken for one at monitor speed.
  s.RunOf().RestartReceiver();
  EXPECT_EQ(s.Board().Restarts(), 1);
  EXPECT_EQ(s.Board().Running(), sim::Board::Mode::kFirmware);
  // Spoil a few flash bytes: only a new erase and upload mends them.
  s.Board().Mem().Poke(f.rom_base + 0x400, Bytes(8, 0x00));
  ASSERT_FALSE(sim::CompareFlashWithRom(s.Board().Mem(), rom.Path()).Matches());
  const std::size_t before = d.statuses.size();
  ASSERT_TRUE(s.RunOf().Start()) << d.statuses.back();
  s.RunOf().HandOverTick();
  ASSERT_EQ(s.RunOf().UploadWorker(), 0);
  s.Settle();
  EXPECT_EQ(d.StatusesSince(before),
            (std::vector<std::string>{status::kConnecting, status::kLoadingMonitor, status::kMonitorRunning,
                                      status::kErasing, status::kErased, LoadingText(rom.Path()),
                                      status::kVerifying, status::kLoadCompleted}));
  EXPECT_TRUE(sim::CompareFlashWithRom(s.Board().Mem(), rom.Path()).Matches());
  EXPECT_EQ(d.Lamps(), "GGGGGG");
}

INSTANTIATE_TEST_SUITE_P(EveryVariant, LoadFlow,
                         ::testing::Values(Flow{1, 0x400000}, Flow{2, 0x400000}, Flow{3, 0x400000},
                                           Flow{4, 0x400000}, Flow{5, 0x420000}, Flow{6, 0x400000},
                                           Flow{7, 0x400000}, Flow{8, 0x400000}, Flow{9, 0xC08000},
                                           Flow{10, 0xC10000}),
                         [](const ::testing::TestParamInfo<Flow>& i) {
                           return "Variant" + std::to_string(i.param.variant);
                         });

}  // namespace
}  // namespace zz::testing
