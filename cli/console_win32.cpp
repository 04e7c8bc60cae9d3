// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <io.h>

#include <atomic>

#include "cli/console.h"

namespace zz::cli {
namespace {

// The console's events, as the POSIX signals whose exit statuses they give.
struct ConsoleEvent {
  DWORD event;
  int signal;
};
constexpr int kSigHup = 1;
constexpr int kSigInt = 2;
constexpr int kSigTerm = 15;
constexpr ConsoleEvent kConsoleEvents[] = {
    {CTRL_C_EVENT, kSigInt},
    {CTRL_BREAK_EVENT, kSigInt},
    {CTRL_CLOSE_EVENT, kSigHup},
    {CTRL_LOGOFF_EVENT, kSigTerm},
    {CTRL_SHUTDOWN_EVENT, kSigTerm},
};

// The handler has no argument of its own: the one active stop.
std::atomic<StopOnSignal::Impl*> active{nullptr};

}  // namespace

struct StopOnSignal::Impl {
  explicit Impl(std::function<void()> s) : stop(std::move(s)) {}
  std::function<void()> stop;
  std::atomic<int> signal{0};
};

namespace {

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  StopOnSignal::Impl* impl = active.load();
  if (impl == nullptr) return FALSE;
  for (const ConsoleEvent& row : kConsoleEvents) {
    if (row.event != event) continue;
    int none = 0;
    impl->signal.compare_exchange_strong(none, row.signal);
    impl->stop();
    return TRUE;
  }
  return FALSE;
}

}  // namespace

StopOnSignal::StopOnSignal(std::function<void()> stop) : impl_(std::make_unique<Impl>(std::move(stop))) {
  active.store(impl_.get());
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopOnSignal::~StopOnSignal() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  active.store(nullptr);
}

int StopOnSignal::Signal() const { return impl_->signal.load(); }

// Windows has no SIGPIPE: a write to a closed pipe fails with an error.
void IgnoreBrokenPipe() {}

bool IsControlTerminal(std::FILE* out) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || GetConsoleMode(h, &mode) == 0) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int Columns(std::FILE* out) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (h == INVALID_HANDLE_VALUE || GetConsoleScreenBufferInfo(h, &info) == 0) return kDefaultColumns;
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  return width > 0 ? width : kDefaultColumns;
}

}  // namespace zz::cli
