// SPDX-License-Identifier: GPL-2.0-or-later
// zozuze-board on a pseudo-terminal: the loader opens it as a serial device.
#include <signal.h>

#include "tests/board/board_processes.h"

namespace zz::testing {
namespace {

TEST_F(BoardProcesses, LoadThroughAPseudoTerminalLeavesTheRomInTheFlash) {
  const fs::path rom = SmallRom(9);
  const fs::path flash = dir_ / "flash.s3";
  auto board = StartBoard({"--variant", "9", "--pty", "--flash-out", flash.string()});
  ASSERT_TRUE(board->Running()) << board->Errors();
  ASSERT_TRUE(board->FirstLine().starts_with("/dev/")) << board->FirstLine();

  const Finished f = Cli({"load", "--port", board->FirstLine(), "--rom", rom.string()});
  EXPECT_EQ(f.status, 0) << f.out << f.err;
  EXPECT_NE(f.out.find("Load file completed"), std::string::npos) << f.out;

  // SIGINT ends it as cleanly as SIGTERM, with the flash written out.
  EXPECT_EQ(board->Stop(SIGINT), 0) << board->Errors();
  EXPECT_EQ(FirstMissing(rom, flash), "");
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
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), ZOZUZE_BOARD_EXE);
    const pid_t pid = SpawnIn(dir_, args, dir_ / "out", dir_ / "err");
    EXPECT_EQ(Reap(pid), 2) << c.says;
    EXPECT_NE(Slurp(dir_ / "err").find(c.says), std::string::npos) << Slurp(dir_ / "err");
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
