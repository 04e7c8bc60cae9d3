// SPDX-License-Identifier: GPL-2.0-or-later
// The far end of a pseudo-terminal for the tests of the Win32 port under
// wine: prints the terminal's path, then echoes what arrives, except for a
// few requests:
//   F1       answer the line settings the port set, as "<baud> <stop bits>\n"
//   F2 d     send A5 after d x 10 ms
//   F3 n     send the n bytes 00 01 .. n-1 at once
// With the argument "silent" it answers nothing: a line with no board
// behind it. It ends when its standard input closes.
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Speed {
  speed_t code;
  unsigned baud;
};
constexpr Speed kSpeeds[] = {
    {B1200, 1200},   {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},
    {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
};

std::string LineText(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return "? ?\n";
  unsigned baud = 0;
  for (const Speed& s : kSpeeds) {
    if (s.code == cfgetospeed(&t)) baud = s.baud;
  }
  return std::to_string(baud) + ((t.c_cflag & CSTOPB) != 0 ? " 2\n" : " 1\n");
}

using SteadyClock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  const bool silent = argc > 1 && std::strcmp(argv[1], "silent") == 0;
  int master = -1;
  int slave = -1;
  char name[128];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  // The slave stays open here too, so the master never sees a hang-up when
  // the port is closed and opened again.
  std::printf("%s\n", name);
  std::fflush(stdout);

  std::vector<std::uint8_t> request;  // a request still waiting for its argument
  std::vector<SteadyClock::time_point> late;  // when to send A5
  for (;;) {
    int timeout = -1;
    const auto now = SteadyClock::now();
    for (const auto& t : late) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count();
      timeout = static_cast<int>(ms < 0 ? 0 : (timeout < 0 || ms < timeout) ? ms : timeout);
    }
    pollfd p[2] = {{master, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(p, 2, timeout) < 0) continue;
    if ((p[1].revents & (POLLIN | POLLHUP)) != 0) {
      char c;
      if (read(STDIN_FILENO, &c, 1) <= 0) break;
    }
    std::vector<std::uint8_t> out;
    for (auto it = late.begin(); it != late.end();) {
      if (*it <= SteadyClock::now()) {
        out.push_back(0xA5);
        it = late.erase(it);
      } else {
        ++it;
      }
    }
    if ((p[0].revents & POLLIN) != 0) {
      std::uint8_t buf[256];
      const ssize_t n = read(master, buf, sizeof buf);
      for (ssize_t i = 0; i < n; ++i) {
        const std::uint8_t b = buf[i];
        if (!request.empty()) {
          if (request[0] == 0xF2) late.push_back(SteadyClock::now() + std::chrono::milliseconds(10 * b));
          if (request[0] == 0xF3) {
            for (unsigned k = 0; k < b; ++k) out.push_back(static_cast<std::uint8_t>(k));
          }
          request.clear();
        } else if (b == 0xF2 || b == 0xF3) {
          request.push_back(b);
        } else if (b == 0xF1) {
          const std::string text = LineText(master);
          out.insert(out.end(), text.begin(), text.end());
        } else {
          out.push_back(b);
        }
      }
    }
    if (silent) out.clear();
    if (!out.empty() && write(master, out.data(), out.size()) < 0) std::perror("write");
  }
  close(master);
  close(slave);
  return 0;
}
