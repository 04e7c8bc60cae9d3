// SPDX-License-Identifier: GPL-2.0-or-later
// The change to the monitor's speed after the download. A plain load sends
// CmdSetBaud as it always has (five sendings where the monitor answers at
// its new speed, which the host cannot hear at the old one); a load with
// the touched erase or the stream listens at the new speed after each
// sending, and sends again only when nothing answered there.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/common/sim_load.h"
#include "tests/loader/wire_bursts.h"

namespace zz::testing {
namespace {

constexpr std::uint8_t kSetBaud = 0x86;

struct Options {
  bool touched;
  bool stream;
};

void Apply(SimLoad& s, const Options& o, const RomFile& rom) {
  s.Session().SetEraseTouched(o.touched);
  s.Session().SetStream(o.stream);
  s.Session().SetRomFile(rom.Path());
}

std::vector<Bytes> FramesOf(SimLoad& s, std::uint8_t code) {
  std::vector<Bytes> out;
  for (Bytes& f : HostFrames(s.Board().GetTrace())) {
    if (f[2] == code) out.push_back(std::move(f));
  }
  return out;
}

// Where the first CmdSetBaud frame begins among the characters the host
// sends the board.
std::uint64_t FirstSetBaudAt(const sim::Trace& trace) {
  const Bytes b = trace.Sent(sim::Dir::kToBoard, 0, 0);
  const Bytes head = {0x02, 0x00, kSetBaud, 0x01};
  return static_cast<std::uint64_t>(std::search(b.begin(), b.end(), head.begin(), head.end()) - b.begin());
}

std::uint32_t RomBase(int variant) { return variant >= 9 ? 0xC10000 : 0x400000; }

TEST(BaudSwitch, APlainLoadSendsItAsAlwaysAndAnOptionListensAtTheNewSpeed) {
  struct Case {
    int variant;
    Options options;
    std::size_t sendings;
  };
  const Case cases[] = {
      {9, {false, false}, 5},  {9, {true, false}, 1},  {9, {false, true}, 1}, {10, {false, false}, 5},
      {10, {true, true}, 1},   {2, {false, false}, 1}, {2, {true, false}, 1},
  };
  for (const Case& c : cases) {
    const std::string at = "variant " + std::to_string(c.variant) + (c.options.touched ? " touched" : "") +
                           (c.options.stream ? " stream" : "");
    SimLoad s(c.variant);
    const RomFile rom(Records(RomBase(c.variant), 4, 32));
    Apply(s, c.options, rom);
    EXPECT_EQ(s.Session().Run(), LoadOutcome::kCompleted) << at;
    EXPECT_EQ(FramesOf(s, kSetBaud).size(), c.sendings) << at;
    // Where the host listens at the new speed it probes there right after
    // the command: the monitor answers it at once.
    const std::vector<std::string> bursts = Bursts(s.Board().GetTrace());
    const bool probed = std::any_of(bursts.begin(), bursts.end(), [](const std::string& b) {
      return b.starts_with("host 115200") && b.ends_with(": 05 0A 14 28");
    });
    EXPECT_EQ(probed, c.variant >= 9 && (c.options.touched || c.options.stream)) << at;
  }
}

TEST(BaudSwitch, ACommandLostOnTheWayIsSentAgainAtTheOldSpeed) {
  std::uint64_t set_baud_at = 0;
  {
    SimLoad clean(9);
    const RomFile rom(Records(RomBase(9), 4, 32));
    Apply(clean, {true, true}, rom);
    ASSERT_EQ(clean.Session().Run(), LoadOutcome::kCompleted);
    set_baud_at = FirstSetBaudAt(clean.Board().GetTrace());
  }
  SimLoad s(9);
  // The command code lost: the monitor drops the frame and stays at 9600.
  s.Board().GetChannel(0).Faults(sim::Dir::kToBoard).drop_at = {set_baud_at + 2};
  const RomFile rom(Records(RomBase(9), 4, 32));
  Apply(s, {true, true}, rom);
  EXPECT_EQ(s.Session().Run(), LoadOutcome::kCompleted);
  const std::vector<std::string> bursts = Bursts(s.Board().GetTrace());
  // The second sending goes at the speed the monitor still listens at.
  const auto resent = std::find(bursts.begin(), bursts.end(), "host 9600 8N1: 02 00 86 01 0E 95 03");
  ASSERT_NE(resent, bursts.end());
  EXPECT_EQ(FramesOf(s, kSetBaud).size(), 1u);  // the first one damaged, not a frame
  EXPECT_TRUE(s.Board().Flash().Stats().sector_erases > 0);
}

// A monitor that never answers at the new speed: after five sendings the
// host goes on as a plain load does (the pause, the host at the monitor's
// speed), and the check of the monitor decides.
TEST(BaudSwitch, AMonitorSilentAtTheNewSpeedFailsTheDownloadAndErasesNothing) {
  SimLoad s(9);
  s.Board().Faults().silent_monitor = true;
  const RomFile rom(Records(RomBase(9), 4, 32));
  Apply(s, {true, false}, rom);
  EXPECT_EQ(s.Session().Run(), LoadOutcome::kDownloadFailed);
  EXPECT_EQ(FramesOf(s, kSetBaud).size(), 5u);
  EXPECT_EQ(s.Board().Flash().Stats().sector_erases, 0u);
  EXPECT_NE(s.Session().Outcome(), LoadOutcome::kCompleted);
}

}  // namespace
}  // namespace zz::testing
