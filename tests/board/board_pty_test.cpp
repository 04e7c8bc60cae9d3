// SPDX-License-Identifier: GPL-2.0-or-later
// zozuze-board on a pseudo-terminal: the loader opens it as a serial device.
#include <signal.h>

#include <chrono>
#include <thread>

#include "tests/board/board_processes.h"

namespace zz::testing {
namespace {

// Plain, and with options (the host then listens at the monitor's new speed
// right after CmdSetBaud): a terminal takes the host's bytes before they are
// on the line, as an adapter's buffer does.
TEST_F(BoardProcesses, LoadThroughAPseudoTerminalLeavesTheRomInTheFlash) {
  const std::vector<std::vector<std::string>> option_sets = {{}, {"--erase", "touched", "--stream"}};
  for (const std::vector<std::string>& options : option_sets) {
    const fs::path rom = SmallRom(9);
    const fs::path flash = dir_ / "flash.s3";
    auto board = StartBoard({"--variant", "9", "--pty", "--flash-out", flash.string()});
    ASSERT_TRUE(board->Running()) << board->Errors();
    ASSERT_TRUE(board->FirstLine().starts_with("/dev/")) << board->FirstLine();

    std::vector<std::string> args = {"load", "--port", board->FirstLine(), "--rom", rom.string()};
    args.insert(args.end(), options.begin(), options.end());
    const Finished f = Cli(args);
    EXPECT_EQ(f.status, 0) << f.out << f.err;
    EXPECT_NE(f.out.find("Load file completed"), std::string::npos) << f.out;

    // SIGINT ends it as cleanly as SIGTERM, with the flash written out.
    EXPECT_EQ(board->Stop(SIGINT), 0) << board->Errors();
    EXPECT_EQ(FirstMissing(rom, flash), "");
    fs::remove(flash);
  }
}

// Behind a 16 ms adapter latency every answer comes late and the load still
// completes; the trace says the pseudo-terminal has no low-latency mode.
TEST_F(BoardProcesses, ALoadBehindAUsbAdapterLatencyCompletesAndTheTraceNotesTheLowLatencyMode) {
  const fs::path rom = SmallRom(9);
  const fs::path flash = dir_ / "flash.s3";
  const fs::path trace = dir_ / "trace.txt";
  auto board = StartBoard({"--variant", "9", "--pty", "--usb-latency", "16", "--flash-out", flash.string()});
  ASSERT_TRUE(board->Running()) << board->Errors();
  const Finished f = Cli({"load", "--port", board->FirstLine(), "--rom", rom.string(), "--trace", trace.string()});
  EXPECT_EQ(f.status, 0) << f.out << f.err;
  EXPECT_NE(f.out.find("Load file completed"), std::string::npos) << f.out;
  EXPECT_NE(Slurp(trace).find("note  low-latency mode (ASYNC_LOW_LATENCY) not available"), std::string::npos);
  EXPECT_EQ(board->Stop(SIGTERM), 0) << board->Errors();
  EXPECT_EQ(FirstMissing(rom, flash), "");
}

// One board that lasts through a day's commands: each finds it as the last
// one left it (restarted into its firmware, or with the monitor running).
TEST_F(BoardProcesses, OneLastingBoardServesEveryCommandInTurn) {
  const fs::path rom = SmallRom(9);
  const fs::path other = dir_ / "other.rom";
  {
    std::ofstream o(other, std::ios::binary);
    o << S3(0xC08000, Bytes(32, 0x5A)) << "\r\nS70500000000FA\r\n";
  }
  const fs::path flash = dir_ / "flash.s3";
  auto board = StartBoard({"--variant", "9", "--pty", "--flash-out", flash.string()});
  ASSERT_TRUE(board->Running()) << board->Errors();
  const std::string port = board->FirstLine();
  struct Step {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Step steps[] = {
      {{"load", "--rom", rom.string(), "--restart"}, 0, "Load file completed"},
      {{"read", "--from", "0xC08000", "--to", "0xC0807F", "-o", (dir_ / "backup.s3").string()}, 0, "restart sent"},
      {{"load", "--rom", rom.string()}, 0, "Load file completed"},
      {{"verify", "--rom", rom.string()}, 0, "monitor image A found running"},
      {{"verify", "--rom", rom.string()}, 0, "verify completed"},
      {{"verify", "--rom", other.string()}, 12, "Verify ERROR at 0xC08000"},
      {{"load", "--rom", rom.string()}, 0, "Load file completed"},
  };
  for (const Step& step : steps) {
    std::vector<std::string> args = step.args;
    args.insert(args.end(), {"--port", port});
    const Finished f = Cli(args);
    EXPECT_EQ(f.status, step.status) << args[0] << "\n" << f.out << f.err;
    EXPECT_NE(f.out.find(step.says), std::string::npos) << args[0] << "\n" << f.out;
    if (step.status != 0) {
      EXPECT_EQ(f.out.find("completed:"), std::string::npos) << f.out;
      EXPECT_EQ(f.out.find("Load file completed"), std::string::npos) << f.out;
    }
  }
  // The backup holds what the first load wrote.
  const auto backup = BytesOf(dir_ / "backup.s3");
  const auto want = BytesOf(rom);
  for (const auto& [address, value] : backup) {
    if (want.count(address) != 0) {
      EXPECT_EQ(value, want.at(address)) << std::hex << address;
    }
  }
  EXPECT_EQ(board->Stop(), 0) << board->Errors();
  EXPECT_EQ(FirstMissing(rom, flash), "");
}

// The board's process ends while the loader waits for the erase (an adapter
// pulled out): the loader notices at once, says why, and fails the stage.
TEST_F(BoardProcesses, AVanishedLineEndsTheStageAtOnce) {
  const fs::path rom = SmallRom(9);
  auto board = StartBoard({"--variant", "9", "--pty"});
  ASSERT_TRUE(board->Running()) << board->Errors();
  const fs::path out = dir_ / "cli.out";
  const pid_t cli = SpawnIn(dir_, {ZOZUZE_CLI_EXE, "load", "--port", board->FirstLine(), "--rom", rom.string()}, out,
                            dir_ / "cli.err");
  ASSERT_GT(cli, 0);
  using Steady = std::chrono::steady_clock;
  const auto give_up = Steady::now() + std::chrono::seconds(60);
  while (Slurp(out).find("Erasing FLASH") == std::string::npos && Steady::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  board->Stop(SIGKILL);
  const auto lost = Steady::now();
  const int status = Reap(cli);
  const double took = std::chrono::duration<double>(Steady::now() - lost).count();
  const std::string said = Slurp(out);
  EXPECT_EQ(status, 7) << said << Slurp(dir_ / "cli.err");
  EXPECT_NE(said.find("note: the port went away"), std::string::npos) << said;
  EXPECT_NE(said.find("Operation aborted - RERIZU not responding"), std::string::npos) << said;
  EXPECT_EQ(said.find("Load file completed"), std::string::npos) << said;
  EXPECT_LT(took, 2.0) << said;
}

TEST_F(BoardProcesses, BadArgumentsAreRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--variant", "11", "--pty"}, "11"},
      {{"--variant", "9"}, "--pty"},
      {{"--pty", "--listen", "0"}, "excludes"},
      {{"--pty", "--flash-out", "/nonexistent-dir/flash.s3"}, "/nonexistent-dir/flash.s3"},
      {{"--listen", "0", "--idle-timeout", "0"}, "--idle-timeout"},
      {{"--listen", "0", "--idle-timeout", "soon"}, "--idle-timeout"},
      {{"--pty", "--usb-latency", "256"}, "--usb-latency"},
      {{"--pty", "--usb-latency", "-1"}, "--usb-latency"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), ZOZUZE_BOARD_EXE);
    const pid_t pid = SpawnIn(dir_, args, dir_ / "out", dir_ / "err");
    EXPECT_EQ(Reap(pid), 2) << c.says;
    EXPECT_NE(Slurp(dir_ / "err").find(c.says), std::string::npos) << Slurp(dir_ / "err");
  }
}

// A fault set that is no fault set, or names a cell outside the board's
// flash, ends the board before it serves, with its own status and the reason.
TEST_F(BoardProcesses, BadFaultSetsAreRefusedBeforeServing) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--pty", "--faults", "flip=2"}, "\"flip=2\": 2 is not a chance from 0 to 1"},
      {{"--pty", "--faults", "flip=1e-4,bogus"}, "\"bogus\": unknown item"},
      {{"--pty", "--faults", ""}, "empty"},
      {{"--variant", "2", "--pty", "--faults", "weak=0xC10000"}, "not in the flash of variant 2"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), ZOZUZE_BOARD_EXE);
    const pid_t pid = SpawnIn(dir_, args, dir_ / "out", dir_ / "err");
    EXPECT_EQ(Reap(pid), 3) << c.says;
    EXPECT_NE(Slurp(dir_ / "err").find(c.says), std::string::npos) << Slurp(dir_ / "err");
    EXPECT_EQ(Slurp(dir_ / "out"), "") << "served before refusing";
  }
}

// The idle time-out is stated with its default.
TEST_F(BoardProcesses, HelpStatesTheIdleTimeOut) {
  const pid_t pid = SpawnIn(dir_, {ZOZUZE_BOARD_EXE, "--help"}, dir_ / "out", dir_ / "err");
  EXPECT_EQ(Reap(pid), 0);
  const std::string help = Slurp(dir_ / "out");
  EXPECT_NE(help.find("--idle-timeout"), std::string::npos) << help;
  EXPECT_NE(help.find("=900"), std::string::npos) << help;
}

}  // namespace
}  // namespace zz::testing
