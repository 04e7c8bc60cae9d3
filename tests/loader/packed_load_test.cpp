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

#include "loader/monitor_check.h"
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
// The 68k monitors (images C, D and E) too.
constexpr Case kCases[] = {{9, false}, {9, true}, {10, false}, {10, true}, {2, false},
                           {2, true},  {5, false}, {5, true},  {1, true}};

std::string CaseName(const Case& c) {
  return "variant " + std::to_string(c.variant) + (c.cpu ? ", CPU-level" : ", behavioural");
}

constexpr std::uint32_t kPackable = 9000;

// The two-sector ROM with a second range that packs well: 9000 bytes (three
// blocks) of text with seeded words in it, from an odd address of the
// last touched sector.
RomBytes PackableRom(int variant, std::vector<FlashRange>& touched) {
  RomBytes rom = TwoSectorRom(variant, touched);
  static constexpr char kText[] = "the monitor unpacks each block and programs it while the next arrives; ";
  std::uint32_t x = 0x9E3779B9u;
  const std::uint32_t at = touched[1].first + 0x401;
  for (std::uint32_t i = 0; i < kPackable; ++i) {
    x = x * 1664525u + 1013904223u;
    rom[at + i] = (x >> 28) == 0 ? static_cast<std::uint8_t>(x >> 8) : static_cast<std::uint8_t>(kText[i % 71]);
  }
  return rom;
}

bool Has(const std::vector<std::string>& texts, const std::string& part) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

bool SaysCompleted(zz::testing::SimLoad& load) {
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
      // The monitor's code is as it was downloaded: the next load finds it running.
      EXPECT_EQ(load.Engine().CheckMonitorInRam().kind, MonitorCheck::Kind::kMatch);
      if (touched_only) {
        EXPECT_EQ(FlashAfterTouchedLoad(load.Board(), FlashBase(c.variant), before, rom, touched), "");
      } else {
        const std::vector<std::uint8_t>& chip = load.Board().Flash().Array();
        for (const auto& [a, v] : rom) ASSERT_EQ(chip[a - FlashBase(c.variant)], v) << HexAddress(a);
      }
    }
  }
}

// A chip at its rated slowest (500 us a word, far slower than the wire
// brings the packed words): the host waits for each credit as long as the
// blocks' work takes, and no range fails.
TEST(PackedLoad, TheHostWaitsForTheSlowestRatedChip) {
  for (const Case& c : {Case{9, false}, Case{9, true}, Case{2, false}, Case{2, true}}) {
    SCOPED_TRACE(CaseName(c));
    zz::testing::SimLoad load(c.variant, KindOf(c.cpu));
    load.Session().SetCompress(true);
    load.Board().Flash().Timing().program_word = 500 * kNanosPerMicro;
    std::vector<FlashRange> touched;
    const RomBytes rom = PackableRom(c.variant, touched);
    ASSERT_TRUE(LoadsWhole(load, rom)) << ::testing::PrintToString(load.Display().notices);
    EXPECT_EQ(load.Engine().LastStream().failed.size(), 0u) << ::testing::PrintToString(load.Display().notices);
    EXPECT_EQ(load.Session().Recovery().repaired_sectors, 0);
  }
}

// Ranges whose last block is short: its credit and the end ACK leave the
// monitor back to back, and every one must still be heard as it was sent
// (no range failed, nothing repaired).
TEST(PackedLoad, ShortLastBlocksEndInTheMonitorsAck) {
  struct Shape {
    const char* what;
    std::uint32_t offset;  // from the flash base
    std::uint32_t size;
  };
  static constexpr Shape kShapes[] = {
      {"a single byte at an odd address", 0x1001, 1},
      {"one byte past a whole block", 0, kPackedBlock + 1},
      {"a short range after a whole block, odd end", 0x2000, kPackedBlock + 5},
      {"two whole blocks that go stored", 0, 2 * kPackedBlock},
  };
  for (const Case& c : {Case{9, false}, Case{9, true}, Case{10, false}, Case{10, true}, Case{2, false}}) {
    for (const Shape& shape : kShapes) {
      SCOPED_TRACE(CaseName(c) + ": " + shape.what);
      zz::testing::SimLoad load(c.variant, KindOf(c.cpu));
      load.Session().SetCompress(true);
      std::vector<FlashRange> touched;
      TwoSectorRom(c.variant, touched);  // for a sector of the flash to start at
      RomBytes rom;
      std::uint32_t x = 12345;
      for (std::uint32_t i = 0; i < shape.size; ++i) {
        x = x * 1664525u + 1013904223u;
        rom[touched[0].first + shape.offset + i] = static_cast<std::uint8_t>(x >> 24);
      }
      ASSERT_TRUE(LoadsWhole(load, rom)) << ::testing::PrintToString(load.Display().notices);
      EXPECT_EQ(load.Engine().LastStream().failed.size(), 0u) << ::testing::PrintToString(load.Display().notices);
      EXPECT_EQ(load.Engine().LastStream().ranges, 1);
      EXPECT_NE(load.Session().PackedSummary(), "");
      const std::vector<std::uint8_t>& chip = load.Board().Flash().Array();
      for (const auto& [a, v] : rom) ASSERT_EQ(chip[a - FlashBase(c.variant)], v) << HexAddress(a);
    }
  }
}

// Where the packed stream of the range at `address` begins in what the host
// sent (the first body byte after its header frame 02 00 8E 08 ...), and
// where the board's first credit for it went out (board to host); -1 when
// the clean run has none.
struct StreamAt {
  long long body = -1;
  long long first_credit = -1;
  long long body_size = 0;  // what the host packs the range into
};
StreamAt FindStream(Board& board, std::uint32_t address) {
  StreamAt at;
  const std::vector<std::uint8_t> out = board.GetTrace().Sent(Dir::kToBoard);
  const Bytes head{0x02, 0x00, 0x8E, 0x08};
  for (std::size_t i = 0; i + 14 <= out.size(); ++i) {
    if (!std::equal(head.begin(), head.end(), out.begin() + static_cast<std::ptrdiff_t>(i))) continue;
    const std::uint32_t a = static_cast<std::uint32_t>(out[i + 8]) << 24 | out[i + 9] << 16 | out[i + 10] << 8 | out[i + 11];
    if (a == (address & ~1u)) at.body = static_cast<long long>(i + 14);
  }
  if (at.body < 0) return at;
  // The credits follow the header's ACK: the first 0x11 after the header's time.
  const std::vector<TraceEntry> sent = board.GetTrace().SentEntries(Dir::kToBoard);
  const Nanos header_at = sent[static_cast<std::size_t>(at.body) - 1].time;
  const std::vector<TraceEntry> back = board.GetTrace().SentEntries(Dir::kToHost);
  for (std::size_t i = 0; i < back.size(); ++i) {
    if (back[i].time > header_at && back[i].value == 0x11) {
      at.first_credit = static_cast<long long>(i);
      break;
    }
  }
  return at;
}

// Faults on the wire in the packed stream of the 9000-byte range; each load
// is run clean first to find where its bytes travel.
struct WireFault {
  const char* what;
  void (*apply)(Channel& line, const StreamAt& at);
  bool repair_refused;  // the repair's block writes are refused too: the load fails
  const char* notice;   // what the notice of the failed range says
};
const WireFault kWireFaults[] = {
    {"a literal byte altered: the end says ACK, the verify finds it",
     [](Channel& line, const StreamAt& at) {
       line.Faults(Dir::kToBoard).corrupt_at.insert(static_cast<std::uint64_t>(at.body) + 3);
     },
     false, nullptr},
    {"the first block's header altered",
     [](Channel& line, const StreamAt& at) {
       line.Faults(Dir::kToBoard).corrupt_at.insert(static_cast<std::uint64_t>(at.body));
       line.Faults(Dir::kToBoard).corrupt_mask = 0x80;
     },
     false, "a packed block was corrupt"},
    {"the stream cut short",
     [](Channel& line, const StreamAt& at) {
       // The last 100 bytes of the body never arrive.
       for (long long i = at.body_size - 100; i < at.body_size; ++i) {
         line.Faults(Dir::kToBoard).drop_at.insert(static_cast<std::uint64_t>(at.body + i));
       }
     },
     false, "bytes were lost"},
    {"two credits lost",
     [](Channel& line, const StreamAt& at) {
       line.Faults(Dir::kToHost).drop_at.insert({static_cast<std::uint64_t>(at.first_credit),
                                                 static_cast<std::uint64_t>(at.first_credit) + 1});
     },
     false, "bytes were lost"},
    {"the first credit flipped into NAK",
     [](Channel& line, const StreamAt& at) {
       line.Faults(Dir::kToHost).corrupt_at.insert(static_cast<std::uint64_t>(at.first_credit));
       line.Faults(Dir::kToHost).corrupt_mask = kPackedCredit ^ kNak;
     },
     false, "NAK at the end of the stream"},
    {"the first credit turned into ACK",
     [](Channel& line, const StreamAt& at) {
       line.Faults(Dir::kToHost).corrupt_at.insert(static_cast<std::uint64_t>(at.first_credit));
       line.Faults(Dir::kToHost).corrupt_mask = kPackedCredit ^ kAck;
     },
     false, "ACK before the whole range was sent"},
    {"a corrupt block whose repair is refused",
     [](Channel& line, const StreamAt& at) {
       line.Faults(Dir::kToBoard).corrupt_at.insert(static_cast<std::uint64_t>(at.body));
       line.Faults(Dir::kToBoard).corrupt_mask = 0x80;
     },
     true, "a packed block was corrupt"},
};

TEST(PackedLoad, FaultsOnTheWireEndInARepairedOrFailedLoadThatNamesTheRange) {
  for (const Case& c : {Case{9, false}, Case{10, false}, Case{9, true}, Case{2, false}, Case{2, true}}) {
    for (const WireFault& f : kWireFaults) {
      if (f.repair_refused && c.cpu) continue;  // the refusal is the behavioural boards' fault
      SCOPED_TRACE(CaseName(c) + ": " + f.what);
      std::vector<FlashRange> touched;
      const RomBytes rom = PackableRom(c.variant, touched);
      const std::uint32_t first = touched[1].first + 0x401;
      StreamAt at;
      {
        zz::testing::SimLoad clean(c.variant, KindOf(c.cpu));
        clean.Session().SetCompress(true);
        ASSERT_TRUE(LoadsWhole(clean, rom));
        at = FindStream(clean.Board(), first);
        ASSERT_GE(at.body, 0);
        ASSERT_GE(at.first_credit, 0);
      }
      RomSpan span{first, {}};
      for (std::uint32_t i = 0; i < kPackable; ++i) span.bytes.push_back(rom.at(first + i));
      PackedBody body;
      ASSERT_TRUE(PackBlocks(PadToWords(span).bytes, body));
      ASSERT_EQ(body.block_end.size(), 3u);
      at.body_size = static_cast<long long>(body.bytes.size());
      zz::testing::SimLoad load(c.variant, KindOf(c.cpu));
      load.Session().SetCompress(true);
      f.apply(load.Board().GetChannel(0), at);
      // The 68k monitors write the repair with CmdWriteFlash and keep no DiagWord: their end NAK is all the notice says.
      const bool s1c33 = c.variant >= 9;
      if (f.repair_refused) load.Board().Faults().nak_codes.insert(s1c33 ? 0x89 : 0x84);
      const bool completed = LoadsWhole(load, rom);
      load.Settle(100);
      const std::string range = HexAddress(first) + "-" + HexAddress(first + kPackable - 1);
      const std::vector<std::string>& notices = load.Display().notices;
      if (f.notice != nullptr) {
        EXPECT_TRUE(Has(notices, "packed upload of " + range + " failed")) << ::testing::PrintToString(notices);
        EXPECT_TRUE(Has(notices, f.notice) || (!s1c33 && Has(notices, "NAK at the end of the stream")))
            << ::testing::PrintToString(notices);
      }
      const std::vector<std::uint8_t>& chip = load.Board().Flash().Array();
      const bool holds = std::all_of(rom.begin(), rom.end(), [&](const auto& b) {
        return chip[b.first - FlashBase(c.variant)] == b.second;
      });
      EXPECT_EQ(load.Engine().CheckMonitorInRam().kind, MonitorCheck::Kind::kMatch) << "the next load finds the monitor";
      EXPECT_EQ(completed, !f.repair_refused) << OutcomeName(load.Session().Outcome());
      EXPECT_EQ(SaysCompleted(load), completed);
      if (completed) {
        EXPECT_TRUE(holds) << "completed: the flash must hold the ROM";
        EXPECT_GT(load.Session().Recovery().repaired_sectors, 0);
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
