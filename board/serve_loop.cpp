// SPDX-License-Identifier: GPL-2.0-or-later
#include "board/serve_loop.h"

#include <cerrno>
#include <ctime>

namespace zz::board {

// Blocks in ppoll on the caller's descriptors plus the stop descriptor, which is appended for the
// call and popped afterwards, so the caller's list keeps its length and gains only revents.
bool WaitForWork(Clock& clock, std::vector<pollfd>& fds, int stop_fd, Micros deadline) {
  fds.push_back(pollfd{stop_fd, POLLIN, 0});
  timespec slice{};
  const timespec* timeout = nullptr;
  if (deadline != INT64_MAX) {
    Micros left = deadline - clock.Now();
    // A deadline already past still waits 1000 microseconds.
    left = left < kHandOverSlackMicros ? kHandOverSlackMicros : left;
    slice.tv_sec = static_cast<time_t>(left / kMicrosPerSecond);
    slice.tv_nsec = static_cast<long>(left % kMicrosPerSecond) * 1000;
    timeout = &slice;
  }
  const int r = ::ppoll(fds.data(), fds.size(), timeout, nullptr);
  const bool stop = r > 0 && (fds.back().revents & POLLIN) != 0;
  fds.pop_back();
  if (r < 0 && errno == EINTR) return true;
  return !stop;
}

}  // namespace zz::board
