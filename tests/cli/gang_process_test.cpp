// SPDX-License-Identifier: GPL-2.0-or-later
// Gang loads run as processes: in-process simulated boards (sim:N#K) next to
// zozuze-board processes on pseudo-terminals, as a production line would
// drive a rack of boards. Real time, small ROMs.
#include <signal.h>
#include <sys/file.h>

#include <algorithm>

#include "cli/exit_codes.h"
#include "cli/output_paths.h"
#include "tests/board/board_processes.h"
#include "tests/cli/silent_line.h"

namespace zz::testing {
namespace {

class GangLoad : public BoardProcesses {
 protected:
  // A zozuze-board of variant 9 on a pseudo-terminal; its flash goes to
  // `flash` when it is stopped.
  std::unique_ptr<Server> PtyBoard(const std::string& name, const fs::path& flash) {
    return std::make_unique<Server>(dir_, std::vector<std::string>{ZOZUZE_BOARD_EXE, "--variant", "9", "--pty",
                                                                   "--flash-out", flash.string()},
                                    name);
  }
  static std::vector<std::string> Load(const std::vector<std::string>& ports, std::vector<std::string> more) {
    std::vector<std::string> args = {"load"};
    for (const std::string& p : ports) args.insert(args.end(), {"--port", p});
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
};

// The table's line of `port`, or "".
std::string TableLine(const std::string& out, const std::string& port) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(port + " ")) return line;
  }
  return "";
}

bool Free(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  const bool unlocked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return unlocked;
}

TEST_F(GangLoad, FourBoardsOfOneVariantEachHoldTheRom) {
  const fs::path rom = SmallRom(9);
  auto board1 = PtyBoard("board1", dir_ / "board1.s3");
  auto board2 = PtyBoard("board2", dir_ / "board2.s3");
  ASSERT_TRUE(board1->Running() && board2->Running()) << board1->Errors() << board2->Errors();
  const std::vector<std::string> ports = {"sim:9#1", board1->FirstLine(), "sim:9#2", board2->FirstLine()};

  const Finished f = Cli(Load(ports, {"--rom", rom.string(), "--sim-flash", "flash.s3", "--trace", "trace.txt"}));
  ASSERT_EQ(f.status, cli::kExitOk) << f.out << f.err;
  // Into a pipe every line of a board begins with its port; then the table.
  const std::string table = f.out.substr(f.out.find("port "));
  std::istringstream lines(f.out.substr(0, f.out.size() - table.size()));
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::any_of(ports.begin(), ports.end(), [&](const std::string& p) { return line.starts_with(p + ": "); }))
        << line;
  }
  for (const std::string& port : ports) {
    EXPECT_NE(f.out.find(port + ": status: Load file completed ..."), std::string::npos) << port;
    EXPECT_NE(TableLine(table, port).find(" completed "), std::string::npos) << table;
    const std::string trace = Slurp(dir_ / cli::PerBoardPath("trace.txt", port));
    EXPECT_NE(trace.find(" open  "), std::string::npos) << port;
  }
  EXPECT_NE(table.find("result: 4 of 4 boards completed (exit 0)"), std::string::npos) << table;

  EXPECT_EQ(FirstMissing(rom, dir_ / "flash.sim_9_1.s3"), "");
  EXPECT_EQ(FirstMissing(rom, dir_ / "flash.sim_9_2.s3"), "");
  EXPECT_EQ(board1->Stop(), 0) << board1->Errors();
  EXPECT_EQ(board2->Stop(), 0) << board2->Errors();
  EXPECT_EQ(FirstMissing(rom, dir_ / "board1.s3"), "");
  EXPECT_EQ(FirstMissing(rom, dir_ / "board2.s3"), "");
}

// A silent board fails alone; the exit status is that of the first failed
// board in port order (an absent port after it fails earlier in time).
TEST_F(GangLoad, ASilentBoardFailsAloneAndIsNamed) {
  const fs::path rom = SmallRom(9);
  auto board = PtyBoard("board", dir_ / "board.s3");
  SilentLine silent;
  ASSERT_TRUE(board->Running() && !silent.Slave().empty()) << board->Errors();
  const std::vector<std::string> ports = {"sim:9#1", silent.Slave(), board->FirstLine(), "/dev/zozuze-absent"};

  const Finished f = Cli(Load(ports, {"--rom", rom.string(), "--json"}));
  EXPECT_EQ(f.status, cli::kExitCannotConnect) << f.out << f.err;
  std::istringstream lines(f.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("{\"event\":\"summary\"")) continue;
    EXPECT_TRUE(line.starts_with("{\"event\":") && line.find(",\"port\":\"") != std::string::npos) << line;
  }
  const std::string summary = f.out.substr(f.out.find("{\"event\":\"summary\""));
  for (const auto& [port, outcome] : std::vector<std::pair<std::string, std::string>>{
           {"sim:9#1", "completed"}, {silent.Slave(), "cannot-connect"}, {board->FirstLine(), "completed"},
           {"/dev/zozuze-absent", "port-not-opened"}}) {
    EXPECT_NE(summary.find("{\"port\":\"" + port + "\",\"outcome\":\"" + outcome + "\""), std::string::npos)
        << port << ": " << summary;
  }
  EXPECT_NE(summary.find("\"completed\":2,\"exit\":4}"), std::string::npos) << summary;
  EXPECT_EQ(board->Stop(), 0) << board->Errors();
  EXPECT_EQ(FirstMissing(rom, dir_ / "board.s3"), "");
}

// Ctrl-C in the middle stops every board and closes every port: the lines
// are free for the next program, the board processes serve on.
TEST_F(GangLoad, CtrlCStopsEveryBoardAndClosesEveryPort) {
  const fs::path rom = SmallRom(9);
  auto board = PtyBoard("board", dir_ / "board.s3");
  SilentLine silent;
  ASSERT_TRUE(board->Running() && !silent.Slave().empty()) << board->Errors();
  const std::vector<std::string> ports = {"sim:9#1", board->FirstLine(), silent.Slave()};
  std::vector<std::string> args = Load(ports, {"--rom", rom.string()});
  args.insert(args.begin(), ZOZUZE_CLI_EXE);
  const pid_t pid = SpawnIn(dir_, args, dir_ / "cli.out", dir_ / "cli.err");
  ASSERT_GT(pid, 0);
  ::usleep(2000 * 1000);  // connecting, or the monitor on its way down
  ::kill(pid, SIGINT);
  EXPECT_EQ(Reap(pid), cli::kExitStopped) << Slurp(dir_ / "cli.out") << Slurp(dir_ / "cli.err");
  const std::string out = Slurp(dir_ / "cli.out");
  for (const std::string& port : ports) EXPECT_NE(TableLine(out, port).find(" stopped "), std::string::npos) << out;
  // Stopped at once: no board went on to its erase.
  EXPECT_EQ(out.find("Erasing FLASH memory"), std::string::npos) << out;
  EXPECT_TRUE(Free(silent.Slave()));
  EXPECT_TRUE(Free(board->FirstLine()));
  EXPECT_EQ(board->Stop(), 0) << "the board process did not serve on: " << board->Errors();
}

// Simulated boards on virtual time: each board runs on a clock of its own.
TEST_F(GangLoad, FastSimulatedBoardsEachRunOnTheirOwnClock) {
  const fs::path rom = SmallRom(9);
  const std::vector<std::string> ports = {"sim:9#1", "sim:9#2", "sim:9#3"};
  const Finished f = Cli(Load(ports, {"--rom", rom.string(), "--fast", "--sim-flash", "flash.s3"}));
  ASSERT_EQ(f.status, cli::kExitOk) << f.out << f.err;
  for (const std::string& port : ports) {
    EXPECT_EQ(FirstMissing(rom, dir_ / cli::PerBoardPath("flash.s3", port)), "") << port;
  }
}

// Refused before any port is opened.
TEST_F(GangLoad, BadGangsAreRefusedBeforeAnythingStarts) {
  const fs::path rom = SmallRom(9);
  fs::copy_file(rom, dir_ / "r.sim_9_2.s3");
  fs::create_directories(dir_ / "traces");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {"one port twice", Load({"sim:9", "sim:9#2", "sim:9"}, {"--fast"}), "--port sim:9 and --port sim:9 are one port"},
      {"one port by two names", Load({"COM5", "sim:9#1"}, {"--fast", "--port-map", "COM5=sim:9#1"}),
       "--port COM5 and --port sim:9#1 are one port (sim:9#1)"},
      {"a board's file is the ROM", Load({"sim:9#1", "sim:9#2"}, {"--fast", "--rom", "r.sim_9_2.s3", "--sim-flash", "r.s3"}),
       "--sim-flash (sim:9#2) r.sim_9_2.s3 is the input file r.sim_9_2.s3"},
      {"two boards' files are one", Load({"/dev/zz:a", "/dev/zz_a"}, {"--trace", "t.txt"}), "is the same file as"},
      {"a real port on virtual time", Load({"sim:9#1", "/dev/null"}, {"--fast"}), "not /dev/null"},
      {"a folder for the traces", Load({"sim:9#1", "sim:9#2"}, {"--fast", "--trace", "traces"}), "is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Finished f = Cli(c.args);
    EXPECT_EQ(f.status, cli::kExitBadArguments) << f.out << f.err;
    EXPECT_NE(f.err.find(c.says), std::string::npos) << f.err;
    EXPECT_EQ(f.out, "");
  }
  EXPECT_EQ(Slurp(dir_ / "r.sim_9_2.s3"), Slurp(rom));
}

}  // namespace
}  // namespace zz::testing
