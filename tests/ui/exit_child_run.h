// SPDX-License-Identifier: GPL-2.0-or-later
// Runs ui_exit_child and measures how long its process lives after it
// pressed Exit (shared by the Exit test and the Exit benchmark).
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/common/child_process.h"

namespace zz::ui::testing {

struct ExitRun {
  int status = -1;          // the child's exit status (-1: it did not end in time)
  double after_exit_ms = -1;  // from its "exit" line to the end of its output
};

// `mode`: "idle" or "exchange"; waits at most `limit_ms` for each step.
inline ExitRun RunExitChild(const std::string& program, const std::string& mode, int limit_ms) {
  ExitRun run;
  int fds[2];
  if (::pipe(fds) != 0) return run;
  const zz::testing::fs::path dir = zz::testing::fs::temp_directory_path();
  const pid_t pid = zz::testing::SpawnIn(dir, {program, mode}, "", dir / ("zz_exit_child_" + mode + ".err"), fds[1]);
  ::close(fds[1]);
  if (pid <= 0) {
    ::close(fds[0]);
    return run;
  }
  using Steady = std::chrono::steady_clock;
  std::string seen;
  Steady::time_point exit_pressed{};
  bool ended = false;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, limit_ms) <= 0) break;
    char buf[64];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) {
      ended = true;  // every holder of the pipe's write end is gone: the process has ended
      break;
    }
    seen.append(buf, static_cast<std::size_t>(n));
    if (exit_pressed == Steady::time_point{} && seen.find("exit\n") != std::string::npos) exit_pressed = Steady::now();
  }
  const Steady::time_point end = Steady::now();
  ::close(fds[0]);
  if (!ended) ::kill(pid, SIGKILL);
  const int status = zz::testing::Reap(pid);
  if (ended) run.status = status;
  if (ended && exit_pressed != Steady::time_point{}) {
    run.after_exit_ms = std::chrono::duration<double, std::milli>(end - exit_pressed).count();
  }
  return run;
}

}  // namespace zz::ui::testing
