// SPDX-License-Identifier: GPL-2.0-or-later
// The gate on a pseudo-terminal's output: while it is closed the host's
// writes wait, as they wait for a serial port's full transmit buffer. Once
// opened it closes by itself the moment the host's bytes arrive, on a thread
// of its own that does nothing else, so that a busy serving loop does not let
// the host run far ahead of the line. A host that sends XON does not open it.
#pragma once

#include <mutex>
#include <thread>

namespace zz::board {

class TerminalGate {
 public:
  // `master` is watched for the host's bytes; `slave` (held open by the
  // server) is the terminal whose output is stopped. Starts closed.
  TerminalGate(int master, int slave);
  // Opens the gate for good and stops the watch.
  ~TerminalGate();
  TerminalGate(const TerminalGate&) = delete;
  TerminalGate& operator=(const TerminalGate&) = delete;

  // Lets the host write until its next bytes arrive.
  void Open();
  void Close();

 private:
  void Set(bool open);
  void Watch();

  int master_;
  int slave_;
  int wake_fd_;
  std::mutex mutex_;
  bool open_ = true;
  bool quit_ = false;
  std::thread watcher_;
};

}  // namespace zz::board
