// SPDX-License-Identifier: GPL-2.0-or-later
// zozuze-cli station over three positions on pseudo-terminals, as a line
// runs it: zozuze-board processes started and stopped under each position's
// name (a link to the board's terminal), a board whose verify fails, a line
// that never answers, the operator's key, and SIGTERM at the end. Real time,
// tiny ROMs, boards of variant 10 (their erase is short).
#include <signal.h>

#include <chrono>
#include <thread>

#include "cli/exit_codes.h"
#include "cli/station.h"
#include "tests/board/board_processes.h"
#include "tests/cli/silent_line.h"
#include "tests/records/record_fixture.h"

namespace zz::testing {
namespace {

using namespace std::chrono_literals;

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Station : public RecordFolder {
 protected:
  // A variant-10 board on a new pseudo-terminal, reached by the link `position`.
  std::unique_ptr<Server> Board(const std::string& position, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {ZOZUZE_BOARD_EXE, "--variant", "10", "--pty"};
    args.insert(args.end(), more.begin(), more.end());
    auto board = std::make_unique<Server>(dir_, args, dir_ / (position + ".err"));
    if (board->Running()) Link(position, board->FirstLine());
    return board;
  }
  void Link(const std::string& position, const std::string& device) {
    fs::remove(dir_ / (position + ".new"));
    fs::create_symlink(device, dir_ / (position + ".new"));
    fs::rename(dir_ / (position + ".new"), dir_ / position);
  }
  // Waits (up to a minute) until the station's output holds `part` `times` times.
  bool WaitFor(const std::string& part, std::size_t times = 1) {
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      if (Count(Slurp(dir_ / "station.out"), part) >= times) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  std::string Event(const std::string& port, const std::string& result) {
    return "{\"event\":\"board\",\"port\":\"" + (dir_ / port).string() + "@10\",\"result\":\"" + result + (result.empty() ? "" : "\"");
  }
};

TEST_F(Station, BoardsComeAndGoEachLoadedOnceRecordedOncePositionsApart) {
  const fs::path rom = TinyRom();
  auto a = Board("pos1");
  auto weak = Board("pos2", {"--faults", "fade=0xC08011"});
  SilentLine silent;
  ASSERT_TRUE(a->Running() && weak->Running() && !silent.Slave().empty());
  Link("pos3", silent.Slave());

  int keys[2];
  ASSERT_EQ(::pipe2(keys, O_CLOEXEC), 0);
  std::vector<std::string> args = {ZOZUZE_CLI_EXE, "station", "--rom", rom.string(), "--record", "r.db", "--json"};
  for (const char* p : {"pos1", "pos2", "pos3"}) args.insert(args.end(), {"--port", (dir_ / p).string() + "@10"});
  const pid_t station = SpawnIn(dir_, args, dir_ / "station.out", dir_ / "station.err", -1, keys[0]);
  ::close(keys[0]);
  ASSERT_GT(station, 0);

  // The good board is loaded while the weak one is still being repaired
  // and the silent line keeps its position waiting.
  ASSERT_TRUE(WaitFor(Event("pos1", "loaded"))) << Slurp(dir_ / "station.out") << Slurp(dir_ / "station.err");
  EXPECT_EQ(Count(Slurp(dir_ / "station.out"), Event("pos2", "")), 0u) << "pos1 waited for pos2";
  ASSERT_TRUE(WaitFor(Event("pos2", "failed")));
  ASSERT_TRUE(WaitFor("\"state\":\"no board\""));

  // Another board in position 1: the old one goes, the new one comes.
  EXPECT_EQ(a->Stop(), 0);
  ASSERT_TRUE(WaitFor("\"port\":\"" + (dir_ / "pos1").string() + "@10\",\"state\":\"absent\""));
  auto b = Board("pos1", {"--flash-out", (dir_ / "b.s3").string()});
  ASSERT_TRUE(b->Running());
  ASSERT_TRUE(WaitFor(Event("pos1", "loaded"), 2)) << Slurp(dir_ / "station.out");
  // The failed board stays failed until something changes at its position.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(Count(Slurp(dir_ / "station.out"), Event("pos2", "")), 1u);

  // The operator's key re-arms position 1: its board holds the ROM.
  ASSERT_EQ(::write(keys[1], "1", 1), 1);
  ASSERT_TRUE(WaitFor(Event("pos1", "already loaded"))) << Slurp(dir_ / "station.out");

  ::kill(station, SIGTERM);
  EXPECT_EQ(Reap(station), cli::kExitTerminated) << Slurp(dir_ / "station.err");
  ::close(keys[1]);
  const std::string out = Slurp(dir_ / "station.out");
  EXPECT_NE(out.find("{\"port\":\"" + (dir_ / "pos1").string() + "@10\",\"loaded\":2,\"failed\":0,\"already_loaded\":1}"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("{\"port\":\"" + (dir_ / "pos2").string() + "@10\",\"loaded\":0,\"failed\":1,\"already_loaded\":0}"),
            std::string::npos);
  EXPECT_NE(out.find("{\"port\":\"" + (dir_ / "pos3").string() + "@10\",\"loaded\":0,\"failed\":0,\"already_loaded\":0}"),
            std::string::npos);
  EXPECT_EQ(out.find(Event("pos3", "")), std::string::npos) << "a line that never answered holds no board";

  // One row per board handled, none for the silent line.
  std::vector<std::string> rows;
  for (const records::LoadRecord& r : Rows(dir_ / "r.db")) {
    rows.push_back(fs::path(r.port).filename().string() + " " + r.outcome + " " + r.verify);
    EXPECT_EQ(r.command, "station");
    if (r.outcome == "verify-failed") {
      EXPECT_EQ(r.first_bad_address, 0xC08011);
    }
  }
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"pos1@10 already-loaded match", "pos1@10 completed match",
                                            "pos1@10 completed match", "pos2@10 verify-failed mismatch"}));

  // Every port closed; the boards serve on, the second one holding the ROM.
  EXPECT_TRUE(PortFree(silent.Slave()));
  EXPECT_TRUE(PortFree(b->FirstLine()));
  EXPECT_EQ(b->Stop(), 0);
  EXPECT_EQ(FirstMissing(rom, dir_ / "b.s3"), "");
  EXPECT_EQ(weak->Stop(), 0);
}

// Two positions whose links named nothing when the station began, and
// then reach one board: it is served at one of them, opened by no other.
TEST_F(Station, TwoNamesThatComeToReachOneLineServeItsBoardOnce) {
  const fs::path rom = TinyRom();
  Link("pa", (dir_ / "line").string());
  Link("pb", (dir_ / "line").string());
  std::vector<std::string> args = {ZOZUZE_CLI_EXE, "station", "--rom", rom.string(), "--record", "r.db", "--json"};
  for (const char* p : {"pa", "pb"}) args.insert(args.end(), {"--port", (dir_ / p).string() + "@10"});
  const pid_t station = SpawnIn(dir_, args, dir_ / "station.out", dir_ / "station.err");
  ASSERT_GT(station, 0);
  EXPECT_TRUE(WaitFor("\"state\":\"absent\"", 2)) << Slurp(dir_ / "station.err");
  auto board = Board("line");
  EXPECT_TRUE(board->Running());
  const bool served = board->Running() && WaitFor("\"event\":\"board\"") && WaitFor("\"state\":\"same port\"");
  EXPECT_TRUE(served) << Slurp(dir_ / "station.out") << Slurp(dir_ / "station.err");
  // Long enough for the other position to have tried its wake-up again.
  if (served) std::this_thread::sleep_for(3s);
  ::kill(station, SIGTERM);
  EXPECT_EQ(Reap(station), cli::kExitTerminated) << Slurp(dir_ / "station.err");
  ASSERT_TRUE(board->Running());
  const std::string out = Slurp(dir_ / "station.out");
  EXPECT_EQ(Count(out, "\"event\":\"board\""), 1u) << out;
  EXPECT_EQ(Count(out, "\"result\":\"loaded\""), 1u) << out;
  EXPECT_EQ(Count(out, "\"state\":\"busy\""), 0u) << out;
  EXPECT_EQ(Rows(dir_ / "r.db").size(), 1u);
  EXPECT_TRUE(PortFree(board->FirstLine()));
  EXPECT_EQ(board->Stop(), 0);
}

TEST(StationKeys, EachPositionHasItsKey) {
  EXPECT_EQ(cli::PositionOfKey('1'), 0);
  EXPECT_EQ(cli::PositionOfKey('9'), 8);
  EXPECT_EQ(cli::PositionOfKey('a'), 9);
  EXPECT_EQ(cli::PositionOfKey('z'), 34);
  for (const char other : {'0', 'A', '\n', ' ', '\0', '\x1b'}) EXPECT_EQ(cli::PositionOfKey(other), -1) << int(other);
}

TEST(StationPorts, ANodeMadeAgainIsAnotherBoard) {
  SilentLine first;
  const cli::PortPresence seen = cli::LookAtPort(first.Slave(), true);
  EXPECT_TRUE(seen.present);
  EXPECT_FALSE(seen.identity.empty());
  EXPECT_EQ(cli::LookAtPort(first.Slave(), true).identity, seen.identity);
  const cli::PortPresence gone = cli::LookAtPort("/dev/zozuze-no-such-port", true);
  EXPECT_FALSE(gone.present);
  EXPECT_NE(gone.why.find("No such file"), std::string::npos);
  EXPECT_TRUE(cli::LookAtPort("sim:9", false).present);
}

}  // namespace
}  // namespace zz::testing
