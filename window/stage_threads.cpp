// SPDX-License-Identifier: GPL-2.0-or-later
#include "window/stage_threads.h"

#include <memory>
#include <system_error>

namespace zz::window {

StageThreads::Handle StageThreads::Run(std::function<void()> job) {
  auto previous = std::make_shared<std::thread>(std::move(last_));
  try {
    last_ = std::thread([this, previous, job = std::move(job)] {
      if (previous->joinable()) previous->join();
      if (!clock_.StopRequested()) job();
    });
  } catch (const std::system_error&) {
    last_ = std::move(*previous);
    return 0;
  }
  return ++jobs_;
}

void StageThreads::StopAndJoin() {
  clock_.RequestStop();
  if (last_.joinable()) last_.join();
}

}  // namespace zz::window
