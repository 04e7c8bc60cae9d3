// SPDX-License-Identifier: GPL-2.0-or-later
#include "board/rfc2217_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "board/serve_loop.h"
#include "link/port/com_port_option.h"
#include "link/port/telnet_link.h"

namespace zz::board {
namespace {

using rfc2217::Command;
using rfc2217::Control;
using rfc2217::Message;

constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kSignature = "zozuze-board";
// What one look takes from a client at most: a flood does not hold up the
// board's output or the next client.
constexpr std::size_t kMaxReceivePerLook = 64 * 1024;
// The board's output a client has not taken: beyond this it is lost, as on
// a line whose receiver does not keep up.
constexpr std::size_t kMaxUnsent = 64 * 1024;

// An IPv6 address gets brackets to set its colons apart from the port's: ::1 with port 4000 gives
// [::1]:4000, a form Listen accepts too.
std::string AddressOf(const sockaddr_storage& a) {
  char host[INET6_ADDRSTRLEN] = {};
  int port = 0;
  if (a.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
  ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
  port = ntohs(in->sin_port);
  return std::string(host) + ":" + std::to_string(port);
}

// The one client: its socket, its telnet end, what it has set.
class Client {
 public:
  Client(int fd, BoardLine& line, const std::string& signature, Micros now)
      : fd_(fd),
        line_(line),
        signature_(signature),
        format_(line.Format()),
        heard_at_(now),
        telnet_(
            TelnetLink::Role::kServer, [this](const std::uint8_t* d, std::size_t n) { line_.FromHost(d, n); },
            [this](const Message& m) { OnRequest(m); }) {
    telnet_.Start();
  }
  ~Client() {
    // Neither a break nor the client's unsent bytes outlast the client.
    line_.SetBreak(false);
    line_.DiscardInput();
    ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  int Fd() const { return fd_; }
  bool Gone() const { return gone_; }
  bool HasOutput() { return !telnet_.Outgoing().empty(); }
  // When the client last sent anything (clock time).
  Micros HeardAt() const { return heard_at_; }

  // Takes what the client sent (its data into the board's FIFO, which drops
  // what it cannot hold).
  void Receive(Micros now) {
    std::uint8_t buf[4096];
    for (std::size_t taken = 0; taken < kMaxReceivePerLook;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        heard_at_ = now;
        taken += static_cast<std::size_t>(n);
        telnet_.Receive(buf, static_cast<std::size_t>(n));
        if (telnet_.Broken()) gone_ = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) gone_ = true;
      return;
    }
  }

  void SendData(const std::uint8_t* data, std::size_t count) {
    if (telnet_.Outgoing().size() < kMaxUnsent) telnet_.SendData(data, count);
  }

  // Sends what is queued, as far as the socket takes it now.
  void Flush() {
    // A reference to the link's own queue, so erasing consumes it: if the socket takes 300 of 1000
    // bytes, the other 700 stay in front for a later call.
    std::vector<std::uint8_t>& out = telnet_.Outgoing();
    while (!out.empty() && !gone_) {
      const ssize_t n = ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
      if (n > 0) {
        out.erase(out.begin(), out.begin() + n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) gone_ = true;
        return;
      }
    }
  }

 private:
  void OnRequest(const Message& m) {
    // A message marked as coming from a server is itself an answer; answering it could set two
    // ends replying to each other forever.
    if (m.fromServer) return;
    // The answer starts as a copy of the request, so a case below changes only what differs from
    // plain confirmation.
    Message answer = m;
    answer.fromServer = true;
    switch (m.command) {
      case Command::kSetBaudRate:
      case Command::kSetDataSize:
      case Command::kSetParity:
      case Command::kSetStopSize:
        // Speed, size, parity and stop bits arrive as separate requests, so format_ gathers them
        // and the line gets the whole format each time.
        answer = rfc2217::ApplyLineRequest(m, format_);
        line_.SetFormat(format_);
        break;
      case Command::kSetControl:
        // The state is remembered so that a query can be answered with on or off. Other control
        // values leave it alone, and the SetBreak below then repeats the state already in force.
        if (m.value == static_cast<std::uint8_t>(Control::kBreakOn)) break_ = true;
        if (m.value == static_cast<std::uint8_t>(Control::kBreakOff)) break_ = false;
        if (m.value == static_cast<std::uint8_t>(Control::kBreakRequest)) {
          answer.value = static_cast<std::uint8_t>(break_ ? Control::kBreakOn : Control::kBreakOff);
        }
        line_.SetBreak(break_);
        break;
      case Command::kPurgeData:
        // What the board sent and the client has not been given is dropped;
        // what is already on its way arrives before the answer.
        if (m.value != static_cast<std::uint8_t>(rfc2217::PurgeWhat::kTransmit)) line_.PurgeToHost();
        break;
      case Command::kSignature:
        answer.text = signature_;
        break;
      case Command::kFlowControlSuspend:
      case Command::kFlowControlResume:
        return;  // no answer to these
      default:
        break;  // confirmed as asked
    }
    telnet_.SendComPort(answer);
  }

  int fd_;
  BoardLine& line_;
  std::string signature_;
  LineSettings format_;
  bool break_ = false;
  bool gone_ = false;
  Micros heard_at_;
  TelnetLink telnet_;
};

// Says why and ends the connection (the caller closes it). What the client has sent already is read first, so
// that the close is an orderly end and the text reaches the client rather
// than a reset that may drop it.
void SayAndEnd(int fd, const std::string& text) {
  std::uint8_t buf[4096];
  while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
}

std::string IdleText(Micros idle) {
  char text[96];
  std::snprintf(text, sizeof text, "zozuze-board: nothing from the client for %g s: the board is let go\r\n",
                static_cast<double>(idle) / kMicrosPerSecond);
  return text;
}

}  // namespace

Expected<std::unique_ptr<Rfc2217Server>> Rfc2217Server::Listen(const std::string& where) {
  std::string host = kLoopback, port = where;
  if (const std::size_t colon = where.rfind(':'); colon != std::string::npos) {
    host = where.substr(0, colon);
    port = where.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (const int r = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found); r != 0) {
    return Unexpected("--listen " + where + ": " + ::gai_strerror(r));
  }
  std::string error;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 4) != 0) {
      error = "--listen " + where + ": " + std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) return Unexpected(error);
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  return std::unique_ptr<Rfc2217Server>(new Rfc2217Server(fd, AddressOf(bound)));
}

Rfc2217Server::~Rfc2217Server() { ::close(listen_fd_); }

Status Rfc2217Server::Serve(BoardLine& line, Clock& clock, int stop_fd) {
  std::unique_ptr<Client> client;
  const std::string signature = std::string(kSignature) + " variant " + std::to_string(line.GetBoard().Variant());
  std::vector<std::uint8_t> output;
  std::vector<pollfd> fds;
  for (;;) {
    // The client first: one that has gone makes room for the next, and so
    // does one that has been silent too long.
    if (client) client->Receive(clock.Now());
    if (client && client->Gone()) client.reset();
    if (client && clock.Now() - client->HeardAt() >= idle_timeout_) {
      SayAndEnd(client->Fd(), IdleText(idle_timeout_));
      client.reset();
      std::fprintf(stderr, "zozuze-board: a client sent nothing for %g s and was let go\n",
                   static_cast<double>(idle_timeout_) / kMicrosPerSecond);
    }
    for (;;) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          return Unexpected("accepting a client: " + std::string(std::strerror(errno)));
        }
        break;
      }
      if (client) {
        SayAndEnd(fd, kBusyText);
        ::close(fd);
        continue;
      }
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      client = std::make_unique<Client>(fd, line, signature, clock.Now());
    }
    output.clear();
    line.TakeOutput(output);  // with no client, the board talks to nobody
    if (client && !output.empty()) client->SendData(output.data(), output.size());
    if (client) client->Flush();
    if (client && client->Gone()) client.reset();

    fds.assign(1, pollfd{listen_fd_, POLLIN, 0});
    if (client) fds.push_back(pollfd{client->Fd(), static_cast<short>(POLLIN | (client->HasOutput() ? POLLOUT : 0)), 0});
    Micros deadline = line.NextEventAt();
    if (client) deadline = std::min(deadline, client->HeardAt() + idle_timeout_);
    if (!WaitForWork(clock, fds, stop_fd, deadline)) return {};
  }
}

}  // namespace zz::board
