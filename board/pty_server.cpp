// SPDX-License-Identifier: GPL-2.0-or-later
#include "board/pty_server.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "board/serve_loop.h"
#include "board/terminal_gate.h"
#include "link/port/termios_format.h"

namespace zz::board {
namespace {

constexpr std::size_t kMaxUnread = 64 * 1024;

}  // namespace

Expected<std::unique_ptr<PtyServer>> PtyServer::Create() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[256] = {};
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
    Unexpected refusal(std::string("cannot make a pseudo-terminal: ") + std::strerror(errno));
    if (master >= 0) ::close(master);
    return refusal;
  }
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    Unexpected refusal(std::string(name) + ": " + std::strerror(errno));
    ::close(master);
    return refusal;
  }
  // Raw until the host sets it up: no echo, no line editing, no translation.
  termios t{};
  if (::tcgetattr(slave, &t) == 0) {
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    ::tcsetattr(slave, TCSANOW, &t);
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  return std::unique_ptr<PtyServer>(new PtyServer(master, slave, name));
}

PtyServer::~PtyServer() {
  ::close(slave_);
  ::close(master_);
}

Status PtyServer::Serve(BoardLine& line, Clock& clock, int stop_fd) {
  std::vector<std::uint8_t> to_host;
  std::vector<pollfd> fds;
  std::uint8_t buf[4096];
  TerminalGate gate(master_, slave_);
  for (;;) {
    // What the host writes while the board looks waits for the next look.
    gate.Close();
    // The format first: bytes waiting were written after the host last set it.
    termios t{};
    if (::tcgetattr(master_, &t) == 0) line.SetFormat(FormatOfTermios(t));
    // The host's bytes as the board's UART takes them: no more than its FIFO
    // holds. The rest stays in the terminal.
    for (std::size_t room = line.InputRoom(); room > 0; room = line.InputRoom()) {
      const ssize_t n = ::read(master_, buf, std::min(room, sizeof buf));
      if (n > 0) {
        line.FromHost(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EIO) return Unexpected(path_ + ": " + std::strerror(errno));
      break;
    }
    int held = 0;
    if (::ioctl(master_, FIONREAD, &held) != 0) held = 0;
    line.TakeOutput(to_host);
    // Nobody reads the terminal: what it cannot hold is lost, as on a line
    // without a receiver.
    if (to_host.size() > kMaxUnread) to_host.erase(to_host.begin(), to_host.end() - kMaxUnread);
    while (!to_host.empty()) {
      const ssize_t n = ::write(master_, to_host.data(), to_host.size());
      if (n <= 0) break;  // the terminal's buffer is full: the rest when it drains
      to_host.erase(to_host.begin(), to_host.begin() + n);
    }
    // With the terminal empty, any room waits for the host's bytes; with
    // bytes held there, the FIFO waits until half of it has gone on the line
    // (the board's next events), not for the terminal, which says it has
    // input all the while.
    const std::size_t room = line.InputRoom();
    const bool wants = held > 0 ? room >= BoardLine::kTerminalFifoBytes / 2 : room > 0;
    const short events = static_cast<short>((wants ? POLLIN : 0) | (to_host.empty() ? 0 : POLLOUT));
    fds.assign(1, pollfd{master_, events, 0});
    const Micros deadline = line.NextEventAt();
    // The host writes only while the board waits for its bytes: a write
    // returns about when its bytes are on the line, as on a serial port.
    if (held == 0 && wants) gate.Open();
    if (!WaitForWork(clock, fds, stop_fd, deadline)) return {};
  }
}

}  // namespace zz::board
