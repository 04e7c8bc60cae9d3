// SPDX-License-Identifier: GPL-2.0-or-later
// A scripted RFC 2217 server on a loopback port, for tests of clients.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/port/com_port_option.h"
#include "link/port/telnet_link.h"

namespace zz::testing {

using rfc2217::Message;

// A scripted RFC 2217 server on a loopback port: it answers each request as
// `answer` says (nullopt: no answer) and records what reached it, in order.
class ScriptedRfc2217Server {
 public:
  using Answer = std::function<std::optional<Message>(const Message&)>;
  // `close_on_data`: the connection is closed as soon as data arrives.
  explicit ScriptedRfc2217Server(Answer answer, bool close_on_data = false)
      : answer_(std::move(answer)), close_on_data_(close_on_data) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sin_port stays 0, so the system picks a free port; getsockname below reads it back for the
    // name.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 1);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    name_ = "rfc2217://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    // Started last: the socket already listens and the name is set, so a client may connect as
    // soon as the constructor returns.
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedRfc2217Server() {
    // Run polls for at most 20 ms at a time, so it sees the flag soon. The join must come before
    // the close and before the members it uses go away.
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  const std::string& Name() const { return name_; }
  // "baud 9600", "control 5", "data 3 bytes", ... in arrival order.
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  void Note(std::string what) {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back(std::move(what));
  }
  void Run() {
    // Indexed by the numeric value of the command, so the order must follow that enumeration.
    static constexpr const char* kNames[rfc2217::kCommandCount] = {
        "signature", "baud", "size", "parity", "stop", "control", "linestate", "modemstate",
        "suspend", "resume", "linemask", "modemmask", "purge"};
    int fd = -1;
    bool got_data = false;
    TelnetLink telnet(
        TelnetLink::Role::kServer,
        [&](const std::uint8_t*, std::size_t n) {
          Note("data " + std::to_string(n) + " bytes");
          got_data = true;
        },
        [&](const Message& m) {
          // Noted before the answer is sent, so a client that has its reply finds the request in
          // Seen. answer_ runs on the server thread: state it shares with the test needs its own
          // guard.
          Note(std::string(kNames[static_cast<int>(m.command)]) + " " + std::to_string(m.value));
          if (const auto a = answer_(m)) telnet.SendComPort(*a);
        });
    while (!stop_) {
      // Waits on the listener until a client connects, then on that client alone.
      pollfd p{fd < 0 ? listen_ : fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      if (fd < 0) {
        fd = ::accept(listen_, nullptr, nullptr);
        telnet.Start();
      } else {
        std::uint8_t buf[1024];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // 0 means the client closed. The loop ends for good, and later connections are not served.
        if (n <= 0) break;
        telnet.Receive(buf, static_cast<std::size_t>(n));
      }
      std::vector<std::uint8_t>& out = telnet.Outgoing();
      if (!out.empty() && ::write(fd, out.data(), out.size()) > 0) out.clear();
      // Comes after the write, so answers from the same read go out before the connection closes.
      if (got_data && close_on_data_) break;
    }
    if (fd >= 0) ::close(fd);
  }

  Answer answer_;
  bool close_on_data_;
  int listen_ = -1;
  std::string name_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> seen_;
  std::thread thread_;
};

}  // namespace zz::testing
