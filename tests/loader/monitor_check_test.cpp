// SPDX-License-Identifier: GPL-2.0-or-later
// The monitor's code read back from RAM: a downloaded monitor that differs
// from its image is never used (nothing is erased), and a monitor found
// running is used as it is only when it is the variant's image.
#include <gtest/gtest.h>

#include "tests/common/sim_load.h"
#include "tests/loader/wire_bursts.h"

namespace zz::testing {
namespace {

// Damages one byte of the monitor in the board's RAM once the download has
// written the image (the bar at its maximum), before the monitor is checked.
class DamageAfterDownload final : public SilentLoadDisplay {
 public:
  DamageAfterDownload(SimLoad& s, std::uint32_t address) : s_(s), address_(address) {}
  void SetProgressPosition(int position) override {
    if (!done_ && position == LoadRun::kMonitorProgressMax) {
      done_ = true;
      Damage(s_, address_);
    }
  }
  void ShowStatus(const std::string& text) override { statuses.push_back(text); }
  void Notice(const std::string& text) override { notices.push_back(text); }
  static void Damage(SimLoad& s, std::uint32_t address) {
    sim::Memory& m = s.Board().Mem();
    m.Write8(address, static_cast<std::uint8_t>(m.Read8(address, 0) ^ 0x5A), 0);
  }
  std::vector<std::string> statuses, notices;

 private:
  SimLoad& s_;
  std::uint32_t address_;
  bool done_ = false;
};

bool Sent(SimLoad& s, std::uint8_t code) {
  for (const Bytes& frame : HostFrames(s.Board().GetTrace())) {
    if (frame[2] == code) return true;
  }
  return false;
}

TEST(MonitorCheck, ADownloadThatDiffersFromTheImageErasesNothing) {
  for (const auto& [variant, letter] : {std::pair{9, 'A'}, std::pair{2, 'D'}}) {
    SimLoad s(variant);
    DamageAfterDownload display(s, ImageBase(letter) + 37);
    s.Session().NewRun(display);
    s.Session().SetTargetVariant(variant);
    const RomFile rom(Records(variant == 9 ? 0xC10000 : 0x400000, 4, 32));
    s.Session().SetRomFile(rom.Path());
    EXPECT_EQ(s.Session().Run(), LoadOutcome::kDownloadFailed) << variant;
    ASSERT_FALSE(display.statuses.empty());
    EXPECT_EQ(display.statuses.back(), status::kDownloadAborted) << variant;
    ASSERT_FALSE(display.notices.empty());
    EXPECT_NE(display.notices.back().find("is not image"), std::string::npos) << display.notices.back();
    EXPECT_FALSE(Sent(s, 0x8F)) << variant;  // no erase
    for (const std::string& shown : display.statuses) EXPECT_NE(shown, status::kLoadCompleted);
  }
}

// A load leaves the monitor running. The command line's next run finds it
// at its speed and uses it without a download; the window's connect does
// not look for it; a monitor that is not the image ends in "RERIZU is
// running ...." before anything is erased.
TEST(MonitorCheck, AMonitorFoundRunningIsUsedOnlyWhenItIsTheImage) {
  for (const auto& [variant, letter] : {std::pair{9, 'A'}, std::pair{2, 'D'}}) {
    const RomFile rom(Records(variant == 9 ? 0xC10000 : 0x400000, 4, 32));
    SimLoad s(variant);
    ASSERT_EQ(s.Load(rom.Path()), 0);
    ASSERT_EQ(s.Session().Outcome(), LoadOutcome::kCompleted);

    const auto run_again = [&](bool finds) {
      s.Session().NewRun(s.Display());
      s.Session().SetTargetVariant(variant);
      s.Session().SetRomFile(rom.Path());
      s.Session().SetFindsMonitor(finds);
      return s.Session().Run();
    };
    EXPECT_EQ(run_again(false), LoadOutcome::kCannotConnect) << variant;

    const std::size_t frames_before = HostFrames(s.Board().GetTrace()).size();
    EXPECT_EQ(run_again(true), LoadOutcome::kCompleted) << variant;
    EXPECT_TRUE(s.Session().FoundMonitorRunning());
    const std::vector<Bytes> frames = HostFrames(s.Board().GetTrace());
    for (std::size_t i = frames_before; i < frames.size(); ++i) EXPECT_NE(frames[i][2], 0x81) << variant;  // no download

    DamageAfterDownload::Damage(s, ImageBase(letter) + 3);
    EXPECT_EQ(run_again(true), LoadOutcome::kMonitorAlreadyRunning) << variant;
    EXPECT_EQ(s.Display().statuses.back(), status::kAlreadyRunning);
    EXPECT_NE(s.Display().notices.back().find("restart the board"), std::string::npos) << s.Display().notices.back();
    const std::vector<Bytes> after = HostFrames(s.Board().GetTrace());
    for (std::size_t i = frames.size(); i < after.size(); ++i) EXPECT_NE(after[i][2], 0x8F) << variant;
  }
}

}  // namespace
}  // namespace zz::testing
