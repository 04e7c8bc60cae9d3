// SPDX-License-Identifier: GPL-2.0-or-later
#include <pthread.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "cli/console.h"

namespace zz::cli {

// A thread that takes the blocked signals with sigtimedwait.
struct StopOnSignal::Impl {
  // The signals are blocked before the thread starts, so it inherits the mask and they stay
  // pending for sigtimedwait. Threads created earlier do not inherit it, so build this object
  // before starting others.
  explicit Impl(std::function<void()> s) : stop(std::move(s)) {
    sigemptyset(&set);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    thread = std::thread([this] {
      const timespec slice{0, 100 * 1000 * 1000};
      while (!done.load()) {
        const int sig = sigtimedwait(&set, nullptr, &slice);
        if (sig > 0) {
          int none = 0;
          // Succeeds only while the value is 0: SIGINT followed by SIGTERM leaves 2. stop() still
          // runs for both, on this thread.
          signal.compare_exchange_strong(none, sig);
          stop();
        }
      }
    });
  }
  // The join can take up to one 100 ms slice. The mask is restored for the calling thread alone.
  ~Impl() {
    done.store(true);
    thread.join();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  std::function<void()> stop;
  sigset_t set{};
  sigset_t old{};
  std::atomic<bool> done{false};
  std::atomic<int> signal{0};
  std::thread thread;
};

StopOnSignal::StopOnSignal(std::function<void()> stop) : impl_(std::make_unique<Impl>(std::move(stop))) {}
StopOnSignal::~StopOnSignal() = default;
int StopOnSignal::Signal() const { return impl_->signal.load(); }

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

bool IsControlTerminal(std::FILE* out) { return isatty(fileno(out)) != 0; }

int Columns(std::FILE* out) {
  winsize ws{};
  // A terminal may report 0 columns when its size is unset.
  if (::ioctl(fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return kDefaultColumns;
}

}  // namespace zz::cli
