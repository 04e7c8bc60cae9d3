// SPDX-License-Identifier: GPL-2.0-or-later
// A simulated board on a new pseudo-terminal: the host opens the slave side
// as it would a serial device. The slave's settings (speed, size, stop bits,
// odd parity) are the host's line format; a pseudo-terminal carries no break
// and no parity bit. The board takes the host's bytes at the line's rate and
// holds the host's writes back meanwhile, as a serial port's driver does.
#pragma once

#include <memory>
#include <string>

#include "board/board_line.h"

namespace zz::board {

class PtyServer {
 public:
  // nullptr with `error` when no pseudo-terminal can be made.
  static std::unique_ptr<PtyServer> Create(std::string& error);
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  // The path the host opens.
  const std::string& Path() const { return path_; }
  // Serves `line` until `stop_fd` is readable. False with `error` when the
  // terminal fails.
  bool Serve(BoardLine& line, Clock& clock, int stop_fd, std::string& error);

 private:
  PtyServer(int master, int slave, std::string path) : master_(master), slave_(slave), path_(std::move(path)) {}
  void HoldHost(bool hold);

  int master_;
  // Held open, so that a host closing the port does not hang the master up.
  int slave_;
  std::string path_;
  bool holding_ = false;
};

}  // namespace zz::board
