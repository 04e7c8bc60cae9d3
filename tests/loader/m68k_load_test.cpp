// SPDX-License-Identifier: GPL-2.0-or-later
// Whole load runs of variants 1-8 through the loader against boards that run
// the real monitor images on the emulated CPU: wake-up, download of the image,
// start at its run address, speed change, erase, ROM upload; the flash then
// holds the ROM.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/m68k/cpu_monitor.h"
#include "sim/sim_boards.h"
#include "tests/common/seeded_rom.h"
#include "tests/common/sim_load.h"

namespace zz::sim::testing {
namespace {

TEST(CpuLoadRun, EveryVariantLoadsItsRomThroughTheRealMonitor) {
  for (int variant = 1; variant <= 8; ++variant) {
    SCOPED_TRACE("variant " + std::to_string(variant));
    zz::testing::SimLoad load(variant, BoardKind::kCpu);
    // Variant 5 keeps 0x406000-0x41FFFF through its erase: the ROM stays out of it.
    const zz::testing::SeededRom rom = zz::testing::WriteSeededRom(
        load.ScratchPath("mx.rom"), variant == 5 ? 0x420000 : 0x400000, 0x1000, 0x1234u + static_cast<std::uint32_t>(variant));
    const LoadOutcome outcome = load.RunWhole(rom.path);
    load.Settle(100);  // the last page program may still run behind the final ACK
    EXPECT_EQ(outcome, LoadOutcome::kCompleted) << OutcomeName(outcome);
    const std::vector<std::string> expected = {
        status::kInitializing, status::kConnecting,   status::kLoadingMonitor, status::kMonitorRunning,
        status::kErasing,      status::kErased,       LoadingText(rom.path),   status::kLoadCompleted};
    std::vector<std::string> seen;
    for (const std::string& t : load.Display().statuses) {
      if (std::find(expected.begin(), expected.end(), t) != expected.end() && (seen.empty() || seen.back() != t)) {
        seen.push_back(t);
      }
    }
    EXPECT_EQ(seen, expected);
    Board& board = load.Board();
    auto* cpu = dynamic_cast<CpuMonitor68k*>(board.Current());
    ASSERT_NE(cpu, nullptr) << board.RunningName();
    EXPECT_FALSE(cpu->Halted()) << cpu->HaltReason();
    const FlashChip& flash = board.Flash();
    const std::vector<std::uint8_t> held(flash.Array().begin() + (rom.base - 0x400000),
                     flash.Array().begin() + (rom.base - 0x400000) + static_cast<std::ptrdiff_t>(rom.data.size()));
    const auto diff = std::mismatch(held.begin(), held.end(), rom.data.begin());
    EXPECT_EQ(diff.first, held.end()) << "first difference at offset " << (diff.first - held.begin());
    if (variant != 5) {
      std::size_t other = 0;
      for (std::size_t i = rom.data.size(); i < flash.Size(); ++i) other += flash.Array()[i] != 0xFF;
      EXPECT_EQ(other, 0u) << "bytes outside the ROM that are not erased";
    }
    if (variant == 1) {
      EXPECT_GT(board.Eeprom()->WritesDone(), 0u);
    }
  }
}

}  // namespace
}  // namespace zz::sim::testing
