// SPDX-License-Identifier: GPL-2.0-or-later
// Loads over the network: zozuze-cli to zozuze-board's RFC 2217 server, to
// Debian's ser2net serving zozuze-board's pseudo-terminal, and to servers
// that misbehave.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cli/exit_codes.h"
#include "loader/load_run.h"
#include "tests/board/board_processes.h"
#include "tests/common/scripted_rfc2217_server.h"

namespace zz::testing {
namespace {

// A loopback port nothing listens on a moment after (for servers that take
// their port from a configuration file).
int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

struct NetLoad {
  int variant;
  bool reconnect;  // after the load, a verify over a new connection
};

class NetworkLoad : public BoardProcesses, public ::testing::WithParamInterface<NetLoad> {};

TEST_P(NetworkLoad, WholeLoadThroughTheBoardsRfc2217Server) {
  const NetLoad c = GetParam();
  const std::string variant = std::to_string(c.variant);
  const fs::path rom = SmallRom(c.variant);
  const fs::path flash = dir_ / "flash.s3";
  auto board = StartBoard({"--variant", variant, "--listen", "127.0.0.1:0", "--flash-out", flash.string()});
  ASSERT_TRUE(board->Running()) << board->Errors();
  const std::string port = "rfc2217://" + board->FirstLine();

  const fs::path trace = dir_ / "wire.txt";
  std::vector<std::string> load = {"load", "--variant", variant, "--port", port, "--rom", rom.string(),
                                   "--trace", trace.string()};
  if (c.reconnect) load.push_back("--restart");
  const Finished f = Cli(load);
  EXPECT_EQ(f.status, cli::kExitOk) << f.out << f.err;
  // The trace records the network port as any other, breaks included.
  const std::string wire = Slurp(trace);
  EXPECT_NE(wire.find("open  " + port), std::string::npos) << wire.substr(0, 400);
  if (c.variant == 2) {
    EXPECT_NE(wire.find("break"), std::string::npos);
  }
  if (c.reconnect) {
    // The board kept its flash for the next client; the port map reaches it too.
    const Finished v = Cli({"verify", "--variant", variant, "--port", "COM3", "--port-map", "COM3=" + port, "--rom",
                            rom.string()});
    EXPECT_EQ(v.status, cli::kExitOk) << v.out << v.err;
  }
  EXPECT_EQ(board->Stop(), 0) << board->Errors();
  EXPECT_EQ(FirstMissing(rom, flash), "");
}

// Variant 2 wakes its board with line breaks, which the server carries.
INSTANTIATE_TEST_SUITE_P(Variants, NetworkLoad, ::testing::Values(NetLoad{9, true}, NetLoad{2, false}),
                         [](const auto& i) { return "Variant" + std::to_string(i.param.variant); });

TEST_F(BoardProcesses, ASecondClientIsTurnedAwayWithAReason) {
  const fs::path rom = SmallRom(9);
  auto board = StartBoard({"--variant", "9", "--listen", "0"});
  ASSERT_TRUE(board->Running()) << board->Errors();
  ASSERT_TRUE(board->FirstLine().starts_with("127.0.0.1:")) << board->FirstLine();
  const int port = PortOf(board->FirstLine());
  const int first = ConnectTo(port);
  ASSERT_GE(first, 0);
  ReadFor(first, 200);  // served: the telnet negotiation

  const Finished f = Cli({"load", "--port", "rfc2217://" + board->FirstLine(), "--rom", rom.string()});
  EXPECT_EQ(f.status, cli::kExitPortNotOpened) << f.out << f.err;
  EXPECT_NE((f.out + f.err).find("in use by another client"), std::string::npos) << f.out << f.err;
  EXPECT_EQ(f.out.find(status::kLoadCompleted), std::string::npos) << f.out;

  // Once the first has gone, the next is served.
  ::close(first);
  const std::string hello = Greeting(port);
  EXPECT_TRUE(Served(hello)) << hello;
}

// A server that takes the client and then misbehaves.
enum class Misbehaviour { kSilent, kDropsTheLine };

class MisbehavingServer : public BoardProcesses, public ::testing::WithParamInterface<Misbehaviour> {};

// No answer to any setting, purge or break, or a line gone in the middle of
// the wake-up: the load ends as on a local port with no board behind it.
TEST_P(MisbehavingServer, EndsAsALocalPortWithoutABoard) {
  const bool silent = GetParam() == Misbehaviour::kSilent;
  // The silent one answers no request at all; the other answers each and
  // closes the connection once the first data comes.
  ScriptedRfc2217Server server(
      [silent](const rfc2217::Message& m) -> std::optional<rfc2217::Message> {
        if (silent) return std::nullopt;
        return rfc2217::Message{m.command, true, m.value, {}};
      },
      !silent);
  const Finished f = Cli({"load", "--port", server.Name(), "--rom", SmallRom(9).string()});
  EXPECT_EQ(f.status, cli::kExitCannotConnect) << f.out << f.err;
  EXPECT_NE(f.out.find(status::kTimeOut), std::string::npos) << f.out;
  EXPECT_EQ(f.out.find(status::kLoadCompleted), std::string::npos) << f.out;
}

INSTANTIATE_TEST_SUITE_P(Servers, MisbehavingServer,
                         ::testing::Values(Misbehaviour::kSilent, Misbehaviour::kDropsTheLine),
                         [](const auto& i) { return i.param == Misbehaviour::kSilent ? "Silent" : "DropsTheLine"; });

// Debian's ser2net serving zozuze-board's pseudo-terminal as RFC 2217 (a
// pseudo-terminal carries no break; variant 9 needs none).
TEST_F(BoardProcesses, LoadThroughSer2netToABoardOnAPseudoTerminal) {
  const char* ser2net = "/usr/sbin/ser2net";
  if (::access(ser2net, X_OK) != 0) GTEST_SKIP() << "ser2net is not installed (scripts/deps.sh installs it)";
  const fs::path rom = SmallRom(9);
  const fs::path flash = dir_ / "flash.s3";
  auto board = StartBoard({"--variant", "9", "--pty", "--flash-out", flash.string()});
  ASSERT_TRUE(board->Running()) << board->Errors();

  const int port = FreePort();
  const fs::path config = dir_ / "ser2net.yaml";
  std::ofstream(config) << "%YAML 1.1\n---\nconnection: &board\n  accepter: telnet(rfc2217),tcp,127.0.0.1," << port
                        << "\n  connector: serialdev," << board->FirstLine()
                        << ",9600n81,local\n  enable: on\n  options:\n    kickolduser: false\n";
  const pid_t relay = SpawnIn(dir_, {ser2net, "-n", "-u", "-P", (dir_ / "ser2net.pid").string(), "-c", config.string()},
                              dir_ / "ser2net.out", dir_ / "ser2net.err");
  ASSERT_GT(relay, 0);
  // It serves once it accepts connections (within five seconds).
  bool up = false;
  for (int i = 0; i < 50 && !up; ++i) {
    const int probe = ConnectTo(port);
    up = probe >= 0;
    if (up) {
      ::close(probe);
    } else {
      ::usleep(100 * 1000);
    }
  }
  ASSERT_TRUE(up) << Slurp(dir_ / "ser2net.err");

  const Finished f = Cli({"load", "--port", "rfc2217://127.0.0.1:" + std::to_string(port), "--rom", rom.string()});
  EXPECT_EQ(f.status, cli::kExitOk) << f.out << f.err;
  ::kill(relay, SIGTERM);
  Reap(relay);
  EXPECT_EQ(board->Stop(), 0) << board->Errors();
  EXPECT_EQ(FirstMissing(rom, flash), "");
}

}  // namespace
}  // namespace zz::testing
