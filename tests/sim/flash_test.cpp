// SPDX-License-Identifier: GPL-2.0-or-later
// The flash chips on their bus: command sequences, status while busy, times,
// and what programming over old contents leaves.
#include <gtest/gtest.h>

#include <memory>

#include "sim/flash.h"

namespace zz::sim {
namespace {

// Drives the flash chip models with bus cycles at explicit times and checks which command
// sequences they accept, what they show while busy and what the array holds afterwards. Bus wraps
// a chip with a running clock in nanoseconds, and a test moves that clock or passes a later time
// to let an operation finish. Commands go to word addresses, whereas reads, direct Write16 calls
// and Array() use byte offsets. Arrays are often filled with zeros first, because erased flash
// reads 0xFF and the erased range then stands out.
constexpr Nanos kUs = kNanosPerMicro;
constexpr Nanos kMs = kNanosPerMilli;

struct Bus {
  FlashChip& chip;
  Nanos t = 0;
  // The post-increment puts successive cycles 1 ns apart, so a whole command sequence takes almost
  // no time next to a program or erase. W doubles its address and R does not: W(0x5555) and
  // R(0xAAAA) reach the same word.
  void W(std::uint32_t wordAddress, std::uint16_t v) { chip.Write16(wordAddress * 2, v, t++); }
  std::uint16_t R(std::uint32_t offset) { return chip.Read16(offset, t++); }
};

// The mask 0x7FF compares only the low 11 address lines of the unlock cycles, so 0x5555 and 0x555
// are the same address to this chip, as are 0x2AAA and 0x2AA.
std::unique_ptr<AmdFlash> Amd512() {
  return std::make_unique<AmdFlash>("test", BottomBootSectors(0x80000), true, FlashTiming{},
                                    AmdCommandSet{0x5555, 0x2AAA, 0x7FF, 0});
}

TEST(AmdFlash, ProgramShowsStatusUntilDoneThenTheWord) {
  auto chip = Amd512();
  Bus bus{*chip};
  bus.W(0x5555, 0xAA);
  bus.W(0x2AAA, 0x55);
  bus.W(0x5555, 0xA0);
  // Written directly rather than through W, so the clock stays put and `start` is exactly the time
  // of this write.
  bus.chip.Write16(0x100, 0x1234, bus.t);
  const Nanos start = bus.t;
  EXPECT_EQ(chip->BusyUntil(), start + 10 * kUs);
  const std::uint16_t s1 = chip->Read16(0x100, start + kUs);
  const std::uint16_t s2 = chip->Read16(0x100, start + 2 * kUs);
  EXPECT_EQ(s1 & 0x80, 0x80);  // complement of bit 7 of 0x34
  EXPECT_NE(s1 & 0x40, s2 & 0x40);  // DQ6 toggles
  EXPECT_EQ(chip->Read16(0x100, start + 10 * kUs), 0x1234);
  EXPECT_EQ(chip->Array()[0x100], 0x12);  // big-endian board: the even byte is the high half
}

TEST(AmdFlash, CommandSequencesAndWhatTheyDo) {
  struct Step {
    std::uint32_t word;
    std::uint16_t value;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::uint64_t sectorErases, chipErases, programs;
  };
  // The refused sequences each break one rule: 0x5554 still differs from 0x5555 under the mask,
  // the second 0xAA is absent, or 0xF0 discards the unlock so that the 0xA0 after it is no
  // command.
  const Case cases[] = {
      {"sector erase", {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}, {0x5555, 0xAA}, {0x2AAA, 0x55}, {0x9000, 0x30}},
       1, 0, 0},
      {"chip erase", {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}, {0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x10}},
       0, 1, 0},
      {"unlock through the decoded low lines", {{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0xA0}, {0x10, 0x00}}, 0, 0, 1},
      {"wrong unlock address", {{0x5554, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xA0}, {0x10, 0x00}}, 0, 0, 0},
      {"erase without its second unlock", {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}, {0x2AAA, 0x55}, {0x9000, 0x30}},
       0, 0, 0},
      {"reset in the middle", {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x0, 0xF0}, {0x5555, 0xA0}, {0x10, 0x00}}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    auto chip = Amd512();
    Bus bus{*chip};
    // The clock moves only a few nanoseconds here, so the counters must go up when a command is
    // accepted, not when it completes.
    for (const Step& s : c.steps) bus.W(s.word, s.value);
    EXPECT_EQ(chip->Stats().sector_erases, c.sectorErases) << c.what;
    EXPECT_EQ(chip->Stats().chip_erases, c.chipErases) << c.what;
    EXPECT_EQ(chip->Stats().words_programmed, c.programs) << c.what;
  }
}

TEST(AmdFlash, SectorEraseClearsItsSectorAfterItsTime) {
  auto chip = Amd512();
  std::fill(chip->MutableArray().begin(), chip->MutableArray().end(), 0x00);
  Bus bus{*chip};
  for (auto [w, v] : {std::pair{0x5555u, 0xAA}, {0x2AAAu, 0x55}, {0x5555u, 0x80}, {0x5555u, 0xAA}, {0x2AAAu, 0x55}}) {
    bus.W(w, static_cast<std::uint16_t>(v));
  }
  chip->Write16(0x5000, 0x30, bus.t);  // inside the 8 KB sector at 0x4000
  const Nanos done = bus.t + 700 * kMs;
  // One nanosecond before the end the chip still shows status; at `done` itself it returns data.
  // The array checks that follow cover both edges of the sector, 0x4000 to 0x5FFF.
  EXPECT_EQ(chip->Read16(0x4000, done - 1) & 0x80, 0);  // DQ7 = 0 while erasing
  EXPECT_EQ(chip->Read16(0x4000, done), 0xFFFF);
  EXPECT_EQ(chip->Array()[0x3FFF], 0x00);
  EXPECT_EQ(chip->Array()[0x5FFF], 0xFF);
  EXPECT_EQ(chip->Array()[0x6000], 0x00);
}

TEST(AmdFlash, ProgrammingCanOnlyClearBits) {
  auto chip = Amd512();
  chip->MutableArray()[0] = 0xF0;
  chip->MutableArray()[1] = 0x0F;
  Bus bus{*chip};
  bus.W(0x5555, 0xAA);
  bus.W(0x2AAA, 0x55);
  bus.W(0x5555, 0xA0);
  bus.W(0, 0x3C3C);
  // The stored word is 0xF00F, and 0xF00F & 0x3C3C = 0x300C. As that is not the value asked for,
  // the word counts as failed.
  EXPECT_EQ(chip->Read16(0, bus.t + kMs), 0x300C);
  EXPECT_EQ(chip->Stats().failed_words, 1u);
}

TEST(AmdFlash, BlockEraseOnAChipWith4KSectors) {
  AmdFlash chip("test", UniformSectors(0x40000, 0x1000), false,
                FlashTiming{20 * kUs, 0, 25 * kMs, 25 * kMs, 100 * kMs}, AmdCommandSet{0x5555, 0x2AAA, 0x7FFF, 0x10000});
  std::fill(chip.MutableArray().begin(), chip.MutableArray().end(), 0x00);
  Bus bus{chip};
  for (auto [w, v] : {std::pair{0x5555u, 0xAA}, {0x2AAAu, 0x55}, {0x5555u, 0x80}, {0x5555u, 0xAA}, {0x2AAAu, 0x55}}) {
    bus.W(w, static_cast<std::uint16_t>(v));
  }
  // Command 0x50 erases the whole 64 KB block around the address, 0x10000 to 0x1FFFF, not just the
  // 4 KB sector holding 0x12344.
  chip.Write16(0x12344, 0x50, bus.t);
  // Array() takes no time, so Settle brings the chip to the end of the erase before the contents
  // are checked.
  chip.Settle(bus.t + 25 * kMs);
  EXPECT_EQ(chip.Array()[0x0FFFF], 0x00);
  EXPECT_EQ(chip.Array()[0x10000], 0xFF);
  EXPECT_EQ(chip.Array()[0x1FFFF], 0xFF);
  EXPECT_EQ(chip.Array()[0x20000], 0x00);
}

TEST(PageFlash, StatusSequencesPageProgramAndChipErase) {
  PageFlash chip("test", 0x200000, true, FlashTiming{}, 0x5555, 0x2AAA, 0x7FFF);
  Bus bus{chip};
  auto unlock = [&] {
    bus.W(0x5555, 0xAA);
    bus.W(0x2AAA, 0x55);
  };
  unlock();
  bus.W(0x5555, 0x70);
  // After command 0x70 reads return status instead of data, until 0xF0 switches back to the array.
  EXPECT_EQ(bus.R(0xAAAA), PageFlash::kReady);
  unlock();
  bus.W(0x5555, 0xA0);
  // Sixty-four words fill the 128-byte page at byte 0x80, and the 64th starts programming. The
  // last word, at 0x80 + 126, holds 0x0100 + 63 = 0x013F.
  for (std::uint32_t i = 0; i < 64; ++i) bus.W(0x40 + i, static_cast<std::uint16_t>(0x0100 + i));
  EXPECT_EQ(bus.R(0xAAAA) & PageFlash::kReady, 0);  // busy right after the page
  EXPECT_EQ(chip.Stats().pages_programmed, 1u);
  bus.t += 5 * kMs;
  EXPECT_EQ(bus.R(0xAAAA), PageFlash::kReady);  // still reading status
  unlock();
  bus.W(0x5555, 0xF0);
  EXPECT_EQ(bus.R(0x80), 0x0100);
  EXPECT_EQ(bus.R(0x80 + 126), 0x013F);
  // Chip erase; the status shows busy until it is done.
  unlock();
  bus.W(0x5555, 0x80);
  unlock();
  bus.W(0x5555, 0x10);
  EXPECT_EQ(bus.R(0xAAAA) & PageFlash::kReady, 0);
  // Jump to the first moment the chip is no longer busy, so the next status read must show ready.
  bus.t = chip.BusyUntil();
  EXPECT_EQ(bus.R(0xAAAA), PageFlash::kReady);
  unlock();
  bus.W(0x5555, 0xF0);
  EXPECT_EQ(bus.R(0x80), 0xFFFF);
}

TEST(PageFlash, ASequenceWithoutItsFirstUnlockCycleDoesNothing) {
  PageFlash chip("test", 0x200000, true, FlashTiming{}, 0x5555, 0x2AAA, 0x7FFF);
  std::fill(chip.MutableArray().begin(), chip.MutableArray().end(), 0x00);
  Bus bus{chip};
  for (auto [w, v] : {std::pair{0x2AAAu, 0x55}, {0x5555u, 0x80}, {0x5555u, 0xAA}, {0x2AAAu, 0x55}, {0x1000u, 0x30}}) {
    bus.W(w, static_cast<std::uint16_t>(v));
  }
  // Still zero, so no operation ever started; an erase would also have turned the zeros at byte
  // 0x2000, which is word 0x1000, into 0xFFFF.
  EXPECT_EQ(chip.BusyUntil(), 0);
  EXPECT_EQ(bus.R(0x2000), 0x0000);
}

}  // namespace
}  // namespace zz::sim
