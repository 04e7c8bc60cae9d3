// SPDX-License-Identifier: GPL-2.0-or-later
// A pseudo-terminal whose far end never answers: a silent board, and a
// line that tells whether anything was written onto it.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace zz::testing {

// Whether `device` opens and locks: no process holds it (every port of a
// loader that has ended is closed).
inline bool PortFree(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  const bool unlocked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return unlocked;
}

class SilentLine {
 public:
  SilentLine() : master_(::posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) slave_ = ::ptsname(master_);
  }
  ~SilentLine() {
    if (master_ >= 0) ::close(master_);
  }
  SilentLine(const SilentLine&) = delete;
  SilentLine& operator=(const SilentLine&) = delete;
  const std::string& Slave() const { return slave_; }
  // Bytes that reached the far end since the last call.
  std::size_t Written() {
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    char buf[256];
    std::size_t n = 0;
    for (ssize_t got; (got = ::read(master_, buf, sizeof buf)) > 0;) n += static_cast<std::size_t>(got);
    return n;
  }

 private:
  int master_;
  std::string slave_;
};

}  // namespace zz::testing
