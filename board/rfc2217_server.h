// SPDX-License-Identifier: GPL-2.0-or-later
// A simulated board as a network serial port (RFC 2217 server): one client
// at a time; the client's line settings, purges and breaks reach the board,
// and the board stays as it is between clients. A second client is told the
// board is in use and disconnected; a client that sends nothing for the idle
// time-out is told so and let go. The client's data goes through the board
// UART's small FIFO: what it cannot hold is lost, and what is left in it
// when the client goes is dropped.
#pragma once

#include <memory>
#include <string>

#include "base/expected.h"
#include "board/board_line.h"

namespace zz::board {

// Refusal a second client reads before its connection is closed.
constexpr const char* kBusyText = "zozuze-board: the board is in use by another client\r\n";

class Rfc2217Server {
 public:
  // Listens on "HOST:PORT" or "PORT" (then on the loopback address). Port 0
  // takes a free one. Refused when it cannot.
  static Expected<std::unique_ptr<Rfc2217Server>> Listen(const std::string& where);
  ~Rfc2217Server();
  Rfc2217Server(const Rfc2217Server&) = delete;
  Rfc2217Server& operator=(const Rfc2217Server&) = delete;

  // How long a client may send nothing before it is let go.
  static constexpr Micros kDefaultIdleTimeout = 900 * kMicrosPerSecond;
  void SetIdleTimeout(Micros timeout) { idle_timeout_ = timeout; }
  Micros IdleTimeout() const { return idle_timeout_; }

  // "HOST:PORT" as clients reach it.
  const std::string& Address() const { return address_; }
  // Serves `line` until `stop_fd` is readable; refused when listening
  // fails.
  Status Serve(BoardLine& line, Clock& clock, int stop_fd);

 private:
  Rfc2217Server(int fd, std::string address) : listen_fd_(fd), address_(std::move(address)) {}

  int listen_fd_;
  std::string address_;
  Micros idle_timeout_ = kDefaultIdleTimeout;
};

}  // namespace zz::board
