// SPDX-License-Identifier: GPL-2.0-or-later
// The load session, the one door of the front ends: the upload's bytes on
// the wire as the run reports them, the port's trace and its close, a port
// that does not open told from a board that does not answer, a stop that is
// cleared for the next run, and a run that lets go of the engine as it ends.
#include <gtest/gtest.h>

#include "tests/common/sim_load.h"

namespace zz::testing {
namespace {

// What a front end is told of the stages and the upload's bytes.
class UploadWatch final : public SilentLoadDisplay {
 public:
  void StageBegins(LoadStage s) override { stage = s; }
  void UploadBytes(std::uint64_t bytes) override {
    EXPECT_EQ(stage, LoadStage::kUpload);
    EXPECT_GE(bytes, last_bytes);
    last_bytes = bytes;
    ++reports;
  }
  void Notice(const std::string& text) override { notices.push_back(text); }

  LoadStage stage = LoadStage::kEnded;
  std::uint64_t last_bytes = 0;
  int reports = 0;
  std::vector<std::string> notices;
};

constexpr char kAbsentPort[] = "/dev/zozuze-absent";

struct UploadCase {
  int variant;
  std::uint32_t rom_base;
  bool stream;
};

// Every upload form: blocks, the whole image, blocks with the other write
// command, the stream. The last count the run gives is every byte the host
// wrote in the upload stage, as the port's trace saw them.
TEST(LoadSession, TheUploadReportsTheBytesTheHostWrote) {
  for (const UploadCase c : {UploadCase{2, 0x400000, false}, UploadCase{8, 0x400000, false},
                             UploadCase{9, 0xC10000, false}, UploadCase{9, 0xC10000, true}}) {
    SCOPED_TRACE(std::to_string(c.variant) + (c.stream ? " streamed" : ""));
    SimLoad s(c.variant);
    LoadSession& session = s.Session();
    UploadWatch watch;
    session.NewRun(watch);
    std::uint64_t written = 0;
    session.SetPortTrace([&](const PortEvent& e) {
      if (e.kind == PortEvent::Kind::kWrite && watch.stage == LoadStage::kUpload) written += e.bytes.size();
    });
    const RomFile rom(Records(c.rom_base, 40, 32));
    session.SetTargetVariant(c.variant);
    session.SetRomFile(rom.Path());
    session.SetStream(c.stream);
    ASSERT_EQ(session.Run(), LoadOutcome::kCompleted) << ::testing::PrintToString(watch.notices);
    EXPECT_GT(watch.reports, 1);
    EXPECT_GT(written, 40u * 32u);
    EXPECT_EQ(watch.last_bytes, written);
  }
}

TEST(LoadSession, TracesThePortUntilItIsClosed) {
  SimLoad s(9);
  LoadSession& session = s.Session();
  std::vector<PortEvent::Kind> kinds;
  session.SetPortTrace([&](const PortEvent& e) { kinds.push_back(e.kind); });
  const RomFile rom(Records(0xC10000, 8, 32));
  EXPECT_FALSE(session.PortOpen());
  ASSERT_EQ(s.Load(rom.Path()), 0);
  EXPECT_TRUE(session.PortOpen());
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.front(), PortEvent::Kind::kOpen);

  session.ClosePort();
  EXPECT_FALSE(session.PortOpen());
  EXPECT_EQ(kinds.back(), PortEvent::Kind::kClose);
  const std::size_t seen = kinds.size();
  session.ClosePort();  // closed already: nothing happens
  session.SetPortTrace({});
  EXPECT_EQ(kinds.size(), seen);
}

// Both end in "Time Out - Cannot connect to target ....", but a script can
// tell them apart.
TEST(LoadSession, APortThatDoesNotOpenIsNotABoardThatDoesNotAnswer) {
  const RomFile rom(Records(0xC10000, 4, 32));
  SimLoad silent(9);
  silent.Board().Faults().silent = true;
  silent.Session().SetRomFile(rom.Path());
  EXPECT_EQ(silent.Session().Run(), LoadOutcome::kCannotConnect);

  VirtualClock clock;
  LoadSession session(clock, PortMap(), FixtureImages());
  UploadWatch watch;
  session.NewRun(watch);
  session.SetPortName(kAbsentPort);
  session.SetTargetVariant(9);
  session.SetRomFile(rom.Path());
  EXPECT_EQ(session.Run(), LoadOutcome::kPortNotOpened);
  EXPECT_FALSE(session.PortOpen());
  ASSERT_FALSE(watch.notices.empty());
  EXPECT_TRUE(watch.notices.front().starts_with(std::string("cannot open ") + kAbsentPort)) << watch.notices.front();
}

// A stop ends the run at once and holds; cleared, the session loads the
// board in a new run.
TEST(LoadSession, AClearedStopLetsTheSessionRunAgain) {
  SimLoad s(9);
  LoadSession& session = s.Session();
  const RomFile rom(Records(0xC10000, 40, 32));
  session.SetRomFile(rom.Path());
  s.Display().on_stage = [&](LoadStage stage) {
    if (stage == LoadStage::kConnect) session.Stop();
  };
  EXPECT_EQ(session.Run(), LoadOutcome::kStopped);
  s.Display().on_stage = {};
  EXPECT_TRUE(session.StopRequested());
  EXPECT_EQ(session.Run(), LoadOutcome::kStopped);  // the stop holds

  session.ClearStop();
  EXPECT_FALSE(session.StopRequested());
  RecordingDisplay next;
  session.NewRun(next);
  session.SetTargetVariant(9);
  session.SetRomFile(rom.Path());
  EXPECT_EQ(session.Run(), LoadOutcome::kCompleted) << ::testing::PrintToString(next.notices);
  EXPECT_EQ(next.statuses.back(), status::kLoadCompleted);
  s.Settle();
  EXPECT_EQ(s.Board().Mem().PeekBytes(0xC10000, 32), Records(0xC10000, 1, 32).front().data);
}

// A stop during the wake-up halts it where it is: the write or break under
// way when it came is the last thing on the wire, not the first of a burst
// of the writes that the cut-short pauses would leave.
TEST(LoadSession, AStopDuringTheWakeUpSendsNothingMore) {
  for (int variant = 1; variant <= 10; ++variant) {
    SCOPED_TRACE("variant " + std::to_string(variant));
    SimLoad s(variant);
    LoadSession& session = s.Session();
    const RomFile rom(Records(FlashMapOf(variant).front().first, 4, 32));
    session.SetTargetVariant(variant);
    session.SetRomFile(rom.Path());
    std::size_t first_write = 0;
    int operations = 0;
    session.SetPortTrace([&](const PortEvent& e) {
      if (e.kind != PortEvent::Kind::kWrite && e.kind != PortEvent::Kind::kBreak) return;
      if (operations++ == 0) {
        if (e.kind == PortEvent::Kind::kWrite) first_write = e.bytes.size();
        session.Stop();
      }
    });
    EXPECT_EQ(session.Run(), LoadOutcome::kStopped);
    s.Settle();
    EXPECT_EQ(operations, 1) << "the port took more writes or breaks after the stop";
    const sim::Trace& wire = s.Board().GetTrace();
    EXPECT_EQ(wire.SentEntries(sim::Dir::kToBoard).size(), first_write);
    EXPECT_LE(wire.Breaks(sim::Dir::kToBoard).size(), first_write == 0 ? 2u : 0u) << "one break at most";
  }
}

// A run that has ended (a new one took its place, or it went out of scope)
// tells its display nothing more of what the engine does.
TEST(LoadSession, AnEndedRunHearsNothingMore) {
  VirtualClock clock;
  LoadEngine engine(clock, PortMap(), FixtureImages());
  engine.SetPortName(kAbsentPort);
  RecordingDisplay gone;
  { LoadRun run(engine, gone); }
  engine.ResetLoadState(9);
  EXPECT_EQ(engine.ConnectTarget(), ConnectResult::kNoAnswer);  // says "cannot open ..." to nobody
  EXPECT_TRUE(gone.notices.empty());

  LoadSession session(clock, PortMap(), FixtureImages());
  session.SetPortName(kAbsentPort);
  RecordingDisplay first;
  RecordingDisplay second;
  session.NewRun(first);
  session.NewRun(second);
  const RomFile rom(Records(0xC10000, 4, 32));
  session.SetTargetVariant(9);
  session.SetRomFile(rom.Path());
  EXPECT_EQ(session.Run(), LoadOutcome::kPortNotOpened);
  EXPECT_TRUE(first.notices.empty());
  EXPECT_TRUE(first.statuses.empty());
  EXPECT_FALSE(second.notices.empty());
}

}  // namespace
}  // namespace zz::testing
