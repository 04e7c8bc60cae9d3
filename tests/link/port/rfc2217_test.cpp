// SPDX-License-Identifier: GPL-2.0-or-later
// The RFC 2217 pieces without a network: the COM-PORT-OPTION messages, the
// telnet ends of client and server talking to each other, port names.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "link/port/com_port_option.h"
#include "link/port/port.h"
#include "link/port/rfc2217_backend.h"
#include "link/port/telnet_link.h"
#include "tests/common/scripted_rfc2217_server.h"

namespace zz {
namespace {

using rfc2217::Command;
using rfc2217::Message;
using Bytes = std::vector<std::uint8_t>;

TEST(ComPortOption, MessagesEncodeAndParseBack) {
  struct Case {
    Message m;
    Bytes bytes;
  };
  const Case cases[] = {
      {{Command::kSetBaudRate, false, 115200, {}}, {1, 0x00, 0x01, 0xC2, 0x00}},
      {{Command::kSetBaudRate, true, 9600, {}}, {101, 0x00, 0x00, 0x25, 0x80}},
      {{Command::kSetDataSize, false, 8, {}}, {2, 8}},
      {{Command::kSetParity, false, 2, {}}, {3, 2}},
      {{Command::kSetStopSize, true, 1, {}}, {104, 1}},
      {{Command::kSetControl, true, 5, {}}, {105, 5}},
      {{Command::kPurgeData, false, 1, {}}, {12, 1}},
      {{Command::kFlowControlSuspend, false, 0, {}}, {8}},
      {{Command::kSignature, true, 0, "board 9"}, {100, 'b', 'o', 'a', 'r', 'd', ' ', '9'}},
      {{Command::kSignature, false, 0, ""}, {0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rfc2217::Encode(c.m), c.bytes) << static_cast<int>(c.bytes[0]);
    const auto parsed = rfc2217::Parse(c.bytes);
    ASSERT_TRUE(parsed.has_value()) << static_cast<int>(c.bytes[0]);
    EXPECT_EQ(*parsed, c.m) << static_cast<int>(c.bytes[0]);
  }
}

TEST(ComPortOption, MalformedPayloadsAreRefusedWithAReason) {
  const Bytes bad[] = {
      {},                 // nothing
      {13},               // no such command
      {99},               // between the two ranges
      {113, 1},           // no such answer
      {1, 0, 0, 0x25},    // a baud rate of three bytes
      {101, 0, 0, 0, 0, 0},
      {3},                // parity without its value
      {105, 5, 5},        // a control value and one more
      {9, 1},             // resume carries nothing
  };
  for (const Bytes& b : bad) {
    const auto parsed = rfc2217::Parse(b);
    EXPECT_FALSE(parsed.has_value()) << ::testing::PrintToString(b);
    EXPECT_FALSE(parsed.error().empty()) << ::testing::PrintToString(b);
  }
}

TEST(ComPortOption, LineRequestsAndTheServersAnswers) {
  const LineSettings asked{9600, Parity::kOdd, 7, StopBits::kTwo};
  const std::vector<Message> requests = rfc2217::LineRequests(asked);
  std::vector<Bytes> wire;
  for (const Message& m : requests) wire.push_back(rfc2217::Encode(m));
  EXPECT_EQ(wire, (std::vector<Bytes>{{1, 0, 0, 0x25, 0x80}, {2, 7}, {3, 2}, {4, 2}}));

  // A server takes them all and answers with what is in force.
  LineSettings server{115200, Parity::kNone, 8, StopBits::kOne};
  for (const Message& m : requests) {
    const Message answer = rfc2217::ApplyLineRequest(m, server);
    EXPECT_TRUE(answer.fromServer);
    EXPECT_EQ(answer.command, m.command);
    EXPECT_EQ(answer.value, m.value);
  }
  EXPECT_EQ(server, asked);

  // A query (0) or a value it does not know leaves the setting and reports it.
  struct Case {
    Message request;
    std::uint32_t answered;
  };
  const Case kept[] = {
      {{Command::kSetBaudRate, false, 0, {}}, 9600},
      {{Command::kSetDataSize, false, 9, {}}, 7},
      {{Command::kSetParity, false, 0, {}}, 2},
      {{Command::kSetParity, false, 4, {}}, 2},  // mark: not a parity this line has
      {{Command::kSetStopSize, false, 7, {}}, 2},
  };
  for (const Case& c : kept) {
    EXPECT_EQ(rfc2217::ApplyLineRequest(c.request, server).value, c.answered) << static_cast<int>(c.request.command);
    EXPECT_EQ(server, asked);
  }
  EXPECT_EQ(rfc2217::ApplyLineRequest({Command::kSetStopSize, false, 3, {}}, server).value, 3u);
  EXPECT_EQ(server.stopBits, StopBits::kOneAndHalf);
}

// A client and a server end wired to each other in memory.
struct TelnetPair {
  Bytes client_data, server_data;
  std::vector<Message> client_msgs, server_msgs;
  TelnetLink client{TelnetLink::Role::kClient, [this](const std::uint8_t* d, std::size_t n) { client_data.insert(client_data.end(), d, d + n); },
                    [this](const Message& m) { client_msgs.push_back(m); }};
  TelnetLink server{TelnetLink::Role::kServer, [this](const std::uint8_t* d, std::size_t n) { server_data.insert(server_data.end(), d, d + n); },
                    [this](const Message& m) { server_msgs.push_back(m); }};

  // Moves bytes both ways until neither end has more to say.
  void Shuttle() {
    for (int round = 0; round < 20; ++round) {
      Bytes to_server = std::move(client.Outgoing());
      Bytes to_client = std::move(server.Outgoing());
      client.Outgoing().clear();
      server.Outgoing().clear();
      if (to_server.empty() && to_client.empty()) return;
      server.Receive(to_server.data(), to_server.size());
      client.Receive(to_client.data(), to_client.size());
    }
  }
};

TEST(TelnetLink, ClientAndServerAgreeAndCarryEveryByteValue) {
  TelnetPair p;
  p.client.Start();
  p.server.Start();
  p.Shuttle();
  EXPECT_TRUE(p.client.ComPortAgreed());
  EXPECT_TRUE(p.server.ComPortAgreed());

  // Telnet's escape byte, CR NUL and CR LF cross unchanged both ways.
  Bytes all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  all.insert(all.end(), {0xFF, 0xFF, 0x0D, 0x00, 0x0D, 0x0A, 0xFF});
  p.client.SendData(all.data(), all.size());
  p.server.SendData(all.data(), all.size());
  p.Shuttle();
  EXPECT_EQ(p.server_data, all);
  EXPECT_EQ(p.client_data, all);

  // A message whose value holds the escape byte arrives whole.
  const Message baud{Command::kSetBaudRate, false, 0xFFFF, {}};
  p.client.SendComPort(baud);
  p.server.SendComPort({Command::kSetControl, true, 6, {}});
  p.Shuttle();
  EXPECT_EQ(p.server_msgs, std::vector<Message>{baud});
  EXPECT_EQ(p.client_msgs, (std::vector<Message>{{Command::kSetControl, true, 6, {}}}));
}

TEST(TelnetLink, NoAgreementOnRefusalAndBadMessagesCounted) {
  TelnetPair p;
  p.client.Start();
  const Bytes refusal = {255, 254, 44};                    // IAC DONT COM-PORT-OPTION
  const Bytes bad_message = {255, 250, 44, 113, 255, 240};  // IAC SB 44 (unknown answer) IAC SE
  p.client.Receive(refusal.data(), refusal.size());
  p.client.Receive(bad_message.data(), bad_message.size());
  EXPECT_FALSE(p.client.ComPortAgreed());
  EXPECT_EQ(p.client.BadMessages(), 1);
  EXPECT_TRUE(p.client_msgs.empty());
}

TEST(Rfc2217Names, HostAndPortOrAReason) {
  struct Good {
    const char* name;
    const char* host;
    const char* port;
  };
  for (const Good& g : {Good{"rfc2217://127.0.0.1:2217", "127.0.0.1", "2217"},
                        Good{"rfc2217://server.line4:7001", "server.line4", "7001"},
                        Good{"rfc2217://[::1]:65535", "::1", "65535"}}) {
    const Expected<Rfc2217Address> address = ParseRfc2217Name(g.name);
    ASSERT_TRUE(address) << g.name << ": " << address.error();
    EXPECT_EQ(address->host, g.host);
    EXPECT_EQ(address->port, g.port);
  }
  for (const char* bad : {"rfc2217://host", "rfc2217://:2217", "rfc2217://host:0", "rfc2217://host:65536",
                          "rfc2217://host:22x", "rfc2217://host:"}) {
    const Expected<Rfc2217Address> address = ParseRfc2217Name(bad);
    EXPECT_FALSE(address) << bad;
    EXPECT_NE(address.error().find("rfc2217://HOST:PORT"), std::string::npos) << address.error();
  }
}

// The window's port map reaches a network port like any other.
TEST(Rfc2217Names, PortMapReachesThem) {
  PortMap map;
  const Status parsed = map.Parse("COM3=rfc2217://10.0.0.7:4001,COM4=/dev/ttyUSB0");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(map.Resolve("COM3"), "rfc2217://10.0.0.7:4001");
  EXPECT_EQ(map.Resolve("COM4"), "/dev/ttyUSB0");
}

TEST(Rfc2217Backend, NoServerLeavesThePortClosedWithAReason) {
  // A loopback port that was free a moment ago: nothing listens there.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ::close(s);
  const std::string name = "rfc2217://127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  RealClock clock;
  Port port(clock, PortMap());
  EXPECT_TRUE(port.OpenPort(name, 9600, 0, 8, 0));
  EXPECT_FALSE(port.IsOpen());
  EXPECT_NE(port.LastError().find("refused"), std::string::npos) << port.LastError();
  EXPECT_TRUE(port.OpenPort("rfc2217://no-such-host.invalid:2217", 9600, 0, 8, 0));
  EXPECT_NE(port.LastError().find("no-such-host.invalid"), std::string::npos) << port.LastError();
  EXPECT_TRUE(port.OpenPort("rfc2217://nohost", 9600, 0, 8, 0));
  EXPECT_NE(port.LastError().find("HOST:PORT"), std::string::npos) << port.LastError();
}

// A server that never answers a break and confirms other line values than
// asked: the port goes on, the settings still come before the data, and a
// break is not waited for a second time.
TEST(Rfc2217Backend, UnansweredAndDifferingAnswersDoNotStopTheLine) {
  testing::ScriptedRfc2217Server server([](const Message& m) -> std::optional<Message> {
    if (m.command == Command::kSetControl) return std::nullopt;
    return Message{m.command, true, m.value + 1, {}};
  });
  RealClock clock;
  Port port(clock, PortMap());
  ASSERT_FALSE(port.OpenPort(server.Name(), 9600, 1, 8, 0)) << port.LastError();
  const std::uint8_t wake[] = {0x10, 0x1E, 0x4D};
  EXPECT_FALSE(port.SendBreak(5));
  EXPECT_FALSE(port.SendBreak(5));
  EXPECT_FALSE(port.PortWrite(wake, 3));
  EXPECT_FALSE(port.ConfigurePort(115200, 0, 8, 0));
  EXPECT_FALSE(port.PortWrite(wake, 3));
  EXPECT_FALSE(port.PurgeRx());
  EXPECT_FALSE(port.ClosePort());

  // What reached the server, in order.
  const std::vector<std::string> want = {"baud 9600",   "size 8", "parity 2",  "stop 1",  "purge 3",
                                         "control 5",   "control 6", "control 5", "control 6", "data 3 bytes",
                                         "baud 115200", "size 8", "parity 1",  "stop 1",  "purge 3",
                                         "data 3 bytes", "purge 1"};
  std::vector<std::string> seen;
  for (int i = 0; i < 100 && seen.size() < want.size(); ++i) {
    clock.SleepMillis(10);
    seen = server.Seen();
  }
  EXPECT_EQ(seen, want);
}

// A server that closes the connection: the wait ends at once and the port
// says the line is gone.
TEST(Rfc2217Backend, AClosedConnectionEndsTheWaitAtOnce) {
  testing::ScriptedRfc2217Server server([](const Message& m) -> std::optional<Message> { return Message{m.command, true, m.value, {}}; },
                                        true);
  RealClock clock;
  Port port(clock, PortMap());
  ASSERT_FALSE(port.OpenPort(server.Name(), 9600, 0, 8, 0)) << port.LastError();
  const std::uint8_t probe[] = {0x05, 0x0A, 0x14, 0x28};
  port.PortWrite(probe, 4);
  const Micros t0 = clock.Now();
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) {
    port.WaitInput(clock.Now() + 5 * kMicrosPerSecond);
    std::uint8_t b = 0;
    while (port.PortRead(&b, 1) == 1) {
    }
    gone = port.Gone();
  }
  EXPECT_TRUE(gone);
  EXPECT_LT(clock.Now() - t0, 2 * kMicrosPerSecond);
  const Micros t1 = clock.Now();
  EXPECT_FALSE(port.WaitInput(t1 + kMicrosPerSecond));
  EXPECT_LT(clock.Now() - t1, 50 * kMicrosPerMilli);
}

}  // namespace
}  // namespace zz
