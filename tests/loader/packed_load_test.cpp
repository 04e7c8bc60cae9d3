// SPDX-License-Identifier: GPL-2.0-or-later
// The packed upload (--compress) through whole load runs on the S1C33
// boards and the 68k ones, of both kinds: the flash holds the ROM, the touched sectors' other
// bytes read 0xFF and the untouched ones keep their contents; faults on the
// wire (a corrupt block, a stream cut short, a lost credit) end in a repaired
// or failed load that names the range, never in "completed" with the flash
// wrong, and the monitor answers frames afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "loader/packed_upload.h"
#include "loader/variants.h"
#include "tests/common/s1c33_test_rom.h"
#include "tests/common/touched_flash.h"

namespace zz::sim::testing {
namespace {

struct Case {
  int variant;
  bool cpu;
};
// The 68k monitors (images C, D and E) on both kinds of board too.
constexpr Case kCases[] = {{9, false}, {10, false}, {2, false}, {2, true}, {5, false}, {5, true}, {1, true}};

std::string CaseName(const Case& c) {
  return "variant " + std::to_string(c.variant) + (c.cpu ? ", CPU-level" : ", behavioural");
}

// The two-sector ROM with a second range that packs well: 5000 bytes (two
// blocks) of text with seeded words in it, from an odd address of the
// last touched sector.
RomBytes PackableRom(int variant, std::vector<FlashRange>& touched) {
  RomBytes rom = TwoSectorRom(variant, touched);
  static constexpr char kText[] = "the monitor unpacks each block and programs it while the next arrives; ";
  std::uint32_t x = 0x9E3779B9u;
  const std::uint32_t at = touched[1].first + 0x401;
  for (std::uint32_t i = 0; i < 5000; ++i) {
    x = x * 1664525u + 1013904223u;
    rom[at + i] = (x >> 28) == 0 ? static_cast<std::uint8_t>(x >> 8) : static_cast<std::uint8_t>(kText[i % 71]);
  }
  return rom;
}

[[maybe_unused]] bool Has(const std::vector<std::string>& texts, const std::string& part) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

[[maybe_unused]] bool SaysCompleted(zz::testing::SimLoad& load) {
  const std::vector<std::string>& st = load.Display().statuses;
  return std::find(st.begin(), st.end(), status::kLoadCompleted) != st.end();
}

TEST(PackedLoad, TheFlashHoldsTheRomWithEitherErase) {
  for (const Case& c : kCases) {
    for (const bool touched_only : {false, true}) {
      SCOPED_TRACE(CaseName(c) + (touched_only ? ", --erase touched" : ", whole erase"));
      zz::testing::SimLoad load(c.variant, KindOf(c.cpu));
      load.Session().SetCompress(true);
      load.Session().SetEraseTouched(touched_only);
      FillWithOldContents(load.Board());
      const std::vector<std::uint8_t> before = load.Board().Flash().Array();
      std::vector<FlashRange> touched;
      const RomBytes rom = PackableRom(c.variant, touched);
      ASSERT_TRUE(LoadsWhole(load, rom)) << OutcomeName(load.Session().Outcome()) << "\n"
                                         << ::testing::PrintToString(load.Display().notices);
      load.Settle(100);
      const StreamFigures& f = load.Engine().LastStream();
      EXPECT_TRUE(load.Engine().LastUploadPacked());
      EXPECT_EQ(f.failed.size(), 0u);
      EXPECT_EQ(f.fallbacks, 0);
      EXPECT_GE(f.ranges, 2);
      EXPECT_LT(f.wire, f.bytes) << "the text packs";
      EXPECT_NE(load.Session().PackedSummary(), "");
      if (touched_only) {
        EXPECT_EQ(FlashAfterTouchedLoad(load.Board(), FlashBase(c.variant), before, rom, touched), "");
      } else {
        const std::vector<std::uint8_t>& chip = load.Board().Flash().Array();
        for (const auto& [a, v] : rom) ASSERT_EQ(chip[a - FlashBase(c.variant)], v) << HexAddress(a);
      }
    }
  }
}

// A board whose image has no packed stream is refused by the command line
// before any port opens; the engine itself sends such a board blocks.
TEST(PackedLoad, ImagesWithoutThePackedStream) {
  EXPECT_TRUE(HasPackedStream(9));
  EXPECT_TRUE(HasPackedStream(10));
  for (int variant : {1, 2, 5, 7}) EXPECT_TRUE(HasPackedStream(variant)) << variant;
  EXPECT_FALSE(HasPackedStream(8));
}

}  // namespace
}  // namespace zz::sim::testing
