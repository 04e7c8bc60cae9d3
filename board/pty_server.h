// SPDX-License-Identifier: GPL-2.0-or-later
// A simulated board on a new pseudo-terminal: the host opens the slave side
// as it would a serial device. The slave's settings (speed, size, stop bits,
// odd parity) are the host's line format; a pseudo-terminal carries no break
// and no parity bit. The board takes the host's bytes at the line's rate and
// holds the host's writes back meanwhile, as a serial port's driver does.
#pragma once

#include <memory>
#include <string>

#include "base/expected.h"
#include "board/board_line.h"

namespace zz::board {

class PtyServer {
 public:
  // Refused when no pseudo-terminal can be made.
  static Expected<std::unique_ptr<PtyServer>> Create();
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  // The path the host opens.
  const std::string& Path() const { return path_; }
  // Serves `line` until `stop_fd` is readable. Refused when the terminal
  // fails.
  Status Serve(BoardLine& line, Clock& clock, int stop_fd);

 private:
  PtyServer(int master, int slave, std::string path) : master_(master), slave_(slave), path_(std::move(path)) {}

  int master_;
  // Held open, so that a host closing the port does not hang the master up.
  int slave_;
  std::string path_;
};

}  // namespace zz::board
