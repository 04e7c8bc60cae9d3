// SPDX-License-Identifier: GPL-2.0-or-later
// Where the stages of a load run execute: off the GUI thread, one job after
// another. Each job gets a thread of its own that first waits for the job
// before it, so jobs never overlap, keep the order they were given in, and
// the GUI thread never waits for one (except when stopping them all).
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

#include "link/port/clock.h"

namespace zz::window {

class StageThreads {
 public:
  explicit StageThreads(Clock& clock) : clock_(clock) {}
  ~StageThreads() { StopAndJoin(); }
  StageThreads(const StageThreads&) = delete;
  StageThreads& operator=(const StageThreads&) = delete;

  // A job's handle: its number, from 1 on; 0 for none.
  using Handle = std::uint64_t;

  // Queues `job` behind the jobs given before; its handle, or 0 when no
  // thread can be made for it (nothing is queued then). A job queued after a
  // stop request does not run.
  Handle Run(std::function<void()> job);
  // Ends every wait on the clock, then waits for the jobs to end.
  void StopAndJoin();

 private:
  Clock& clock_;
  std::thread last_;
  Handle jobs_ = 0;
};

}  // namespace zz::window
