// SPDX-License-Identifier: GPL-2.0-or-later
// The wait of the board's serving loops: for their descriptors, the stop
// descriptor, or the board's next event, whichever comes first. Nothing spins.
#pragma once

#include <poll.h>

#include <vector>

#include "link/port/clock.h"

namespace zz::board {

// Output the board has sent is handed over at most this late, so that a
// line busy with characters does not wake the loop for each one.
constexpr Micros kHandOverSlackMicros = 1000;

// Waits until one of `fds` has an event, `stop_fd` is readable, or the clock
// reaches `deadline` (Clock time; INT64_MAX for none). Returns false when
// `stop_fd` is readable.
bool WaitForWork(Clock& clock, std::vector<pollfd>& fds, int stop_fd, Micros deadline);

}  // namespace zz::board
