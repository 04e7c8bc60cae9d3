#include "cli/load_cmd.h"

#include <atomic>
#include <optional>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "cli/exit_codes.h"
#include "cli/output_paths.h"
#include "cli/sim_port.h"
#include "cli/console.h"
#include "cli/terminal_display.h"
#include "cli/trace_writer.h"
#include "loader/flash_map.h"
#include "loader/load_run.h"
#include "loader/rom_file.h"
#include "srec/memory_text.h"

namespace zz::cli {
namespace {

std::string Hex8(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

const char* JobName(BoardJob job) {
  switch (job) {
    case BoardJob::kVerify: return "verify";
    case BoardJob::kRead: return "read";
    default: return "load";
  }
}

std::string FailureMessage(BoardJob job, LoadOutcome outcome) {
  switch (outcome) {
    case LoadOutcome::kStopped: return "stopped by the operator; the port is closed";
    case LoadOutcome::kPortNotOpened: return "the port cannot be opened";
    default: return std::string(JobName(job)) + " failed: " + OutcomeName(outcome);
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
  if (o.job == BoardJob::kRead) {
    if (o.to < o.from) {
      std::fprintf(err, "zozuze-cli: read: --to %s lies below --from %s\n", HexAddress(o.to).c_str(), HexAddress(o.from).c_str());
      return kExitBadArguments;
    }
    // Outside the flash a monitor's read can fault (unmapped addresses).
    if (!InFlashMap(o.variant, o.from, o.to - o.from + 1)) {
      std::fprintf(err, "zozuze-cli: read: %s-%s lies outside the flash of variant %d (%s)\n", HexAddress(o.from).c_str(),
                   HexAddress(o.to).c_str(), o.variant, FlashMapText(o.variant).c_str());
      return kExitBadArguments;
    }
  }
  const bool reads_rom = o.job != BoardJob::kRead;
  if (auto why = CheckOutputPaths({{"--trace", o.trace}, {"--sim-flash", o.sim_flash}, {"-o", o.output}},
                                  reads_rom ? std::vector<std::string>{o.rom} : std::vector<std::string>{})) {
    std::fprintf(err, "zozuze-cli: %s\n", why->c_str());
    return kExitBadArguments;
  }

  VirtualClock virtual_clock;
  Clock& clock = o.fast ? static_cast<Clock&>(virtual_clock) : SystemClock();
  const OutputMode mode = o.json ? OutputMode::kJson : IsControlTerminal(out) ? OutputMode::kTerminal : OutputMode::kPlain;
  TerminalDisplay display(out, mode, clock);

  LoadEngine engine(clock, map);
  StopOnSignal stop([&engine] { engine.Stop(); });
  const auto signalled = [&stop](int code) { return stop.Signal() != 0 ? 128 + stop.Signal() : code; };

  std::unique_ptr<SimulatedPort> board;
  if (simulated) {
    // On the run's own clock: the port the run opens on that clock reaches this board.
    board = AttachSimulatedPort(target, engine.GetClock(), error);
    if (!board) {
      std::fprintf(err, "zozuze-cli: %s\n", error.c_str());
      return kExitBadArguments;
    }
  }
  // The ROM is read and checked before the port is opened: a bad file fails
  // at once and the board is not touched.
  std::shared_ptr<const LoadedRom> rom;
  std::optional<std::string> refusal;
  if (reads_rom) {
    rom = LoadedRom::ReadFor(o.rom, o.variant, true, error, [&engine] { return engine.StopRequested(); });
    if (!rom) refusal = error;
  }

  std::unique_ptr<TraceWriter> trace;
  if (!o.trace.empty()) {
    trace = std::make_unique<TraceWriter>(o.trace);
    if (!trace->ok()) {
      std::fprintf(err, "zozuze-cli: cannot write the trace file %s\n", o.trace.c_str());
      return kExitBadArguments;
    }
  }

  LoadOutcome outcome = LoadOutcome::kRunning;
  std::vector<std::uint8_t> flash;
  if (refusal) {
    display.ShowStatus(status::kRomError);
    display.Notice(*refusal);
    outcome = LoadOutcome::kRomFileError;
  } else {
    engine.SetPortName(o.port);
    engine.GetPort().SetTrace([&](const PortEvent& e) {
      display.OnPortEvent(e);
      if (trace) trace->Write(e);
    });
    LoadRun run(engine, display);
    run.SetTargetVariant(o.variant);
    run.SetRomFile(o.rom);
    run.SetRom(rom);
    run.SetVerify(o.verify);
    switch (o.job) {
      case BoardJob::kLoad:
        outcome = run.Run(o.restart);
        if (outcome == LoadOutcome::kCompleted && o.restart) {
          display.Notice("restart sent: the board runs its new firmware");
        }
        break;
      case BoardJob::kVerify: outcome = run.RunVerify(); break;
      case BoardJob::kRead: outcome = run.RunRead(o.from, o.to - o.from + 1, flash); break;
    }
    engine.GetPort().ClosePort();
    engine.GetPort().SetTrace({});
  }
  if (stop.Signal() != 0) outcome = LoadOutcome::kStopped;
  int exit_code = outcome == LoadOutcome::kStopped ? signalled(kExitStopped) : ExitCodeOf(outcome);

  std::string message = exit_code == kExitOk ? std::string(JobName(o.job)) + " completed" : FailureMessage(o.job, outcome);
  if (outcome == LoadOutcome::kRomFileError && refusal) message = "ROM file error: " + *refusal;
  if (exit_code == kExitOk && rom) {
    message += ": " + std::to_string(rom->Bytes()) + " bytes, CRC-32 " + Hex8(rom->Crc32());
    if (o.job == BoardJob::kLoad && !o.verify) message += " (not verified: --no-verify)";
  }
  // Output files: a write that fails turns the result into an internal error.
  const auto output_failed = [&](const std::string& why) {
    std::fprintf(err, "zozuze-cli: %s\n", why.c_str());
    if (exit_code == kExitOk) {
      exit_code = kExitInternal;
      message = why;
    }
  };
  if (o.job == BoardJob::kRead && exit_code == kExitOk) {
    std::ofstream file(o.output, std::ios::binary | std::ios::trunc);
    file << MemoryAsSrecText(o.from, flash);
    file.close();
    if (!file) {
      output_failed("-o " + o.output + ": cannot be written");
    } else {
      message += ": " + std::to_string(flash.size()) + " bytes from " + HexAddress(o.from) + " written to " + o.output;
    }
  }
  if (board && !o.sim_flash.empty() && !board->WriteFlash(o.sim_flash, error)) {
    output_failed("--sim-flash: " + error);
  }
  if (trace && !trace->Finish()) output_failed("--trace " + o.trace + ": writing failed");

  const char* outcome_name = exit_code == kExitInternal && outcome == LoadOutcome::kCompleted
                                 ? "output-file-error"
                                 : OutcomeName(outcome);
  display.Result(outcome_name, exit_code, message, rom && exit_code == kExitOk ? rom.get() : nullptr);
  return exit_code;
}

}  // namespace zz::cli
