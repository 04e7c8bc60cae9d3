// SPDX-License-Identifier: GPL-2.0-or-later
#include "board/terminal_gate.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>

namespace zz::board {

TerminalGate::TerminalGate(int master, int slave)
    : master_(master), slave_(slave), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  Set(false);
  if (wake_fd_ >= 0) watcher_ = std::thread([this] { Watch(); });
  // Where the system allows it, the watcher runs before anything else when
  // it wakes (it only ever blocks, then closes the gate): on a busy machine
  // the host is then stopped within microseconds, not a scheduler's slice.
  // Elsewhere it runs as any thread.
  if (watcher_.joinable()) {
    sched_param p{};
    p.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_setschedparam(watcher_.native_handle(), SCHED_FIFO, &p);
  }
}

TerminalGate::~TerminalGate() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  const std::uint64_t one = 1;
  if (wake_fd_ >= 0 && ::write(wake_fd_, &one, sizeof one) < 0) {
    // The watcher sees quit_ at its next wake in any case.
  }
  if (watcher_.joinable()) watcher_.join();
  if (wake_fd_ >= 0) ::close(wake_fd_);
  Set(true);
}

void TerminalGate::Set(bool open) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open == open_) return;
  if (::tcflow(slave_, open ? TCOON : TCOOFF) == 0) open_ = open;
}

void TerminalGate::Open() {
  Set(true);
  // The watcher looks for the host's bytes from now on.
  const std::uint64_t one = 1;
  if (wake_fd_ >= 0 && ::write(wake_fd_, &one, sizeof one) < 0) {
    Set(false);  // no watcher to close it again: keep it closed
  }
}

void TerminalGate::Close() { Set(false); }

void TerminalGate::Watch() {
  for (;;) {
    bool watch = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (quit_) return;
      watch = open_;
    }
    // The terminal only while the gate is open: a closed gate with bytes
    // waiting would wake this thread for ever.
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {master_, static_cast<short>(watch ? POLLIN : 0), 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t n = 0;
      if (::read(wake_fd_, &n, sizeof n) < 0) n = 0;
    }
    if ((fds[1].revents & POLLIN) != 0) Set(false);
  }
}

}  // namespace zz::board
