#include "cli/load_cmd.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "cli/exit_codes.h"
#include "cli/sim_port.h"
#include "cli/terminal_display.h"
#include "cli/trace_writer.h"
#include "loader/load_run.h"

namespace zz::cli {
namespace {

// Turns Ctrl-C (and SIGTERM) into a stop request on the clock: every wait of
// the load run ends, the run unwinds and the port is closed.
class StopOnSignal {
 public:
  explicit StopOnSignal(Clock& clock) : clock_(clock) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    thread_ = std::thread([this] {
      const timespec slice{0, 100 * 1000 * 1000};
      while (!done_.load()) {
        if (sigtimedwait(&set_, nullptr, &slice) > 0) {
          stopped_.store(true);
          clock_.RequestStop();
        }
      }
    });
  }
  ~StopOnSignal() {
    done_.store(true);
    thread_.join();
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;
  bool Stopped() const { return stopped_.load(); }

 private:
  Clock& clock_;
  sigset_t set_{};
  sigset_t old_{};
  std::atomic<bool> done_{false};
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

std::string ResultMessage(const LoadRun& run) {
  switch (run.Outcome()) {
    case LoadOutcome::kCompleted: return "load completed";
    case LoadOutcome::kStopped: return "stopped by the operator; the port is closed";
    case LoadOutcome::kPortNotOpened: return "the port cannot be opened";
    default: return std::string("load failed: ") + OutcomeName(run.Outcome());
  }
}

}  // namespace

int RunLoad(const LoadOptions& o, std::FILE* out, std::FILE* err) {
  std::string error;
  PortMap map = PortMap::FromEnvironment(&error);
  if (!error.empty()) {
    std::fprintf(err, "zozuze-cli: %s\n", error.c_str());
    return kExitBadArguments;
  }
  if (!o.port_map.empty() && !map.Parse(o.port_map, error)) {
    std::fprintf(err, "zozuze-cli: --port-map: %s\n", error.c_str());
    return kExitBadArguments;
  }
  const std::string target = map.Resolve(o.port);
  const bool simulated = target.starts_with("sim:");
  if ((o.fast || !o.sim_flash.empty()) && !simulated) {
    std::fprintf(err, "zozuze-cli: --fast and --sim-flash need a simulated board (--port sim:N), not %s\n",
                 target.c_str());
    return kExitBadArguments;
  }

  VirtualClock virtual_clock;
  Clock& clock = o.fast ? static_cast<Clock&>(virtual_clock) : SystemClock();
  std::unique_ptr<SimulatedPort> board;
  if (simulated) {
    board = AttachSimulatedPort(target, clock, error);
    if (!board) {
      std::fprintf(err, "zozuze-cli: %s\n", error.c_str());
      return kExitBadArguments;
    }
  }
  std::unique_ptr<TraceWriter> trace;
  if (!o.trace.empty()) {
    trace = std::make_unique<TraceWriter>(o.trace);
    if (!trace->ok()) {
      std::fprintf(err, "zozuze-cli: cannot write the trace file %s\n", o.trace.c_str());
      return kExitBadArguments;
    }
  }

  const OutputMode mode = o.json ? OutputMode::kJson : isatty(fileno(out)) ? OutputMode::kTerminal : OutputMode::kPlain;
  TerminalDisplay display(out, mode, clock);
  int exit_code = kExitInternal;
  {
    StopOnSignal stop(clock);
    LoadEngine engine(clock, map);
    engine.SetPortName(o.port);
    engine.GetPort().SetTrace([&](const PortEvent& e) {
      display.OnPortEvent(e);
      if (trace) trace->Write(e);
    });
    LoadRun run(engine, display);
    run.SetTargetVariant(o.variant);
    run.SetRomFile(o.rom);

    run.PressStart();
    if (display.TakeHandOver() && clock.SleepMillis(LoadRun::kHandOverMillis)) {
      run.HandOverTick();
      run.UploadWorker();
      if (run.Outcome() == LoadOutcome::kCompleted && o.restart) {
        run.RestartReceiver();
        display.Notice("restart sent: the board runs its new firmware");
      }
    }
    LoadOutcome outcome = run.Outcome();
    if (stop.Stopped()) outcome = LoadOutcome::kStopped;
    exit_code = ExitCodeOf(outcome);
    display.Result(OutcomeName(outcome), exit_code,
                   outcome == LoadOutcome::kStopped ? "stopped by the operator; the port is closed" : ResultMessage(run));
  }  // the engine closes the port here

  if (board && !o.sim_flash.empty() && !board->WriteFlash(o.sim_flash, error)) {
    std::fprintf(err, "zozuze-cli: --sim-flash: %s\n", error.c_str());
    if (exit_code == kExitOk) exit_code = kExitInternal;
  }
  return exit_code;
}

}  // namespace zz::cli
