// SPDX-License-Identifier: GPL-2.0-or-later
// "Load file completed ..." only when the flash holds the ROM: the verify
// after the upload catches a byte the flash does not hold and a board that
// stops answering, on both families and the whole-image form.
#include <gtest/gtest.h>

#include <algorithm>

#include "loader/repair.h"
#include "loader/variants.h"
#include "sim/flash_file.h"
#include "tests/loader/wire_bursts.h"

namespace zz::testing {
namespace {

struct Spoil {
  const char* name;
  int variant;
  std::uint32_t base;
};

class VerifyAfterUpload : public ::testing::TestWithParam<Spoil> {};

// A flash cell that took its write and reads back otherwise: spoiled the
// moment the verify begins, after every write was acknowledged. Its sector
// is erased and written again (the whole flash where the monitor has no
// sector erase), the check passes, and the load completes saying so.
TEST_P(VerifyAfterUpload, AByteTheFlashDoesNotHoldIsRepaired) {
  const Spoil& c = GetParam();
  SimLoad s(c.variant);
  RecordingDisplay& d = s.Display();
  const std::vector<RomRecord> records = Records(c.base, 40, 32);
  const RomFile rom(records);
  const std::uint32_t bad = c.base + 0x123;
  d.on_stage = [&](LoadStage stage) {
    if (stage != LoadStage::kVerify) return;
    std::uint8_t v = s.Board().Mem().PeekBytes(bad, 1)[0];
    s.Board().Mem().Poke(bad, {static_cast<std::uint8_t>(v ^ 0x10)});
  };
  ASSERT_EQ(s.Load(rom.Path()), 0);
  EXPECT_EQ(d.statuses.back(), status::kLoadCompleted);
  EXPECT_EQ(s.RunOf().Outcome(), LoadOutcome::kCompleted);
  for (const RomRecord& r : records) ASSERT_EQ(s.Board().Mem().PeekBytes(r.address, 32), r.data) << std::hex << r.address;
  const bool by_sector = HasSectorErase(c.variant);
  EXPECT_EQ(s.Session().Recovery(), (LoadRecovery{0, 1, by_sector ? 0 : 1}));
  const FlashRange sector = FlashSectorOf(c.variant, bad);
  const std::string repaired = "verify: 1 bytes differ in 1 sector (" + HexAddress(sector.first) + "-" +
                               HexAddress(sector.last) + "): " +
                               (by_sector ? "erased and written again" : "the whole flash erased and the ROM written again") +
                               " (repair 1 of 3)";
  EXPECT_NE(std::find(d.notices.begin(), d.notices.end(), repaired), d.notices.end())
      << ::testing::PrintToString(d.notices);
  EXPECT_EQ(d.notices.back(), std::string("load completed after repairing 1 sector") +
                                  (by_sector ? "" : " (the whole flash erased again)"));
  // Only the erase the monitor has went out: sector erase or the whole one again.
  int sector_erases = 0, whole_erases = 0;
  for (const Bytes& f : HostFrames(s.Board().GetTrace())) {
    sector_erases += f[2] == 0x83;
    whole_erases += f[2] == 0x8F;
  }
  EXPECT_EQ(sector_erases, by_sector ? 1 : 0);
  EXPECT_EQ(whole_erases, by_sector ? 1 : 2);
}

// A cell that never holds what is written into it: three repairs, then the
// verify's failure as before; never "Load file completed ...".
TEST_P(VerifyAfterUpload, ACellThatNeverHoldsFailsAfterThreeRepairs) {
  const Spoil& c = GetParam();
  SimLoad s(c.variant);
  RecordingDisplay& d = s.Display();
  const std::vector<RomRecord> records = Records(c.base, 40, 32);
  const RomFile rom(records);
  const std::uint32_t bad = c.base + 0x123;
  const std::uint8_t expected = records[0x123 / 32].data[0x123 % 32];
  // The flipped bit is one the byte has set: only an erase brings it back.
  const std::uint8_t flip = static_cast<std::uint8_t>(expected & -expected);
  ASSERT_NE(flip, 0);
  s.Board().Flash().SetWeakCell(sim::WeakCell{bad - s.Board().Spec().flash_base, flip, sim::kNanosPerMilli, 0});
  ASSERT_EQ(s.Load(rom.Path()), 0);
  char address[16];
  std::snprintf(address, sizeof address, "0x%06X", bad);
  EXPECT_EQ(d.statuses.back(), std::string("Verify ERROR at ") + address + " ....");
  EXPECT_EQ(std::count(d.statuses.begin(), d.statuses.end(), std::string(status::kLoadCompleted)), 0);
  EXPECT_EQ(s.RunOf().Outcome(), LoadOutcome::kVerifyFailed);
  EXPECT_EQ(d.Lamps(), "GGGGWW");  // neither the upload nor its completion is shown
  EXPECT_FALSE(d.restart_enabled);
  EXPECT_TRUE(d.start_enabled);
  EXPECT_EQ(std::count_if(d.notices.begin(), d.notices.end(),
                          [](const std::string& n) { return n.rfind("verify: 1 bytes differ", 0) == 0; }),
            kRepairRounds);
  char bytes[64];
  std::snprintf(bytes, sizeof bytes, "holds 0x%02X where the ROM has 0x%02X", expected ^ flip, expected);
  EXPECT_NE(d.notices.back().find(bytes), std::string::npos) << d.notices.back();
}

// The board stops answering during the verify: the first address not
// verified is named, and the load is no success.
TEST_P(VerifyAfterUpload, ABoardThatStopsAnsweringFailsTheLoad) {
  const Spoil& c = GetParam();
  SimLoad s(c.variant);
  RecordingDisplay& d = s.Display();
  const RomFile rom(Records(c.base, 40, 32));
  d.on_stage = [&](LoadStage stage) {
    if (stage == LoadStage::kVerify) s.Board().Faults().silent = true;
  };
  ASSERT_EQ(s.Load(rom.Path()), 0);
  char address[16];
  std::snprintf(address, sizeof address, "0x%06X", c.base);
  EXPECT_EQ(d.statuses.back(), std::string("Verify ERROR at ") + address + " ....");
  EXPECT_EQ(s.RunOf().Outcome(), LoadOutcome::kVerifyFailed);
  EXPECT_FALSE(d.restart_enabled);
  ASSERT_FALSE(d.notices.empty());
  EXPECT_NE(d.notices.back().find("stopped answering"), std::string::npos) << d.notices.back();
}

INSTANTIATE_TEST_SUITE_P(Families, VerifyAfterUpload,
                         ::testing::Values(Spoil{"Variant2", 2, 0x400000}, Spoil{"Variant8", 8, 0x400000},
                                           Spoil{"Variant9", 9, 0xC08000}, Spoil{"Variant10", 10, 0xC10000}),
                         [](const auto& i) { return std::string(i.param.name); });

// A differing CRC is narrowed by the CRCs of the sectors and of halves of
// them: only the frames holding the spoiled bytes are read back, not the
// 16 KB range, the notice still counts the exact bytes and names their
// sectors, and the repaired flash holds the ROM.
TEST(VerifyAfterUpload, ADifferingRangeIsNarrowedBeforeItIsReadBack) {
  struct Case {
    int variant;
    std::uint32_t base;
    std::vector<std::uint32_t> bad;  // offsets into the ROM
  };
  const Case cases[] = {
      {9, 0xC08000, {0x2345}},
      {10, 0xC05000, {0x0101, 0x2FFF}},     // 4 KB sectors: two of them
      {2, 0x400000, {0x0100, 0x0101, 0x3F00}},  // one 16 KB sector, two places in it
  };
  constexpr std::uint32_t kRomBytes = 0x4000;
  for (const Case& c : cases) {
    SimLoad s(c.variant);
    RecordingDisplay& d = s.Display();
    const std::vector<RomRecord> records = Records(c.base, kRomBytes / 32, 32);
    const RomFile rom(records);
    d.on_stage = [&](LoadStage stage) {
      if (stage != LoadStage::kVerify) return;
      for (const std::uint32_t off : c.bad) {
        const std::uint8_t v = s.Board().Mem().PeekBytes(c.base + off, 1)[0];
        s.Board().Mem().Poke(c.base + off, {static_cast<std::uint8_t>(v ^ 0x41)});
      }
    };
    ASSERT_EQ(s.Load(rom.Path()), 0) << c.variant;
    EXPECT_EQ(d.statuses.back(), status::kLoadCompleted) << c.variant;
    EXPECT_EQ(s.RunOf().Outcome(), LoadOutcome::kCompleted) << c.variant;
    for (const RomRecord& r : records) ASSERT_EQ(s.Board().Mem().PeekBytes(r.address, 32), r.data) << std::hex << r.address;

    std::vector<DifferingRun> runs;
    for (const std::uint32_t off : c.bad) runs.push_back({c.base + off, c.base + off});
    const std::vector<DifferingRun> held = SectorsHolding(c.variant, runs);
    std::string sectors;
    for (const DifferingRun& r : held) {
      sectors += (sectors.empty() ? "" : ", ") + HexAddress(r.first) + "-" + HexAddress(r.last);
    }
    const std::string repaired = "verify: " + std::to_string(c.bad.size()) + " bytes differ in " +
                                 std::to_string(held.size()) + (held.size() == 1 ? " sector (" : " sectors (") + sectors +
                                 "): ";
    EXPECT_EQ(std::count_if(d.notices.begin(), d.notices.end(),
                            [&](const std::string& n) { return n.rfind(repaired, 0) == 0; }),
              1)
        << ::testing::PrintToString(d.notices);

    // The flash read back: at most two frames around each spoiled byte,
    // where the whole range takes 66.
    int flash_reads = 0;
    for (const Bytes& f : HostFrames(s.Board().GetTrace())) {
      if (f[2] != 0x80 || f.size() < 8) continue;
      const std::uint32_t at = static_cast<std::uint32_t>(f[4]) << 24 | f[5] << 16 | f[6] << 8 | f[7];
      flash_reads += at >= c.base && at < c.base + kRomBytes;
    }
    EXPECT_GE(flash_reads, 1) << c.variant;
    EXPECT_LE(flash_reads, 2 * static_cast<int>(c.bad.size())) << c.variant;
  }
}

// Switched off, the load ends at the upload as it always did.
TEST(VerifyAfterUpload, SwitchedOffSendsNoRead) {
  SimLoad s(9);
  const RomFile rom(Records(0xC08000, 8, 32));
  s.RunOf().SetVerify(false);
  ASSERT_EQ(s.Load(rom.Path()), 0);
  EXPECT_EQ(s.RunOf().Outcome(), LoadOutcome::kCompleted);
  // Only the monitor's own code is read back (from RAM), never the flash.
  for (const Bytes& frame : HostFrames(s.Board().GetTrace())) {
    if (frame[2] == 0x80 && frame.size() > 8) {
      EXPECT_LT(static_cast<std::uint32_t>(frame[4]) << 24 | frame[5] << 16 | frame[6] << 8 | frame[7], 0xC00000u);
    }
    EXPECT_NE(frame[2], 0x8C);
  }
}

// Reading a loaded board (after Restart Receiver, a new connect and monitor)
// gives back the ROM's bytes.
TEST(ReadAfterLoad, GivesBackTheRomsBytes) {
  for (const auto& [variant, base] : {std::pair{9, 0xC08000u}, std::pair{2, 0x400000u}}) {
    SimLoad s(variant);
    const std::vector<RomRecord> records = Records(base, 20, 32);
    const RomFile rom(records);
    ASSERT_EQ(s.Load(rom.Path()), 0) << variant;
    ASSERT_EQ(s.RunOf().Outcome(), LoadOutcome::kCompleted) << variant;
    s.RunOf().RestartReceiver();
    std::vector<std::uint8_t> read;
    EXPECT_EQ(s.RunOf().RunRead(base, 20 * 32, read), LoadOutcome::kCompleted) << variant;
    Bytes want;
    for (const RomRecord& r : records) want.insert(want.end(), r.data.begin(), r.data.end());
    EXPECT_EQ(read, want) << variant;
  }
}

}  // namespace
}  // namespace zz::testing
