// SPDX-License-Identifier: GPL-2.0-or-later
// The fault set of a board as one text: what good sets give, why bad ones
// are refused, and what a set does to a board.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sim/board.h"
#include "sim/fault_spec.h"

namespace zz::sim {
namespace {

// These tests turn a text such as "flip=1e-4,dir=to-host" into a FaultSpec and put that on a
// simulated board. ParseFaultSpec is tried on good sets, each judged by its own predicate, and on
// bad ones, each with a part of the expected refusal. The last test passes parsed sets to
// ApplyFaultSpec and then programs the board's flash to see the cell faults at work. Parsing
// judges the text alone; whether an address lies in the flash is settled only when the set meets a
// board.
TEST(FaultSpec, GoodSetsGiveTheirFaults) {
  struct Case {
    const char* text;
    std::function<bool(const FaultSpec&)> holds;
  };
  // The chances of one set may add up to exactly 1, as the four of 0.25 do; the table of refusals
  // has 0.6 + 0.6, which goes over.
  const Case cases[] = {
      {"flip=1e-4", [](const FaultSpec& s) {
         // With no dir, from or seed given, the noise acts both ways from the start with seed 1.
         // The other direction gets a different seed, so the two do not draw the same noise.
         return s.to_board.flip == 1e-4 && s.to_host.flip == 1e-4 && s.to_board.from == NoiseStage::kStart &&
                s.to_board.seed == 1 && s.to_host.seed != s.to_board.seed;
       }},
      {"flip=0.001,drop=2e-5,double=0,insert=1e-6,burst=1e-7,burst-len=16,dir=to-board,from=monitor,seed=0x2A",
       [](const FaultSpec& s) {
         // The seed may be written in hex: 0x2A is 42. Naming one direction leaves the other
         // without noise.
         return s.to_board.flip == 0.001 && s.to_board.drop == 2e-5 && s.to_board.doubled == 0 &&
                s.to_board.insert == 1e-6 && s.to_board.burst == 1e-7 && s.to_board.burst_length == 16 &&
                s.to_board.from == NoiseStage::kMonitor && s.to_board.seed == 42 && !s.to_host.Any();
       }},
      {"drop=0.5,dir=to-host,from=boot,seed=9", [](const FaultSpec& s) {
         return !s.to_board.Any() && s.to_host.drop == 0.5 && s.to_host.from == NoiseStage::kBootLoader;
       }},
      {"flip=0.25,drop=0.25,double=0.25,insert=0.25", [](const FaultSpec& s) { return s.to_board.insert == 0.25; }},
      {"flip=1e-3,from=1000", [](const FaultSpec& s) {
         // A number after from= selects the byte stage and is kept as the byte to start at.
         return s.to_host.from == NoiseStage::kByte && s.to_host.from_byte == 1000;
       }},
      {"weak=0xC10003,silent-monitor,slow-erase=20", [](const FaultSpec& s) {
         // Faults of the cell, the monitor or the erase time leave the line noise off in both
         // directions.
         return s.weak_address == 0xC10003u && s.silent_monitor && s.erase_factor == 20 && !s.to_board.Any() &&
                !s.to_host.Any();
       }},
      {"slow-erase=0.5,weak=4194305", [](const FaultSpec& s) {
         // The address may be decimal too, 4194305 being 0x400001, and a factor below 1 makes the
         // erase faster.
         return s.erase_factor == 0.5 && s.weak_address == 0x400001u && !s.silent_monitor;
       }},
  };
  for (const Case& c : cases) {
    const Expected<FaultSpec> s = ParseFaultSpec(c.text);
    ASSERT_TRUE(s) << c.text << ": " << s.error();
    EXPECT_TRUE(c.holds(*s)) << c.text;
  }
}

TEST(FaultSpec, BadSetsAreRefusedWithTheirReason) {
  struct Case {
    const char* text;
    // Matched as a part of the message, so the wording around it may change.
    const char* reason;  // a part of the refusal
  };
  // Empty items are refused at either end and in the middle, names are matched in lower case, and
  // nan and inf are refused although number parsers commonly take them. Numbers too big for their
  // type, such as weak=0x1FFFFFFFF with its 33 bits, are refused, not cut short.
  const Case cases[] = {
      {"", "empty"},
      {"flip=1e-4,", "empty item"},
      {",flip=1e-4", "empty item"},
      {"flip=1e-4,,drop=0.1", "empty item"},
      {"flop=0.1", "\"flop=0.1\": unknown item"},
      {"FLIP=0.1", "unknown item"},
      {"flip", "needs a value"},
      {"flip=", "is not a chance"},
      {"flip=abc", "abc is not a chance"},
      {"flip=1e-4x", "is not a chance"},
      {"flip=-0.1", "is not a chance"},
      {"flip=1.5", "is not a chance"},
      {"flip=nan", "is not a chance"},
      {"flip=inf", "is not a chance"},
      {"flip=0.6,drop=0.6", "add up to more than 1"},
      {"flip=0.1,flip=0.2", "flip given twice"},
      {"burst=0.1,burst-len=0", "is not a length"},
      {"burst-len=5000", "is not a length"},
      {"dir=up", "is not to-board, to-host or both"},
      {"from=upload", "is not start, boot, monitor"},
      {"from=-3", "is not start, boot, monitor"},
      {"seed=-1", "is not a whole number"},
      {"seed=99999999999999999999999", "is not a whole number"},
      {"weak=0x", "is not an address"},
      {"weak=0x1FFFFFFFF", "is not an address"},
      {"fade=0xC1000G", "is not an address"},
      {"weak=0xC10001,fade=0xC10003", "one weak cell"},
      {"silent-monitor=1", "takes no value"},
      {"slow-erase=0", "is not a factor"},
      {"slow-erase=1e9", "is not a factor"},
  };
  for (const Case& c : cases) {
    const Expected<FaultSpec> s = ParseFaultSpec(c.text);
    ASSERT_FALSE(s) << "accepted: " << c.text;
    EXPECT_NE(s.error().find(c.reason), std::string::npos) << c.text << ": " << s.error();
  }
}

TEST(FaultSpec, AppliedToABoardSetsItsLineAndFlashAndRefusesACellOutsideTheFlash) {
  BoardOptions o;
  o.variant = 9;
  Board board(o, 0);
  const Expected<FaultSpec> s = ParseFaultSpec("flip=0.01,dir=to-host,from=monitor,silent-monitor,slow-erase=3,weak=0xC10001");
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(ApplyFaultSpec(*s, board));
  EXPECT_EQ(board.GetChannel(0).Faults(Dir::kToHost).noise.flip, 0.01);
  // dir=to-host must leave the line towards the board without noise.
  EXPECT_FALSE(board.GetChannel(0).Faults(Dir::kToBoard).noise.Any());
  EXPECT_TRUE(board.Faults().silent_monitor);
  EXPECT_EQ(board.Faults().erase_factor, 3.0);

  // The weak cell does not take its first program.
  FlashChip& flash = board.Flash();
  // Programming flash only clears bits, so the array is set to the erased 0xFF before a word is
  // written.
  std::fill(flash.MutableArray().begin(), flash.MutableArray().end(), 0xFF);
  // The chip is addressed by offsets from its own start, while the fault text uses board
  // addresses, hence the subtraction.
  const std::uint32_t word = 0xC10000 - board.Spec().flash_base;
  // The usual command sequence of such a chip: two unlock writes, the program command 0xA0, then
  // the data at its address. The order matters, and the times rise by a nanosecond a write. Settle
  // then moves the chip on to 1 ms after the start, by when the program has ended.
  auto program = [&](Nanos t) {
    flash.Write16(0xAAA, 0xAA, t);
    flash.Write16(0x554, 0x55, t + 1);
    flash.Write16(0xAAA, 0xA0, t + 2);
    flash.Write16(word, 0x1234, t + 3);
    flash.Settle(t + kNanosPerMilli);
  };
  program(0);
  EXPECT_EQ(flash.ArrayWord(word), 0xFF34);  // little-endian board: offset +1 is the high byte, still erased
  // Failures are counted by the word, so one bad byte makes one.
  EXPECT_EQ(flash.Stats().failed_words, 1u);
  // No erase is needed before the second try: going from 0xFF34 to 0x1234 only clears bits. It
  // starts at 2 ms, after the 1 ms to which the chip was last settled.
  program(2 * kNanosPerMilli);
  EXPECT_EQ(flash.ArrayWord(word), 0x1234);

  // A fading cell reads right for 1 ms after its program, then with bit
  // 0x04 inverted, after every program.
  const Expected<FaultSpec> fading = ParseFaultSpec("fade=0xC10001");
  ASSERT_TRUE(fading) << fading.error();
  // The new set takes the place of the weak cell: the first program below already reads back
  // right.
  ASSERT_TRUE(ApplyFaultSpec(*fading, board));
  // Both times lie after those used above, so the chip's clock does not run backwards, and the
  // second round shows that the cell fades again after a fresh program.
  for (const Nanos t : {10 * kNanosPerMilli, 20 * kNanosPerMilli}) {
    std::fill(flash.MutableArray().begin(), flash.MutableArray().end(), 0xFF);
    program(t);
    EXPECT_EQ(flash.ArrayWord(word), 0x1234);
    flash.Settle(t + 3 * kNanosPerMilli);
    // The high byte 0x12 with bit 0x04 inverted is 0x16; the low byte at the even address keeps
    // its 0x34.
    EXPECT_EQ(flash.ArrayWord(word), 0x1634);
  }

  const Expected<FaultSpec> outside = ParseFaultSpec("weak=0x400000");
  // The text is well formed, so parsing accepts it; the refusal comes from applying it to variant
  // 9, and names that variant.
  ASSERT_TRUE(outside);
  const Status refused = ApplyFaultSpec(*outside, board);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("not in the flash of variant 9"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace zz::sim
