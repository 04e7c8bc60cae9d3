// SPDX-License-Identifier: GPL-2.0-or-later
// "Load file completed ..." only when the flash holds the ROM: the verify
// after the upload catches a byte the flash does not hold and a board that
// stops answering, on both families and the whole-image form.
#include <gtest/gtest.h>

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
// moment the verify begins, after every write was acknowledged.
TEST_P(VerifyAfterUpload, AByteTheFlashDoesNotHoldFailsTheLoad) {
  const Spoil& c = GetParam();
  SimLoad s(c.variant);
  RecordingDisplay& d = s.Display();
  const RomFile rom(Records(c.base, 40, 32));
  const std::uint32_t bad = c.base + 0x123;
  d.on_stage = [&](LoadStage stage) {
    if (stage != LoadStage::kVerify) return;
    std::uint8_t v = s.Board().Mem().PeekBytes(bad, 1)[0];
    s.Board().Mem().Poke(bad, {static_cast<std::uint8_t>(v ^ 0x10)});
  };
  ASSERT_EQ(s.Load(rom.Path()), 0);
  char address[16];
  std::snprintf(address, sizeof address, "0x%06X", bad);
  EXPECT_EQ(d.statuses.back(), std::string("Verify ERROR at ") + address + " ....");
  EXPECT_EQ(d.statuses[d.statuses.size() - 2], status::kVerifying);
  EXPECT_EQ(s.RunOf().Outcome(), LoadOutcome::kVerifyFailed);
  EXPECT_EQ(d.Lamps(), "GGGGGW");  // Up Load Completed stays off
  EXPECT_FALSE(d.restart_enabled);
  EXPECT_TRUE(d.start_enabled);
  ASSERT_FALSE(d.notices.empty());
  EXPECT_NE(d.notices.back().find(address), std::string::npos) << d.notices.back();
  const std::uint8_t expected = Records(c.base, 40, 32)[0x123 / 32].data[0x123 % 32];
  char bytes[64];
  std::snprintf(bytes, sizeof bytes, "holds 0x%02X where the ROM has 0x%02X", expected ^ 0x10, expected);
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

// Switched off, the load ends at the upload as it always did.
TEST(VerifyAfterUpload, SwitchedOffSendsNoRead) {
  SimLoad s(9);
  const RomFile rom(Records(0xC08000, 8, 32));
  s.RunOf().SetVerify(false);
  ASSERT_EQ(s.Load(rom.Path()), 0);
  EXPECT_EQ(s.RunOf().Outcome(), LoadOutcome::kCompleted);
  for (const Bytes& frame : HostFrames(s.Board().GetTrace())) {
    EXPECT_NE(frame[2], 0x80);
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
