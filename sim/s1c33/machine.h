// SPDX-License-Identifier: GPL-2.0-or-later
// An S1C33 core with its memory map on the simulated boards' clock.
//
// The machine is passive: a board asks it to run up to a time, and the core
// executes the cycles up to that time at its configured clock rate.
// Peripherals are event sources; between two events the core runs freely,
// and a loop that only polls a peripheral is fast-forwarded to the earlier of
// the next event and the end of the run (see loop_skip.h).
#pragma once

#include <cstdint>
#include <vector>

#include "link/port/clock.h"
#include "sim/s1c33/bus.h"
#include "sim/s1c33/core.h"
#include "sim/sim_time.h"

namespace zz::s1c33 {

// The boards' time line in nanoseconds (the core's cycles are converted exactly).
using sim::kNanosPerMicro;
using sim::kNanosPerSecond;
using sim::kNever;
using sim::Nanos;

// Something that changes state at a scheduled time.
class EventSource {
 public:
  virtual ~EventSource() = default;
  // The next time this source has something to do, or kNever.
  virtual Nanos NextEvent() const = 0;
  // Called once the machine's time has reached NextEvent().
  virtual void OnEvent(Nanos now) = 0;
};

struct MachineConfig {
  std::uint32_t core_hz = 25'008'000;  // core clock (instruction cycles per second)
  Micros start = 0;                    // board time at cycle 0
  CoreConfig core;
};

class Machine {
 public:
  explicit Machine(MachineConfig config = {});
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Bus& bus() { return bus_; }
  Core& core() { return core_; }
  const Core& core() const { return core_; }
  std::uint32_t core_hz() const { return hz_; }

  // Not owned; must outlive the machine.
  void AddEventSource(EventSource* source);
  // A source's next event moved earlier (device writes call it through the bus).
  void Reschedule();

  Nanos Now() const { return TimeOfCycle(core_.cycles()); }
  Micros NowMicros() const { return Now() / kNanosPerMicro; }
  Nanos TimeOfCycle(std::uint64_t cycle) const;
  // First cycle at or after `t`.
  std::uint64_t CycleAt(Nanos t) const;

  // Executes up to time `t` (board microseconds / nanoseconds). Returns
  // kLimit when t was reached; kStopRequested after RequestReturn(); a fault
  // reason when the core stopped on one. A stopped core stays stopped (time
  // and peripherals go on) until Resume().
  StopReason RunUntil(Micros t) { return RunUntilNs(t * kNanosPerMicro); }
  StopReason RunUntilNs(Nanos t);
  // Makes the RunUntil in progress return after the current step (from an
  // event callback, e.g. when a byte has been sent).
  void RequestReturn();

  // The earliest scheduled peripheral event (kNever: none). While the core
  // runs, it can act at any time; this tells when the peripherals next do.
  Nanos NextEventNs() const;
  Micros NextEventTime() const;

  // Why the core is stopped (kLimit: it is not).
  StopReason stopped() const { return stopped_; }
  void Resume() { stopped_ = StopReason::kLimit; }

 private:
  void FireDueEvents();

  Bus bus_;
  Core core_;
  std::uint32_t hz_;
  Nanos start_ns_;
  std::vector<EventSource*> sources_;
  StopReason stopped_ = StopReason::kLimit;
  bool return_requested_ = false;
  bool in_run_ = false;
  Nanos run_target_ = 0;
};

}  // namespace zz::s1c33
