// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/s1c33/machine.h"

#include <algorithm>

namespace zz::s1c33 {
namespace {
constexpr auto kCycleNanosPerSecond = static_cast<std::uint64_t>(kNanosPerSecond);
}

// A clock of 0 Hz becomes 1, because the time conversions divide by it.
Machine::Machine(MachineConfig config)
    : core_(bus_, config.core), hz_(config.core_hz == 0 ? 1 : config.core_hz), start_ns_(config.start * kNanosPerMicro) {
  // A device write can bring an event forward while the core is running; the hook then shortens
  // the run.
  bus_.SetWriteHook([this] { Reschedule(); });
}

Nanos Machine::TimeOfCycle(std::uint64_t c) const {
  // c * 1e9 / hz without overflow: split into whole seconds and the rest.
  const std::uint64_t secs = c / hz_;
  const std::uint64_t rest = c % hz_;
  return start_ns_ + static_cast<Nanos>(secs * kCycleNanosPerSecond + rest * kCycleNanosPerSecond / hz_);
}

// Rounds up where TimeOfCycle rounds down, so the cycle returned is never earlier than `t`. At
// 25,008,000 Hz and start 0, 40 ns is 1.0003 cycles and gives 2; cycle 1 is at 39 ns, too early.
std::uint64_t Machine::CycleAt(Nanos t) const {
  if (t <= start_ns_) return 0;
  const auto ns = static_cast<std::uint64_t>(t - start_ns_);
  const std::uint64_t secs = ns / kCycleNanosPerSecond;
  const std::uint64_t rest = ns % kCycleNanosPerSecond;
  // ceil(rest * hz / 1e9); rest < 1e9 and hz < 2^32 keep this within 64 bits.
  return secs * hz_ + (rest * hz_ + kCycleNanosPerSecond - 1) / kCycleNanosPerSecond;
}

void Machine::AddEventSource(EventSource* source) {
  sources_.push_back(source);
  Reschedule();
}

Nanos Machine::NextEventNs() const {
  Nanos next = kNever;
  for (const EventSource* s : sources_) next = std::min(next, s->NextEvent());
  return next;
}

Micros Machine::NextEventTime() const {
  const Nanos t = NextEventNs();
  // Rounded up, so that running to this microsecond reaches the event.
  return t == kNever ? std::numeric_limits<Micros>::max() : (t + kNanosPerMicro - 1) / kNanosPerMicro;
}

void Machine::Reschedule() {
  if (!in_run_) return;
  const Nanos next = std::min(NextEventNs(), run_target_);
  const std::uint64_t limit = CycleAt(next);
  // Only lowers the limit, and not below the cycles already executed.
  if (limit < core_.Limit()) core_.SetLimit(std::max(limit, core_.cycles()));
}

void Machine::RequestReturn() {
  return_requested_ = true;
  if (in_run_) core_.RequestStop();
}

void Machine::FireDueEvents() {
  // A source may schedule another event that is already due.
  for (int guard = 0; guard < 1000; ++guard) {
    const Nanos now = Now();
    EventSource* due = nullptr;
    Nanos first = kNever;
    for (EventSource* s : sources_) {
      const Nanos t = s->NextEvent();
      // On equal times the source added first wins. One event is fired per pass, since it may
      // change the other schedules.
      if (t <= now && t < first) {
        first = t;
        due = s;
      }
    }
    if (due == nullptr) return;
    due->OnEvent(now);
  }
}

StopReason Machine::RunUntilNs(Nanos t) {
  // A request made before this call is dropped.
  return_requested_ = false;
  run_target_ = t;
  while (true) {
    FireDueEvents();
    if (return_requested_) return StopReason::kStopRequested;
    const Nanos now = Now();
    if (now >= t) break;
    const Nanos next = std::min(NextEventNs(), t);
    // At least one cycle ahead, so each pass makes progress.
    const std::uint64_t limit = std::max(CycleAt(next), core_.cycles() + 1);
    if (stopped_ != StopReason::kLimit) {
      core_.AddCycles(limit - core_.cycles());  // a stopped core lets time pass
      continue;
    }
    in_run_ = true;
    const StopReason r = core_.Run(limit);
    in_run_ = false;
    if (r == StopReason::kStopRequested) {
      // A stop nobody asked for through RequestReturn just resumes the loop.
      if (return_requested_) return r;
      continue;
    }
    // A fault is kept until Resume; a halt is not, so the core is run again.
    if (r != StopReason::kLimit && r != StopReason::kHalt) stopped_ = r;
  }
  return stopped_;
}

}  // namespace zz::s1c33
