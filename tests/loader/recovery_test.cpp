// SPDX-License-Identifier: GPL-2.0-or-later
// Loads that mend what the line or the flash spoiled: a block frame answered
// by NAK or by nothing goes again, an ACK that came before its frame could be
// whole at the board is no answer, a byte the flash lost after its write is
// repaired, a failed stream range is repaired; and what cannot be mended ends
// as it always did, never "Load file completed ...".
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "loader/variants.h"
#include "loader/wait_bounds.h"
#include "tests/common/sim_load.h"

namespace zz::testing {
namespace {

using Hook = std::function<void(SimLoad&)>;

std::uint32_t RomBase(int variant) { return variant >= 9 ? 0xC10000 : 0x400000; }

// Records whose data hold the probe byte 0x05 and no frame start 0x02: a
// board hunting through such a frame answers inside it.
std::vector<RomRecord> ProbeRichRecords(int variant) {
  std::vector<RomRecord> records = Records(RomBase(variant), 40, 32);
  for (RomRecord& r : records) {
    std::replace(r.data.begin(), r.data.end(), std::uint8_t{0x02}, std::uint8_t{0x12});
    r.data[5] = 0x05;
  }
  return records;
}

std::uint64_t SentToBoard(SimLoad& s) { return s.Board().GetTrace().SentEntries(sim::Dir::kToBoard).size(); }
std::uint64_t SentToHost(SimLoad& s) { return s.Board().GetTrace().SentEntries(sim::Dir::kToHost).size(); }

// Faults set as the upload stage begins.
Hook NakUploadFrame(std::uint64_t nth) {
  return [nth](SimLoad& s) { s.Board().Faults().nak_frames = {s.Board().FramesTaken() + nth}; };
}
Hook DropUploadAnswer(std::uint64_t nth) {
  return [nth](SimLoad& s) { s.Board().GetChannel(0).Faults(sim::Dir::kToHost).drop_at = {SentToHost(s) + nth - 1}; };
}
Hook CorruptFirstUploadStx() {
  return [](SimLoad& s) { s.Board().GetChannel(0).Faults(sim::Dir::kToBoard).corrupt_at = {SentToBoard(s)}; };
}
Hook DropStreamByte(std::uint64_t at) {
  return [at](SimLoad& s) { s.Board().GetChannel(0).Faults(sim::Dir::kToBoard).drop_at = {SentToBoard(s) + 14 + at}; };
}
// A weak cell in the first record's bytes that takes on its second write.
Hook WeakCellOnce() {
  return [](SimLoad& s) {
    const int variant = s.Board().Variant();
    const std::uint32_t bad = RomBase(variant) + 0x23;
    const std::uint8_t value = ProbeRichRecords(variant)[1].data[3];
    s.Board().Flash().SetWeakCell(sim::WeakCell{bad - s.Board().Spec().flash_base,
                                                static_cast<std::uint8_t>(value & -value), sim::kNanosPerMilli, 1});
  };
}

struct Mended {
  const char* name;
  Hook before_connect;
  Hook at_upload;
  bool stream;
  int resent;          // at least this many frames sent again
  int sectors;         // sectors repaired
  int variants[4];     // 0: none
};

const Mended kMended[] = {
    {"UploadBlockNakOnce", {}, NakUploadFrame(2), false, 1, 0, {2, 8, 9, 10}},
    {"UploadAnswerDropped", {}, DropUploadAnswer(2), false, 1, 0, {2, 8, 9, 10}},
    {"EarlyAckInsideTheFrame", {}, CorruptFirstUploadStx(), false, 1, 0, {2, 8, 9, 10}},
    {"DownloadFrameNakOnce", [](SimLoad& s) { s.Board().Faults().nak_frames = {1}; }, {}, false, 1, 0, {2, 8, 9, 10}},
    {"WeakCellTakesOnTheSecondWrite", {}, WeakCellOnce(), false, 0, 1, {2, 8, 9, 10}},
    {"StreamByteLost", {}, DropStreamByte(100), true, 0, 1, {9, 10, 0, 0}},
};

class MendedLoad : public ::testing::TestWithParam<Mended> {};

TEST_P(MendedLoad, CompletesWithTheFlashHoldingTheRom) {
  const Mended& c = GetParam();
  for (const int variant : c.variants) {
    if (variant == 0) continue;
    SCOPED_TRACE("variant " + std::to_string(variant));
    SimLoad s(variant);
    const std::vector<RomRecord> records = ProbeRichRecords(variant);
    const RomFile rom(records);
    s.RunOf().SetStream(c.stream);
    if (c.before_connect) c.before_connect(s);
    s.Display().on_stage = [&](LoadStage stage) {
      if (stage == LoadStage::kUpload && c.at_upload) c.at_upload(s);
    };
    ASSERT_EQ(s.Load(rom.Path()), 0);
    EXPECT_EQ(s.RunOf().Outcome(), LoadOutcome::kCompleted) << ::testing::PrintToString(s.Display().notices);
    EXPECT_EQ(s.Display().statuses.back(), status::kLoadCompleted);
    for (const RomRecord& r : records) {
      ASSERT_EQ(s.Board().Mem().PeekBytes(r.address, 32), r.data) << std::hex << r.address;
    }
    const LoadRecovery mended = s.Session().Recovery();
    EXPECT_GE(mended.resent_frames, c.resent);
    if (c.resent == 0 && !c.stream) {
      EXPECT_EQ(mended.resent_frames, 0);
    }
    EXPECT_EQ(mended.repaired_sectors, c.sectors);
    EXPECT_EQ(mended.whole_erases, c.sectors > 0 && !HasSectorErase(variant) ? 1 : 0);
    ASSERT_FALSE(s.Display().notices.empty());
    EXPECT_EQ(s.Display().notices.back(), "load completed " + RecoveryText(mended));
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, MendedLoad, ::testing::ValuesIn(kMended),
                         [](const ::testing::TestParamInfo<Mended>& i) { return std::string(i.param.name); });

// A monitor that refuses every flash write: each block goes five times, the
// upload ends refused as it always did, and nothing says completed.
TEST(MendedLoad, AMonitorThatAlwaysRefusesEndsRefused) {
  for (const int variant : {2, 8, 9, 10}) {
    SCOPED_TRACE("variant " + std::to_string(variant));
    SimLoad s(variant);
    const RomFile rom(Records(RomBase(variant), 8, 32));
    s.Display().on_stage = [&](LoadStage stage) {
      if (stage == LoadStage::kUpload) {
        s.Board().Faults().nak_codes.insert(static_cast<std::uint8_t>(TraitsOf(variant).flash_write));
      }
    };
    ASSERT_EQ(s.Load(rom.Path()), 0);
    EXPECT_EQ(s.RunOf().Outcome(), LoadOutcome::kUploadRefused);
    EXPECT_EQ(s.Display().statuses.back(), status::kRomError);
    const std::vector<std::string>& seen = s.Display().statuses;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), std::string(status::kLoadCompleted)), 0);
    EXPECT_FALSE(s.Display().restart_enabled);
    const int blocks = static_cast<int>(s.Engine().RefusedRanges().size());
    EXPECT_GE(blocks, 1);
    EXPECT_GE(s.Session().Recovery().resent_frames, (MarlixIO::kBlockAttempts - 1) * blocks);
  }
}

// A lost answer to an upload block: on the command line it costs what the
// frame's work needs (its characters and the answer's at the line's rate,
// the chunk's program at the chip's worst case, the board's reply time),
// and the frame goes again at once; the window waits as it always has, five
// waits each as long as the link's read time-out or 0.2 s.
TEST(MendedLoad, ALostUploadAnswerCostsWhatItsFrameNeeds) {
  for (const int variant : {2, 8, 9, 10}) {
    for (const WaitBounds bounds : {WaitBounds::kByWork, WaitBounds::kSpecified}) {
      const bool by_work = bounds == WaitBounds::kByWork;
      SCOPED_TRACE("variant " + std::to_string(variant) + (by_work ? ", by work" : ", as the window"));
      SimLoad s(variant);
      const std::vector<RomRecord> records = ProbeRichRecords(variant);
      const RomFile rom(records);
      s.Session().SetWaitBounds(bounds);
      bool uploading = false;
      s.Display().on_stage = [&](LoadStage stage) {
        uploading = stage == LoadStage::kUpload;
        if (uploading) DropUploadAnswer(2)(s);
      };
      // The failed sending: its frame, its time and line format, and when it went again.
      PortEvent sending{};
      Micros resent_at = -1;
      s.Session().SetPortTrace([&](const PortEvent& e) {
        if (!uploading || resent_at >= 0) return;
        if (e.kind == PortEvent::Kind::kWrite && !e.bytes.empty() && e.bytes[0] == kStx) sending = e;
        if (e.kind == PortEvent::Kind::kNote && e.text.starts_with("frame sent again")) resent_at = e.time;
      });
      EXPECT_EQ(s.RunWhole(rom.Path()), LoadOutcome::kCompleted) << ::testing::PrintToString(s.Display().notices);
      EXPECT_EQ(s.Display().statuses.back(), status::kLoadCompleted);
      for (const RomRecord& r : records) {
        ASSERT_EQ(s.Board().Mem().PeekBytes(r.address, 32), r.data) << std::hex << r.address;
      }
      EXPECT_GE(s.Session().Recovery().resent_frames, 1);
      ASSERT_GE(resent_at, 0);
      ASSERT_GT(sending.bytes.size(), 8u);
      const Micros cost = resent_at - sending.time;
      const int frame = static_cast<int>(sending.bytes.size());
      const int data = sending.bytes[3] - 4;
      const double char_micros = sending.format.CharMicros();
      if (by_work) {
        // Never before the answer could have come, never later than the frame's work.
        EXPECT_GE(cost, static_cast<Micros>((frame + 1) * char_micros));
        EXPECT_LE(cost, MarlixIO::AnswerWait(AnswerWorkOf(variant), char_micros, frame, data) + kMicrosPerMilli);
        EXPECT_LT(cost, kMicrosPerSecond / 2);
      } else {
        const int tenths = TraitsOf(variant).armed_erase ? MarlixIO::kAckWaitTenths : FlashMemT::kAfterEraseTenths;
        EXPECT_GE(cost, MarlixIO::kWriteTiming.waits * tenths * kMicrosPerSecond / 10);
      }
    }
  }
}

TEST(RecoveryText, SaysWhatWasMended) {
  const std::pair<LoadRecovery, const char*> cases[] = {
      {{0, 0, 0}, ""},
      {{1, 0, 0}, "after resending 1 frame"},
      {{3, 0, 0}, "after resending 3 frames"},
      {{0, 1, 0}, "after repairing 1 sector"},
      {{2, 2, 0}, "after resending 2 frames and repairing 2 sectors"},
      {{0, 1, 1}, "after repairing 1 sector (the whole flash erased again)"},
      {{0, 3, 2}, "after repairing 3 sectors (the whole flash erased again 2 times)"},
  };
  for (const auto& [r, text] : cases) EXPECT_EQ(RecoveryText(r), text);
}

}  // namespace
}  // namespace zz::testing
