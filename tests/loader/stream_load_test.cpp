// SPDX-License-Identifier: GPL-2.0-or-later
// The streamed upload (--stream) of variants 9 and 10 through the loader,
// on both kinds of simulated board: the behavioural monitor and the
// CPU-level board running the image itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "loader/variants.h"
#include "tests/common/s1c33_test_rom.h"

namespace zz::sim::testing {
namespace {

struct StreamCase {
  int variant;
  bool cpu;
};

std::string CaseName(const StreamCase& c) {
  return "variant " + std::to_string(c.variant) + (c.cpu ? ", CPU-level" : ", behavioural");
}

constexpr StreamCase kCases[] = {{9, true}, {9, false}, {10, true}, {10, false}};

// The test firmware, 6 KB of data in a range of its own, and one byte at an
// odd address (its stream is padded to a whole word on both sides).
RomBytes StreamRom(int variant) {
  RomBytes rom = TestRom(variant, 0xC10000, 6 * 1024);
  rom[0xC20001] = 0x5A;
  return rom;
}

// The ROM's contiguous ranges as "first-last".
std::vector<std::string> RangesOf(const RomBytes& rom) {
  std::vector<std::string> ranges;
  std::uint32_t first = 0;
  std::uint32_t next = 0;
  for (auto it = rom.begin(); it != rom.end(); ++it) {
    if (it == rom.begin() || it->first != next) first = it->first;
    next = it->first + 1;
    const auto after = std::next(it);
    if (after == rom.end() || after->first != next) ranges.push_back(HexAddress(first) + "-" + HexAddress(it->first));
  }
  return ranges;
}

void ExpectFlashHolds(Board& board, const RomBytes& rom) {
  for (const auto& [a, v] : rom) {
    if (board.Mem().Peek8(a) != v) {
      ADD_FAILURE() << "flash at 0x" << std::hex << a;
      return;
    }
  }
}

bool Has(const std::vector<std::string>& texts, const std::string& part) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

TEST(StreamLoad, CompletesAndTheFlashHoldsTheRom) {
  for (const StreamCase& c : kCases) {
    SCOPED_TRACE(CaseName(c));
    zz::testing::SimLoad load(c.variant, KindOf(c.cpu));
    load.Session().SetStream(true);
    const RomBytes rom = StreamRom(c.variant);
    ASSERT_TRUE(LoadsWhole(load, rom)) << OutcomeName(load.Session().Outcome());
    const StreamFigures& f = load.Engine().LastStream();
    EXPECT_EQ(f.ranges, static_cast<int>(RangesOf(rom).size()));
    EXPECT_EQ(f.fallbacks, 0);
    EXPECT_GT(f.last_answer, f.first_answer);
    ExpectFlashHolds(load.Board(), rom);
    EXPECT_EQ(load.Board().Mem().Peek8(0xC20000), 0xFF) << "the padding leaves the cell erased";
    EXPECT_EQ(load.Board().Mem().Peek8(0xC20002), 0xFF) << "the padding leaves the cell erased";
  }
}

TEST(StreamLoad, TheProgressMovesWithTheStreamedBytes) {
  zz::testing::SimLoad load(9, BoardKind::kBehavioural);
  load.Session().SetStream(true);
  load.Session().SetVerify(false);
  ASSERT_TRUE(LoadsWhole(load, StreamRom(9)));
  // The upload's positions follow the erase stage's 0.
  const std::vector<int>& p = load.Display().positions;
  const auto upload = std::find(p.rbegin(), p.rend(), 0).base();
  const std::vector<int> steps(upload, p.end());
  EXPECT_GE(steps.size(), 6u) << "one step for each 1 KB on the wire";
  EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
  EXPECT_EQ(load.Session().ProgressPosition(), load.Session().ProgressMaximum());
}

// A chip too slow for the wire: the first range's stream ends in NAK, the
// range is named, checked and repaired in blocks (its sector erased again,
// or the whole flash where the monitor has no sector erase), verify or not,
// and the load completes with the flash holding the ROM.
TEST(StreamLoad, AChipTooSlowForTheWireIsRepairedInBlocks) {
  for (const StreamCase& c : kCases) {
    for (const bool verify : {false, true}) {
      SCOPED_TRACE(CaseName(c) + (verify ? ", verify" : ", --no-verify"));
      zz::testing::SimLoad load(c.variant, KindOf(c.cpu));
      load.Session().SetStream(true);
      load.Session().SetVerify(verify);
      load.Board().Flash().Timing().program_word = 400 * kNanosPerMicro;
      const RomBytes rom = StreamRom(c.variant);
      EXPECT_TRUE(LoadsWhole(load, rom)) << OutcomeName(load.Session().Outcome());
      EXPECT_EQ(load.Display().statuses.back(), status::kLoadCompleted);
      const std::string range = RangesOf(rom).front();
      EXPECT_TRUE(Has(load.Display().notices, "streamed upload of " + range +
                                                   " failed: NAK at the end of the stream: the flash does not hold "
                                                   "it (bytes were lost"))
          << ::testing::PrintToString(load.Display().notices);
      EXPECT_FALSE(load.Engine().LastStream().failed.empty());
      const LoadRecovery mended = load.Engine().Recovery();
      EXPECT_GE(mended.repaired_sectors, 1);
      EXPECT_EQ(mended.whole_erases > 0, !HasSectorErase(c.variant));
      ExpectFlashHolds(load.Board(), rom);
    }
  }
}

// A board that stops answering: the header's missing ACK ends the range's
// stream at once (no raw byte is sent), naming the range; its check finds
// the board silent and the upload fails; the monitor, back to frames after
// its byte time-out, serves the next request.
TEST(StreamLoad, AHeaderWithoutAnswerFailsTheUploadNamingItsRange) {
  for (const StreamCase& c : kCases) {
    SCOPED_TRACE(CaseName(c));
    zz::testing::SimLoad load(c.variant, KindOf(c.cpu));
    load.Session().SetStream(true);
    load.Session().SetVerify(false);
    const RomBytes rom_bytes = TestRom(c.variant, 0xC10000, 512);
    ASSERT_TRUE(LoadsWhole(load, rom_bytes));
    const std::string path = load.ScratchPath("silent.s3");
    WriteRom(rom_bytes, path);
    const Expected<LoadedRom::Shared> read = LoadedRom::Read(path);
    ASSERT_TRUE(read) << read.error();
    const LoadedRom::Shared& rom = *read;

    load.Board().Faults().silent = true;
    const std::vector<TraceEntry> before = load.Board().GetTrace().SentEntries(Dir::kToBoard);
    EXPECT_EQ(load.Engine().UploadRom(*rom), UploadResult::kWriteFailed);
    // The header, then the frames of the range's check: no raw byte.
    const std::vector<TraceEntry> sent = load.Board().GetTrace().SentEntries(Dir::kToBoard);
    ASSERT_GT(sent.size(), before.size() + 14);
    EXPECT_EQ(sent[before.size() + 2].value, 0x8B);
    EXPECT_EQ(sent[before.size() + 14].value, 0x02) << "a frame follows the header, not its data";
    EXPECT_TRUE(Has(load.Display().notices,
                    "streamed upload of " + RangesOf(rom_bytes).front() + " failed: no answer to the stream header"))
        << ::testing::PrintToString(load.Display().notices);
    load.Board().Faults().silent = false;
    EXPECT_EQ(load.Engine().VerifyRom(*rom).kind, VerifyResult::Kind::kMatch);
  }
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The image of `letter` as an older monitor without the stream command.
std::string ImageWithoutStream(char letter) {
  std::vector<std::string> texts;
  std::stringstream list(letter == 'A' ? ZZ_S1C33_IMAGE_A_SOURCES : ZZ_S1C33_IMAGE_B_SOURCES);
  for (std::string path; std::getline(list, path, ',');) {
    std::string text = ReadText(path);
    const std::string entry = "_stream_flash       ; 0x8B";
    if (const std::size_t at = text.find(entry); at != std::string::npos) {
      text.replace(at, entry.size(), "0                   ; 0x8B");
    }
    texts.push_back(text);
  }
  const S1c33Image image = BuildS1c33Image(texts, std::string("older image ") + letter);
  EXPECT_TRUE(image.ok) << image.errors;
  return image.text;
}

TEST(StreamLoad, AMonitorThatRefusesTheHeaderGetsBlocksAndTheLoadCompletes) {
  for (const StreamCase& c : kCases) {
    SCOPED_TRACE(CaseName(c));
    const char letter = c.variant == 10 ? 'B' : 'A';
    auto older = std::make_shared<std::string>(ImageWithoutStream(letter));
    const ImageLookup lookup = [older, letter](char l) -> std::optional<std::string_view> {
      if (l == letter) return std::string_view(*older);
      return std::nullopt;
    };
    // The behavioural board models the older monitor by refusing the code.
    zz::testing::SimLoad load(SimBoardOptions(c.variant, KindOf(c.cpu)), c.cpu ? lookup : BuiltInImageLookup());
    if (!c.cpu) load.Board().Faults().nak_codes.insert(0x8B);
    load.Session().SetStream(true);
    const RomBytes rom = StreamRom(c.variant);
    ASSERT_TRUE(LoadsWhole(load, rom)) << OutcomeName(load.Session().Outcome());
    const StreamFigures& f = load.Engine().LastStream();
    EXPECT_EQ(f.ranges, 0);
    const std::vector<std::string> ranges = RangesOf(rom);
    EXPECT_EQ(f.fallbacks, static_cast<int>(ranges.size()));
    for (const std::string& range : ranges) {
      EXPECT_TRUE(Has(load.Display().notices, "the monitor refused to stream " + range + ": sent in blocks"))
          << ::testing::PrintToString(load.Display().notices);
    }
    ExpectFlashHolds(load.Board(), rom);
  }
}

}  // namespace
}  // namespace zz::sim::testing
