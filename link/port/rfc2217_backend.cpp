// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/port/rfc2217_backend.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>

#include "link/port/com_port_option.h"
#include "link/port/telnet_link.h"

namespace zz {
namespace {

using rfc2217::Command;
using rfc2217::Message;

// Named time-outs of the exchanges with the server.
constexpr Micros kConnectTimeout = 5 * kMicrosPerSecond;
constexpr Micros kNegotiateTimeout = 2 * kMicrosPerSecond;
// An answer to a line setting, a purge or a break.
constexpr Micros kAnswerTimeout = 1 * kMicrosPerSecond;
// While a wait runs, a stop request is looked at this often.
constexpr Micros kStopCheckMicros = 50 * kMicrosPerMilli;

// Waits for `events` on `fd` until the clock reaches `deadline` or a stop is
// requested; true when they came. A socket does not follow a virtual clock:
// on one, it is looked at once more at the deadline.
bool WaitFd(Clock& clock, int fd, short events, Micros deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const Micros left = deadline - clock.Now();
    int timeout = 0;
    if (!clock.IsVirtual() && left > 0 && !clock.StopRequested()) {
      timeout = static_cast<int>((std::min(left, kStopCheckMicros) + 999) / 1000);
    }
    const int r = ::poll(&p, 1, timeout);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
    if (clock.StopRequested()) return false;
    if (clock.IsVirtual()) {
      clock.SleepUntil(deadline);
      p.revents = 0;
      return ::poll(&p, 1, 0) > 0;
    }
    if (clock.Now() >= deadline) return false;
  }
}

std::string Describe(const std::string& where, int e) { return where + ": " + std::strerror(e); }

// A connected, non-blocking TCP socket, or why there is none (the failure of
// the last address tried).
Expected<int> Connect(const std::string& where, const Rfc2217Address& address, Clock& clock) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int r = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found); r != 0) {
    return Unexpected(where + ": " + ::gai_strerror(r));
  }
  const Micros deadline = clock.Now() + kConnectTimeout;
  int fd = -1;
  std::string error = where + ": no address";
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      error = Describe(where, errno);
      continue;
    }
    int e = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (e == EINPROGRESS) {
      if (!WaitFd(clock, fd, POLLOUT, deadline)) {
        e = ETIMEDOUT;
      } else {
        socklen_t len = sizeof e;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len);
      }
    }
    if (e != 0) {
      error = e == ETIMEDOUT ? where + ": no answer (connection timed out)" : Describe(where, e);
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) return Unexpected(error);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

class Rfc2217Backend final : public PortBackend {
 public:
  Rfc2217Backend(int fd, Clock& clock, std::string where)
      : fd_(fd),
        clock_(clock),
        where_(std::move(where)),
        telnet_(
            TelnetLink::Role::kClient, [this](const std::uint8_t* d, std::size_t n) { rx_.insert(rx_.end(), d, d + n); },
            [this](const Message& m) { OnAnswer(m); }) {}
  ~Rfc2217Backend() override { Close(); }

  // The telnet negotiation: the server must agree to COM-PORT-OPTION.
  Status Negotiate() {
    telnet_.Start();
    const Micros deadline = clock_.Now() + kNegotiateTimeout;
    while (!telnet_.ComPortAgreed() && !lost_) {
      if (!Flush(deadline) || !Pump(deadline)) break;
    }
    if (telnet_.ComPortAgreed()) return {};
    if (lost_) {
      // A server that turns a client away says why before it closes.
      std::string said;
      for (const std::uint8_t c : rx_) {
        if (c >= 0x20 && c < 0x7F) said += static_cast<char>(c);
      }
      return Unexpected(where_ + ": the server closed the connection" + (said.empty() ? "" : " (\"" + said + "\")"));
    }
    return Unexpected(where_ + ": the server does not agree to serial port control (is it an RFC 2217 server?)");
  }

  bool Configure(const LineSettings& f) override {
    if (fd_ < 0 || lost_) return true;
    if (f.baud == 0 || f.dataBits < 5 || f.dataBits > 8) return true;
    // The line changes when the transmitter is empty.
    clock_.SleepUntil(tx_free_at_);
    for (const Message& m : rfc2217::LineRequests(f)) Request(m);
    Request(Message{Command::kPurgeData, false, static_cast<std::uint8_t>(rfc2217::PurgeWhat::kBoth), {}});
    if (!AwaitAnswers()) return true;
    format_ = f;
    return false;
  }

  bool Purge(bool rx, bool tx) override {
    if (fd_ < 0 || lost_) return true;
    if (!rx && !tx) return false;
    const auto what = rx && tx ? rfc2217::PurgeWhat::kBoth : rx ? rfc2217::PurgeWhat::kReceive : rfc2217::PurgeWhat::kTransmit;
    Request(Message{Command::kPurgeData, false, static_cast<std::uint8_t>(what), {}});
    if (rx) rx_.clear();
    return !AwaitAnswers();
  }

  bool Write(const std::uint8_t* data, std::size_t count, Micros deadline) override {
    if (fd_ < 0 || lost_) return true;
    telnet_.SendData(data, count);
    if (!Flush(deadline)) return true;
    // The write completes when the bytes have left the server's UART, as far
    // as their time on the wire tells.
    const Micros now = clock_.Now();
    tx_free_at_ = std::max(tx_free_at_, now) + static_cast<Micros>(format_.CharMicros() * static_cast<double>(count));
    if (tx_free_at_ > deadline) {
      clock_.SleepUntil(deadline);
      return true;
    }
    return !clock_.SleepUntil(tx_free_at_);
  }

  std::size_t Read(std::uint8_t* dest, std::size_t count) override {
    if (fd_ < 0) return 0;
    if (rx_.empty() && !lost_) Pump(clock_.Now());
    const std::size_t n = std::min(count, rx_.size());
    std::copy_n(rx_.begin(), n, dest);
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }

  bool WaitInput(Micros deadline) override {
    if (fd_ < 0) return false;
    while (rx_.empty()) {
      // A connection that is gone is never waited on: the wait ends at once.
      if (lost_) return false;
      if (!Pump(deadline)) return !rx_.empty();
    }
    return true;
  }

  // What the server sent before it closed is still read; then the line is
  // gone.
  bool Gone() const override { return lost_ && rx_.empty(); }

  bool SetBreak(bool on) override {
    if (fd_ < 0 || lost_) return true;
    clock_.SleepUntil(tx_free_at_);
    const auto control = on ? rfc2217::Control::kBreakOn : rfc2217::Control::kBreakOff;
    Request(Message{Command::kSetControl, false, static_cast<std::uint8_t>(control), {}});
    return !AwaitAnswers();
  }

  bool Close() override {
    if (fd_ < 0) return true;
    ::close(fd_);
    fd_ = -1;
    return false;
  }

 private:
  // Sends a request and awaits its answer, unless the server has let this
  // kind of request go unanswered before.
  void Request(const Message& m) {
    telnet_.SendComPort(m);
    const auto code = static_cast<std::size_t>(m.command);
    if (!unanswered_[code]) awaited_[code] = true;
  }

  void OnAnswer(const Message& m) {
    if (!m.fromServer) return;
    const auto code = static_cast<std::size_t>(m.command);
    // Data the server sent before answering a purge was purged with it.
    if (m.command == Command::kPurgeData && awaited_[code]) rx_.clear();
    // Whatever value it confirms: a server may report another than asked.
    awaited_[code] = false;
  }

  bool Awaiting() const { return std::any_of(awaited_.begin(), awaited_.end(), [](bool b) { return b; }); }

  // Sends what is queued and waits for the awaited answers, at most
  // kAnswerTimeout. A server that does not answer a kind of request is not
  // waited for again. False when the connection is lost or a stop requested.
  bool AwaitAnswers() {
    const Micros deadline = clock_.Now() + kAnswerTimeout;
    if (!Flush(deadline)) return false;
    while (Awaiting() && !lost_ && clock_.Now() < deadline && !clock_.StopRequested()) Pump(deadline);
    for (std::size_t i = 0; i < awaited_.size(); ++i) {
      if (awaited_[i]) unanswered_[i] = true;
      awaited_[i] = false;
    }
    return !lost_ && !clock_.StopRequested();
  }

  // Writes what the telnet layer has queued, by `deadline`.
  bool Flush(Micros deadline) {
    std::vector<std::uint8_t>& out = telnet_.Outgoing();
    while (!out.empty() && !lost_) {
      const ssize_t n = ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
      if (n > 0) {
        out.erase(out.begin(), out.begin() + n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        lost_ = true;
        break;
      }
      if (!WaitFd(clock_, fd_, POLLOUT, deadline)) return false;
    }
    return !lost_;
  }

  // Takes what the server has sent, waiting for it until `deadline`. False
  // when nothing came (time-out, stop, or the connection is gone).
  bool Pump(Micros deadline) {
    std::array<std::uint8_t, 4096> buf;
    bool got = false;
    for (;;) {
      const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
      if (n > 0) {
        telnet_.Receive(buf.data(), static_cast<std::size_t>(n));
        got = true;
        if (telnet_.Broken()) lost_ = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        lost_ = true;
        return got;
      }
      if (got || !WaitFd(clock_, fd_, POLLIN, deadline)) break;
    }
    // Answers the server's own negotiation.
    Flush(deadline);
    return got;
  }

  int fd_;
  Clock& clock_;
  std::string where_;
  TelnetLink telnet_;
  std::deque<std::uint8_t> rx_;
  LineSettings format_;
  Micros tx_free_at_ = 0;
  bool lost_ = false;
  std::array<bool, rfc2217::kCommandCount> awaited_{};
  std::array<bool, rfc2217::kCommandCount> unanswered_{};
};

}  // namespace

Expected<Rfc2217Address> ParseRfc2217Name(const std::string& name) {
  const std::string rest = name.starts_with(kRfc2217Scheme) ? name.substr(std::strlen(kRfc2217Scheme)) : "";
  const std::size_t colon = rest.rfind(':');
  Rfc2217Address a;
  if (colon != std::string::npos) {
    a.host = rest.substr(0, colon);
    a.port = rest.substr(colon + 1);
    if (a.host.size() > 2 && a.host.front() == '[' && a.host.back() == ']') a.host = a.host.substr(1, a.host.size() - 2);
  }
  const bool digits = !a.port.empty() && a.port.size() <= 5 &&
                      std::all_of(a.port.begin(), a.port.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (colon == std::string::npos || a.host.empty() || !digits || std::stoi(a.port) == 0 ||
      std::stoi(a.port) > 65535) {
    return Unexpected("bad network port name \"" + name + "\" (expected rfc2217://HOST:PORT)");
  }
  return a;
}

OpenedBackend OpenRfc2217Backend(const std::string& name, Clock& clock) {
  const Expected<Rfc2217Address> address = ParseRfc2217Name(name);
  if (!address) return Unexpected(address.error());
  const Expected<int> fd = Connect(name, *address, clock);
  if (!fd) return Unexpected(fd.error());
  auto backend = std::make_unique<Rfc2217Backend>(*fd, clock, name);
  if (Status agreed = backend->Negotiate(); !agreed) return Unexpected(agreed.error());
  return backend;
}

}  // namespace zz
