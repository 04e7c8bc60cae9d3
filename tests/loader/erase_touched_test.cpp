// SPDX-License-Identifier: GPL-2.0-or-later
// The erase of only the sectors a ROM touches (--erase touched) and the
// re-load that leaves alone what the board already holds (--skip-same),
// through whole load runs on both kinds of simulated board of both CPU
// families: the flash then holds the ROM, the bytes of the touched sectors
// that the ROM leaves out read 0xFF, and every other byte keeps what it held.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "loader/variants.h"
#include "tests/common/s1c33_test_rom.h"
#include "tests/common/touched_flash.h"

namespace zz::sim::testing {
namespace {

struct Case {
  int variant;
  bool cpu;
};

std::string CaseName(const Case& c) {
  return "variant " + std::to_string(c.variant) + (c.cpu ? ", CPU-level" : ", behavioural");
}

// Both families, both kinds of board; variant 5 for the gap its monitor never
// erases, variant 10 for image B's one-area erase.
constexpr Case kCases[] = {{2, true},  {2, false}, {5, true},  {5, false},
                           {9, true},  {9, false}, {10, true}, {10, false}};

bool Has(const std::vector<std::string>& texts, const std::string& part) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

TEST(EraseTouched, OnlyTheTouchedSectorsAreErasedAndTheRestKeepsItsContents) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(CaseName(c));
    zz::testing::SimLoad load(c.variant, KindOf(c.cpu));
    load.Session().SetEraseTouched(true);
    FillWithOldContents(load.Board());
    const std::vector<std::uint8_t> before = load.Board().Flash().Array();
    std::vector<FlashRange> touched;
    const RomBytes rom = TwoSectorRom(c.variant, touched);
    ASSERT_TRUE(LoadsWhole(load, rom)) << OutcomeName(load.Session().Outcome()) << "\n"
                                       << ::testing::PrintToString(load.Display().notices);
    load.Settle(100);
    EXPECT_EQ(FlashAfterTouchedLoad(load.Board(), FlashBase(c.variant), before, rom, touched), "");
    EXPECT_EQ(load.Session().EraseSummary(),
              "erased 2 of " + std::to_string(FlashSectorsOf(c.variant).size()) + " sectors");
    EXPECT_EQ(load.Board().Flash().Stats().chip_erases, 0u);
  }
}

// A board that holds the ROM already: the CRC-32 of each touched sector
// matches, nothing is erased or written, the verify passes. With one sector
// changed since, only that one is erased and written.
TEST(SkipSame, AReloadWritesOnlyTheSectorsThatDiffer) {
  for (const Case& c : kCases) {
    for (const bool one_differs : {false, true}) {
      SCOPED_TRACE(CaseName(c) + (one_differs ? ", one sector changed" : ", unchanged"));
      zz::testing::SimLoad load(c.variant, KindOf(c.cpu));
      load.Session().SetSkipSame(true);
      FillWithOldContents(load.Board());
      std::vector<FlashRange> touched;
      const RomBytes rom = TwoSectorRom(c.variant, touched);
      // What an earlier load left: the touched sectors erased, the ROM in them.
      Board& board = load.Board();
      for (const FlashRange& s : touched) board.Mem().Poke(s.first, Bytes(s.last - s.first + 1, 0xFF));
      for (const auto& [a, v] : rom) board.Mem().Poke(a, {v});
      if (one_differs) board.Mem().Poke(touched[1].last, {0x00});
      const std::vector<std::uint8_t> before = board.Flash().Array();
      const FlashStats stats_before = board.Flash().Stats();

      ASSERT_TRUE(LoadsWhole(load, rom)) << OutcomeName(load.Session().Outcome());
      load.Settle(100);
      EXPECT_EQ(FlashAfterTouchedLoad(load.Board(), FlashBase(c.variant), before, rom, touched), "");
      const FlashStats stats = load.Board().Flash().Stats();
      const std::string sectors = std::to_string(FlashSectorsOf(c.variant).size());
      if (one_differs) {
        EXPECT_EQ(load.Session().EraseSummary(), "erased 1 of " + sectors + " sectors (1 already held the ROM)");
        EXPECT_GT(stats.words_programmed + stats.pages_programmed, stats_before.words_programmed);
      } else {
        EXPECT_EQ(load.Session().EraseSummary(), "erased 0 of " + sectors + " sectors (2 already held the ROM)");
        EXPECT_EQ(stats.words_programmed, stats_before.words_programmed) << "nothing written";
        EXPECT_EQ(stats.sector_erases + stats.block_erases + stats.chip_erases,
                  stats_before.sector_erases + stats_before.block_erases + stats_before.chip_erases)
            << "nothing erased";
      }
      EXPECT_EQ(load.Display().statuses.back(), status::kLoadCompleted);
    }
  }
}

// With --stream the sectors that differ are streamed, the others left.
TEST(SkipSame, StreamsOnlyTheSectorsThatDiffer) {
  for (const int variant : {9, 10}) {
    SCOPED_TRACE(variant);
    zz::testing::SimLoad load(variant, BoardKind::kBehavioural);
    load.Session().SetSkipSame(true);
    load.Session().SetStream(true);
    std::vector<FlashRange> touched;
    const RomBytes rom = TwoSectorRom(variant, touched);
    Board& board = load.Board();
    board.Mem().Poke(touched[0].first, Bytes(touched[0].last - touched[0].first + 1, 0xFF));
    for (const auto& [a, v] : rom) {
      if (InAny({touched[0]}, a)) board.Mem().Poke(a, {v});
    }
    ASSERT_TRUE(LoadsWhole(load, rom)) << OutcomeName(load.Session().Outcome())
                                       << ::testing::PrintToString(load.Display().notices);
    EXPECT_EQ(load.Engine().LastStream().ranges, 1) << "one range streamed: the last sector's";
    EXPECT_EQ(load.Session().EraseSummary(), "erased 1 of " + std::to_string(FlashSectorsOf(variant).size()) +
                                                 " sectors (1 already held the ROM)");
  }
}

// A sector erase the monitor refuses: the erase fails naming the sector, the
// load never says it completed, and no byte is written. (The monitor images
// wait for an erase without limit and never refuse one they accept: the
// refusal is the behavioural boards' fault.)
TEST(EraseTouched, ARefusedSectorEraseFailsTheLoadNamingTheSector) {
  for (const Case& c : kCases) {
    if (c.cpu) continue;
    SCOPED_TRACE(CaseName(c));
    zz::testing::SimLoad load(c.variant, KindOf(c.cpu));
    load.Session().SetEraseTouched(true);
    const std::uint8_t code = c.variant == 10 ? 0x8D : 0x83;
    load.Board().Faults().nak_codes.insert(code);
    std::vector<FlashRange> touched;
    const RomBytes rom = TwoSectorRom(c.variant, touched);
    const FlashStats before = load.Board().Flash().Stats();
    EXPECT_FALSE(LoadsWhole(load, rom));
    EXPECT_EQ(load.Session().Outcome(), LoadOutcome::kEraseNotResponding);
    EXPECT_TRUE(Has(load.Display().notices, "did not erase the sector " + HexAddress(touched[0].first) + "-" +
                                                HexAddress(touched[0].last)))
        << ::testing::PrintToString(load.Display().notices);
    const std::vector<std::string>& st = load.Display().statuses;
    EXPECT_EQ(std::find(st.begin(), st.end(), status::kLoadCompleted), st.end());
    EXPECT_EQ(st.back(), status::kMonitorNotResponding);
    EXPECT_EQ(load.Board().Flash().Stats().words_programmed, before.words_programmed);
  }
}

// Variant 8's monitor cannot erase a sector alone: the touched-sector erase
// is refused before anything is erased, and the load fails.
TEST(EraseTouched, IsRefusedOnVariant8) {
  zz::testing::SimLoad load(8, BoardKind::kBehavioural);
  load.Session().SetEraseTouched(true);
  const std::vector<std::uint8_t> before = load.Board().Flash().Array();
  RomBytes rom;
  for (std::uint32_t i = 0; i < 64; ++i) rom[0x400000 + i] = static_cast<std::uint8_t>(i);
  EXPECT_FALSE(LoadsWhole(load, rom));
  EXPECT_EQ(load.Session().Outcome(), LoadOutcome::kEraseNotResponding);
  EXPECT_TRUE(Has(load.Display().notices, "variant 8's monitor cannot erase a sector alone"));
  EXPECT_EQ(load.Board().Flash().Array(), before) << "nothing erased or written";
  EXPECT_EQ(load.Session().EraseSummary(), "");
}

// The sector tables: each variant's sectors tile its flash map, in address
// order, without overlap; image C's gap is in none of them.
TEST(SectorTables, TileEachFlashMap) {
  for (int variant = 1; variant <= kVariantCount; ++variant) {
    SCOPED_TRACE(variant);
    const std::vector<FlashRange> sectors = FlashSectorsOf(variant);
    std::vector<FlashRange> joined;
    for (const FlashRange& s : sectors) {
      EXPECT_EQ(FlashSectorOf(variant, s.first).first, s.first);
      EXPECT_EQ(FlashSectorOf(variant, s.last).last, s.last);
      if (!joined.empty() && joined.back().last + 1 == s.first) {
        joined.back().last = s.last;
      } else {
        EXPECT_TRUE(joined.empty() || joined.back().last < s.first) << "in address order";
        joined.push_back(s);
      }
    }
    const auto map = FlashMapOf(variant);
    ASSERT_EQ(joined.size(), map.size());
    for (std::size_t i = 0; i < map.size(); ++i) {
      EXPECT_EQ(joined[i].first, map[i].first);
      EXPECT_EQ(joined[i].last, map[i].last);
    }
  }
  EXPECT_EQ(FlashSectorsOf(9).size(), 8u);
  EXPECT_EQ(FlashSectorsOf(10).size(), 14u);
  EXPECT_EQ(FlashSectorsOf(5).size(), 16u);
  EXPECT_EQ(FlashSectorOf(5, 0x406000).first, 0x406000u) << "the gap: a byte of its own";
  EXPECT_EQ(FlashSectorOf(5, 0x406000).last, 0x406000u);
}

}  // namespace
}  // namespace zz::sim::testing
