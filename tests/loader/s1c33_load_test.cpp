// SPDX-License-Identifier: GPL-2.0-or-later
// Whole load runs for variants 9 and 10 through the loader, with the real
// monitor images running on the CPU-level boards.
#include <gtest/gtest.h>

#include "tests/common/s1c33_test_rom.h"

namespace zz::sim::testing {
namespace {

std::string Text(const Bytes& b) { return {b.begin(), b.end()}; }

void ExpectFlashHolds(Board& board, const RomBytes& rom, std::uint32_t erased_from, const Bytes& kept) {
  const FlashChip& f = board.Flash();
  const std::uint32_t base = board.Spec().flash_base;
  std::size_t wrong = 0;
  for (std::uint32_t off = erased_from - base; off < f.Size(); ++off) {
    const auto it = rom.find(base + off);
    const std::uint8_t want = it == rom.end() ? 0xFF : it->second;
    if (f.Array()[off] != want && wrong++ < 5) ADD_FAILURE() << "flash at 0x" << std::hex << base + off;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(Bytes(f.Array().begin(), f.Array().begin() + (erased_from - base)), kept) << "the boot area is kept";
}

struct LoadCase {
  int variant;
  std::uint32_t erased_from;
  std::uint32_t filler_at;
};

TEST(CpuLoad, FullLoadWithTheRealMonitorThenRestartIntoTheNewFirmware) {
  for (const LoadCase c : {LoadCase{9, 0xC08000, 0xC10000}, LoadCase{10, 0xC05000, 0xC10000}}) {
    SCOPED_TRACE(c.variant);
    zz::testing::SimLoad load(c.variant, BoardKind::kCpu);
    const Bytes kept = load.Board().Mem().PeekBytes(0xC00000, c.erased_from - 0xC00000);
    const RomBytes rom = TestRom(c.variant, c.filler_at, 8 * 1024);
    ASSERT_TRUE(LoadsWhole(load, rom)) << OutcomeName(load.Session().Outcome());
    const std::vector<std::string> expected = {status::kInitializing, status::kConnecting,     status::kLoadingMonitor,
                                               status::kMonitorRunning, status::kSelectingRom, status::kErasing,
                                               status::kErased};
    std::vector<std::string> seen = load.Display().statuses;
    ASSERT_GE(seen.size(), expected.size() + 2);
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4),
              std::vector<std::string>(expected.begin(), expected.begin() + 4));
    EXPECT_EQ(seen.back(), status::kLoadCompleted);
    EXPECT_EQ(load.Board().Running(), Board::Mode::kMonitor);
    EXPECT_STREQ(load.Board().RunningName(), "S1C33 CPU");
    ExpectFlashHolds(load.Board(), rom, c.erased_from, kept);

    const Nanos before = FromMicros(load.Clock().Now());
    load.Session().RestartReceiver();
    load.Clock().SleepMillis(50);
    const Bytes said = load.Board().GetTrace().Sent(Dir::kToHost, 0, before);
    EXPECT_NE(Text(said).find("ZO_Zuze test firmware running\r\n"), std::string::npos) << Text(said);
    EXPECT_EQ(load.Board().Running(), Board::Mode::kFirmware) << "the next load can wake it";
    if (c.variant == 9) {
      load.NewSession();
      EXPECT_TRUE(LoadsWhole(load, rom)) << "a second load of the same board";
    }
  }
}


// A ROM that runs past the end of the flash (sent with the loader's own
// check off): the monitor refuses every block not wholly inside its flash
// area, the same way on both kinds of board, and no flash byte outside the
// ROM changes.
TEST(CpuLoad, AnOversizedRomIsRefusedAndTheFlashOutsideItStaysUntouched) {
  struct Oversized {
    int variant;
    std::uint32_t erased_from;
    std::uint32_t flash_end;
  };
  for (const Oversized c : {Oversized{9, 0xC08000, 0xC80000}, Oversized{10, 0xC05000, 0xC40000}}) {
    SCOPED_TRACE(c.variant);
    const RomBytes rom = TestRom(c.variant, c.flash_end - 0x300, 0x600);
    std::vector<std::vector<AddressRange>> refused;
    std::vector<Bytes> area;
    for (const bool cpu : {true, false}) {
      SCOPED_TRACE(cpu ? "CPU-level board" : "behavioural board");
      zz::testing::SimLoad load(c.variant, KindOf(cpu));
      load.Session().SetFlashMapCheck(false);
      const Bytes kept = load.Board().Mem().PeekBytes(0xC00000, c.erased_from - 0xC00000);
      EXPECT_FALSE(LoadsWhole(load, rom));
      EXPECT_EQ(load.Session().Outcome(), LoadOutcome::kUploadRefused);
      refused.push_back(load.Session().Engine().RefusedRanges());
      ASSERT_FALSE(refused.back().empty());
      EXPECT_GE(refused.back().front().address + refused.back().front().length, c.flash_end)
          << "only blocks that reach past the end are refused";
      const FlashChip& f = load.Board().Flash();
      EXPECT_EQ(Bytes(f.Array().begin(), f.Array().begin() + (c.erased_from - 0xC00000)), kept) << "boot area";
      std::size_t touched = 0;
      for (std::uint32_t off = c.erased_from - 0xC00000; off < f.Size(); ++off) {
        if (!rom.contains(0xC00000 + off) && f.Array()[off] != 0xFF && touched++ < 5) {
          ADD_FAILURE() << "flash outside the ROM changed at 0x" << std::hex << 0xC00000 + off;
        }
      }
      area.emplace_back(f.Array().begin() + (c.erased_from - 0xC00000), f.Array().end());
    }
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].size(), refused[1].size());
    for (std::size_t i = 0; i < std::min(refused[0].size(), refused[1].size()); ++i) {
      EXPECT_EQ(refused[0][i].address, refused[1][i].address);
      EXPECT_EQ(refused[0][i].length, refused[1][i].length);
    }
    EXPECT_TRUE(area[0] == area[1]) << "both kinds leave the same flash";
  }
}

// A flash cell that takes its write, is acknowledged and reads back with a
// bit flipped: the verify after the upload finds it on both kinds of board,
// by the monitor's CRC and, where the monitor refuses the CRC command (an
// injected frame fault, which the behavioural board models), by reading the
// flash back. The load is no success.
TEST(CpuLoad, AWeakFlashCellFailsTheLoadWithItsAddress) {
  for (const int variant : {9, 10}) {
    for (const bool cpu : {true, false}) {
      for (const bool crc_refused : {false, true}) {
        if (cpu && crc_refused) continue;  // frame faults are the behavioural board's
        SCOPED_TRACE(std::to_string(variant) + (cpu ? " CPU-level" : " behavioural") +
                     (crc_refused ? ", CRC refused" : ""));
        const std::uint32_t base = variant == 9 ? 0xC10000 : 0xC20000;
        const RomBytes rom = TestRom(variant, base, 0x800);
        zz::testing::SimLoad load(variant, KindOf(cpu));
        const std::uint32_t weak = base + 0x345;
        load.Board().Flash().SetWeakCell(WeakCell{weak - 0xC00000, 0x04, kNanosPerMilli});
        if (crc_refused) load.Board().Faults().nak_codes.insert(0x8C);
        EXPECT_FALSE(LoadsWhole(load, rom));
        EXPECT_EQ(load.Session().Outcome(), LoadOutcome::kVerifyFailed);
        char text[48];
        std::snprintf(text, sizeof text, "Verify ERROR at 0x%06X ....", weak);
        ASSERT_FALSE(load.Display().statuses.empty());
        EXPECT_EQ(load.Display().statuses.back(), text);
        EXPECT_FALSE(load.Display().restart_enabled);
      }
    }
  }
}

}  // namespace
}  // namespace zz::sim::testing
