// SPDX-License-Identifier: GPL-2.0-or-later
// The console of the command line: the operator's stop and the terminal the
// progress bar draws on.
//
// StopOnSignal turns the operator's stop into a stop request of the run: Ctrl-C, SIGTERM
// and SIGHUP on POSIX systems; on Windows the console's Ctrl-C and
// Ctrl-Break (as SIGINT), its closing (as SIGHUP) and log-off or shut-down
// (as SIGTERM). Every wait of the run then ends, the run unwinds and the
// port is closed.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>

namespace zz::cli {

constexpr int kDefaultColumns = 80;

class StopOnSignal {
 public:
  explicit StopOnSignal(std::function<void()> stop);
  ~StopOnSignal();
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;
  // The first signal that stopped the run (its POSIX number), or 0.
  int Signal() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A closed pipe or socket makes a write fail instead of ending the process:
// the run goes on to its end whatever becomes of its output.
void IgnoreBrokenPipe();

// Whether `out` is a terminal that takes the progress bar's control
// sequences (on a Windows console they are switched on here).
bool IsControlTerminal(std::FILE* out);

// The width of the terminal `out` draws on, in characters (80 when it
// cannot be told).
int Columns(std::FILE* out);

}  // namespace zz::cli
