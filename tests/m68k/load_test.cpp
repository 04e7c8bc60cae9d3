// SPDX-License-Identifier: GPL-2.0-or-later
// Whole load runs of variants 1-8 through the loader against boards that run
// the real monitor images on the emulated CPU: wake-up, download of the image,
// start at its run address, speed change, erase, ROM upload; the flash then
// holds the ROM.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/m68k/load_fixture.h"

namespace zz::sim::testing {
namespace {

TEST(CpuLoadRun, EveryVariantLoadsItsRomThroughTheRealMonitor) {
  for (int variant = 1; variant <= 8; ++variant) {
    SCOPED_TRACE("variant " + std::to_string(variant));
    BoardOptions o;
    o.variant = variant;
    o.makers.monitor = CpuMonitorMaker();
    auto board = std::make_shared<Board>(o, 0);
    const std::string port = "sim:m68k-load-" + std::to_string(variant);
    RegisterSimBackend();
    AttachBoard(port, board, 0);
    // Variant 5 keeps 0x406000-0x41FFFF through its erase: the ROM stays out of it.
    const Rom rom = MakeRom(variant, variant == 5 ? 0x420000 : 0x400000, 0x1000);
    const LoadResult r = RunLoad(*board, port, variant, rom.path);
    EXPECT_EQ(r.outcome, LoadOutcome::kCompleted) << OutcomeName(r.outcome);
    const std::vector<std::string> expected = {
        status::kInitializing, status::kConnecting,   status::kLoadingMonitor, status::kMonitorRunning,
        status::kErasing,      status::kErased,       LoadingText(rom.path),   status::kLoadCompleted};
    std::vector<std::string> seen;
    for (const std::string& t : r.texts) {
      if (std::find(expected.begin(), expected.end(), t) != expected.end() && (seen.empty() || seen.back() != t)) {
        seen.push_back(t);
      }
    }
    EXPECT_EQ(seen, expected);
    auto* cpu = dynamic_cast<CpuMonitor68k*>(board->Current());
    ASSERT_NE(cpu, nullptr) << board->RunningName();
    EXPECT_FALSE(cpu->Halted()) << cpu->HaltReason();
    const FlashChip& flash = board->Flash();
    const Bytes held(flash.Array().begin() + (rom.base - 0x400000),
                     flash.Array().begin() + (rom.base - 0x400000) + static_cast<std::ptrdiff_t>(rom.data.size()));
    const auto diff = std::mismatch(held.begin(), held.end(), rom.data.begin());
    EXPECT_EQ(diff.first, held.end()) << "first difference at offset " << (diff.first - held.begin());
    if (variant != 5) {
      std::size_t other = 0;
      for (std::size_t i = rom.data.size(); i < flash.Size(); ++i) other += flash.Array()[i] != 0xFF;
      EXPECT_EQ(other, 0u) << "bytes outside the ROM that are not erased";
    }
    if (variant == 1) {
      EXPECT_GT(board->Eeprom()->WritesDone(), 0u);
    }
    DetachBoard(port);
  }
}

}  // namespace
}  // namespace zz::sim::testing
