// SPDX-License-Identifier: GPL-2.0-or-later
// The board's input is a UART's: it takes the host's bytes at the line's rate
// (a terminal's writes wait meanwhile), a flood overruns a small FIFO instead
// of piling up, a client's bytes go with it, and an idle client is let go.
#include <signal.h>

#include "cli/exit_codes.h"
#include "loader/load_run.h"
#include "tests/board/board_processes.h"
#include "tests/common/seeded_rom.h"

namespace zz::testing {
namespace {

enum class Transport { kPty, kNetwork };

struct StreamCase {
  int variant;
  Transport transport;
};

class StreamedLoad : public BoardProcesses, public ::testing::WithParamInterface<StreamCase> {};

// 16 KB in one range: longer on the line (1.6 s at the monitor's 115200) than
// the loader waits for the stream's closing answer after its last write, so
// a board that takes the bytes faster than its line answers too late.
TEST_P(StreamedLoad, CompletesWithTheFlashHoldingTheRom) {
  const StreamCase c = GetParam();
  const std::string variant = std::to_string(c.variant);
  const SeededRom rom = WriteSeededRom((dir_ / "stream.rom").string(), 0xC08000, 16 * 1024, 7);
  const fs::path flash = dir_ / "flash.s3";
  std::vector<std::string> args = {"--variant", variant, "--flash-out", flash.string()};
  if (c.transport == Transport::kPty) {
    args.push_back("--pty");
  } else {
    args.insert(args.end(), {"--listen", "127.0.0.1:0"});
  }
  auto board = StartBoard(args);
  ASSERT_TRUE(board->Running()) << board->Errors();
  const std::string port = c.transport == Transport::kPty ? board->FirstLine() : "rfc2217://" + board->FirstLine();

  const Finished f = Cli({"load", "--variant", variant, "--port", port, "--rom", rom.path, "--stream"});
  EXPECT_EQ(f.status, cli::kExitOk) << f.out << f.err;
  EXPECT_NE(f.out.find(status::kLoadCompleted), std::string::npos) << f.out;
  EXPECT_EQ(board->Stop(), 0) << board->Errors();
  EXPECT_EQ(FirstMissing(rom.path, flash), "");
}

INSTANTIATE_TEST_SUITE_P(VariantsAndTransports, StreamedLoad,
                         ::testing::Values(StreamCase{9, Transport::kPty}, StreamCase{10, Transport::kPty},
                                           StreamCase{9, Transport::kNetwork}, StreamCase{10, Transport::kNetwork}),
                         [](const auto& i) {
                           return "Variant" + std::to_string(i.param.variant) +
                                  (i.param.transport == Transport::kPty ? "Pty" : "Network");
                         });

// Resident memory of a process, in KiB.
long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// A client floods the board with 8 MB as fast as the network takes it: the
// board's memory stays as it was, and the next client's load is not held up
// by the flood (nor fed it).
TEST_F(BoardProcesses, AFloodIsLostNotKeptForTheNextClient) {
  const fs::path rom = SmallRom(9);
  const fs::path flash = dir_ / "flash.s3";
  auto board = StartBoard({"--variant", "9", "--listen", "0", "--flash-out", flash.string()});
  ASSERT_TRUE(board->Running()) << board->Errors();
  const long before = ResidentKiB(board->Pid());
  ASSERT_GT(before, 0);

  const int flood = ConnectTo(PortOf(board->FirstLine()));
  ASSERT_GE(flood, 0);
  const std::vector<char> chunk(64 * 1024, 0x55);
  std::size_t sent = 0;
  while (sent < 8u * 1024 * 1024) {
    const ssize_t n = ::send(flood, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    sent += static_cast<std::size_t>(n);
  }
  ReadFor(flood, 300);  // the board has taken it by now
  const long after = ResidentKiB(board->Pid());
  ::close(flood);
  EXPECT_LT(after - before, 16 * 1024) << before << " KiB before, " << after << " KiB after";

  const Finished f = Cli({"load", "--port", "rfc2217://" + board->FirstLine(), "--rom", rom.string()});
  EXPECT_EQ(f.status, cli::kExitOk) << f.out << f.err;
  EXPECT_EQ(board->Stop(), 0) << board->Errors();
  EXPECT_EQ(FirstMissing(rom, flash), "");
}

// A client that keeps sending keeps the board; one that falls silent is told
// why and let go after the stated time-out, and the next is served.
TEST_F(BoardProcesses, AnIdleClientIsLetGo) {
  auto board = StartBoard({"--variant", "9", "--listen", "0", "--idle-timeout", "1.5"});
  ASSERT_TRUE(board->Running()) << board->Errors();
  EXPECT_NE(board->Errors().find("1.5 s"), std::string::npos) << board->Errors();
  const int port = PortOf(board->FirstLine());
  const int client = ConnectTo(port);
  ASSERT_GE(client, 0);
  std::string talk;
  // Talk for longer than the time-out, with gaps far shorter than it (a busy
  // machine may stretch each gap a good deal).
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(::send(client, "x", 1, MSG_NOSIGNAL), 1) << "let go after " << i * 250 << " ms of talk";
    talk += ReadFor(client, 250);
  }
  EXPECT_EQ(talk.find("nothing from the client"), std::string::npos);

  const std::string bye = ReadFor(client, 6000);
  EXPECT_NE(bye.find("nothing from the client for 1.5 s"), std::string::npos) << bye;
  pollfd p{client, POLLIN, 0};
  char c = 0;
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  EXPECT_EQ(::read(client, &c, 1), 0);  // closed
  ::close(client);

  const std::string hello = Greeting(port);
  EXPECT_TRUE(Served(hello)) << hello;
}

}  // namespace
}  // namespace zz::testing
