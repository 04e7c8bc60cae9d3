// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/board_job.h"

#include <cerrno>
#include <cstring>

#include "cli/exit_codes.h"
#include "cli/output_paths.h"
#include "loader/variants.h"
#include "srec/crc32.h"
#include "srec/memory_text.h"

namespace zz::cli {
namespace {

// Takes one board's job from its port and files to a finished BoardResult. Prepare attaches the
// simulated board and opens the trace; Run then configures the session, does the load, verify or
// read, and closes the port. Only then is the result settled: a signal can override the session's
// outcome, the exit code and message follow from that, and the output files come last because a
// failed write can still turn success into an internal error.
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

// `options` is kept by reference and must outlive the slot; the port is copied. The virtual clock
// is declared before the session, so it exists when the session is built on it and is destroyed
// after it.
BoardSlot::BoardSlot(const LoadOptions& options, const RunPort& port, const PortMap& map, BoardFiles files)
    : o_(options),
      port_(port),
      files_(std::move(files)),
      virtual_clock_(options.fast ? std::make_unique<VirtualClock>() : nullptr),
      session_(virtual_clock_ ? static_cast<Clock&>(*virtual_clock_) : SystemClock(), map) {}

Status BoardSlot::Prepare() {
  if (port_.simulated) {
    // On the run's own clock: the port the run opens on that clock reaches this board.
    Expected<std::unique_ptr<SimulatedPort>> board = AttachSimulatedPort(port_.target, session_.GetClock());
    if (!board) return Unexpected(board.error());
    board_ = std::move(*board);
  }
  if (!files_.trace.empty()) {
    trace_ = std::make_unique<TraceWriter>(files_.trace);
    if (!trace_->ok()) return Unexpected("cannot write the trace file " + files_.trace);
  }
  return {};
}

void BoardSlot::LeaveAsFound(LoadOutcome outcome, LoadDisplay& display) {
  // A verify or read changes no flash: the board goes back into its
  // firmware, whether this job woke it or found its monitor running. One
  // that never answered, or answered with a monitor not ours, was not touched.
  const bool reached = outcome != LoadOutcome::kCannotConnect && outcome != LoadOutcome::kPortNotOpened &&
                       outcome != LoadOutcome::kMonitorAlreadyRunning && outcome != LoadOutcome::kStopped;
  // A stopped job gets no restart either, and a lost line or closed port leaves no way to send
  // one.
  if (!reached || session_.LineLost() || !session_.PortOpen()) return;
  if (o_.keep_monitor) {
    display.Notice("the monitor keeps running at its speed (--keep-monitor): the next command finds it");
    return;
  }
  session_.RestartReceiver();
  display.Notice("restart sent: the board runs its firmware again");
}

BoardResult BoardSlot::Run(const Expected<LoadedRom::Shared>& rom, LoadDisplay& shown,
                           const std::function<int()>& signal, std::FILE* out, std::FILE* err) {
  // Wall-clock time for the job's record; the elapsed time comes from the session's clock, which
  // is virtual under `fast`.
  const auto began = std::chrono::system_clock::now();
  RunWatch display(shown);
  const Micros start = session_.GetClock().Now();
  LoadOutcome outcome = LoadOutcome::kRunning;
  std::vector<std::uint8_t> flash;
  if (!rom) {
    display.ShowStatus(status::kRomError);
    display.Notice(rom.error());
    outcome = LoadOutcome::kRomFileError;
  } else {
    session_.SetPortName(port_.name);
    if (trace_) session_.SetPortTrace([this](const PortEvent& e) { trace_->Write(e); });
    session_.NewRun(display);
    session_.SetTargetVariant(port_.variant);
    session_.SetRomFile(o_.rom);
    session_.SetRom(*rom);
    session_.SetVerify(o_.verify);
    session_.SetStream(o_.stream);
    session_.SetCompress(o_.compress);
    session_.SetEraseTouched(o_.erase_touched);
    session_.SetSkipSame(o_.skip_same);
    // The command line finds a monitor left running, and bounds each wait by
    // its work.
    session_.SetFindsMonitor(true);
    session_.SetWaitBounds(WaitBounds::kByWork);
    switch (o_.job) {
      case BoardJob::kLoad:
        outcome = session_.Run(o_.restart);
        if (outcome == LoadOutcome::kCompleted && o_.restart) {
          display.Notice("restart sent: the board runs its new firmware");
        }
        break;
      case BoardJob::kVerify: outcome = session_.RunVerify(); break;
      // `to` is inclusive, hence the + 1: from 0x100 to 0x1FF asks for 256 bytes.
      case BoardJob::kRead: outcome = session_.RunRead(o_.from, o_.to - o_.from + 1, flash); break;
    }
    // Has to precede ClosePort, since the restart goes out over the open port. A load passed its
    // own restart choice to the session above.
    if (o_.job != BoardJob::kLoad) LeaveAsFound(outcome, display);
    session_.ClosePort();
    session_.SetPortTrace({});
  }
  // For a read, `rom` holds a null pointer rather than an error, so a true `rom` does not promise
  // an image; test `loaded` before using it.
  const LoadedRom* loaded = rom ? rom->get() : nullptr;
  BoardResult r;
  r.elapsed = session_.GetClock().Now() - start;
  const int stopped_by = signal();
  // A signal wins over whatever the session returned, even a completed job.
  if (stopped_by != 0) outcome = LoadOutcome::kStopped;
  r.outcome = outcome;
  // A signal exits with 128 plus its number: SIGINT (2) gives 130, SIGTERM (15) gives 143. A stop
  // without a signal gives kExitStopped.
  r.exit_code = outcome == LoadOutcome::kStopped ? (stopped_by != 0 ? 128 + stopped_by : kExitStopped)
                                                 : ExitCodeOf(outcome);

  if (rom) r.recovery = session_.Recovery();
  const std::string mended = RecoveryText(r.recovery);
  r.message = r.exit_code == kExitOk ? std::string(JobName(o_.job)) + " completed" : FailureMessage(o_.job, outcome);
  if (!mended.empty()) r.message += r.exit_code == kExitOk ? " " + mended : " (" + mended + ")";
  // `!rom` is tested as well because rom.error() may be read only when `rom` holds no value.
  if (outcome == LoadOutcome::kRomFileError && !rom) r.message = "ROM file error: " + rom.error();
  if (r.exit_code == kExitOk && loaded != nullptr) {
    r.bytes = loaded->Bytes();
    r.message += ": " + std::to_string(loaded->Bytes()) + " bytes, CRC-32 " + Crc32Text(loaded->Crc32());
    if (o_.job == BoardJob::kLoad && !o_.verify) r.message += " (not verified: --no-verify)";
  }
  if (o_.job == BoardJob::kLoad && rom) {
    // The erase of the touched sectors says what it erased, whatever the end.
    if (const std::string erased = session_.EraseSummary(); !erased.empty()) r.message += "; " + erased;
    if (const std::string packed = session_.PackedSummary(); !packed.empty()) r.message += "; " + packed;
    r.packed = session_.Packed();
  }
  // Output files: a write that fails turns the result into an internal error.
  const auto output_failed = [&](const std::string& why) {
    std::fprintf(err, "zozuze-cli: %s\n", why.c_str());
    // Only a job that was still successful is downgraded. One that had already failed keeps its
    // own exit code and message, and after a first write fault any later one is just printed to
    // `err`.
    if (r.exit_code == kExitOk) {
      r.exit_code = kExitInternal;
      r.message = why;
    }
  };
  if (o_.job == BoardJob::kRead && r.exit_code == kExitOk) {
    // Written whole or not at all: a failed write leaves the file as it was.
    const std::string text = MemoryAsSrecText(o_.from, flash);
    const bool to_out = files_.output == "-";
    Status written;
    if (to_out) {
      // The flush forces buffered bytes out, so a write error shows here while the result can
      // still change.
      if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
        written = Unexpected(std::string(std::strerror(errno)));
      }
    } else {
      written = WriteWholeFile(files_.output, text);
    }
    if (!written) {
      output_failed("-o " + files_.output + ": cannot be written: " + written.error());
    } else {
      r.bytes = flash.size();
      r.message += ": " + std::to_string(flash.size()) + " bytes from " + HexAddress(o_.from) + " written to " +
                   (to_out ? std::string("standard output") : files_.output);
    }
  }
  // Unlike the read's output, this does not depend on the exit code: the simulated flash is saved
  // after a failed or stopped job too.
  if (board_ && !files_.sim_flash.empty()) {
    if (const Status written = board_->WriteFlash(files_.sim_flash); !written) {
      output_failed("--sim-flash: " + written.error());
    }
  }
  if (trace_ && !trace_->Finish()) output_failed("--trace " + files_.trace + ": writing failed");

  // `r.outcome` stays kCompleted after an output fault; the name and exit code carry the
  // difference.
  r.outcome_name = r.exit_code == kExitInternal && outcome == LoadOutcome::kCompleted ? "output-file-error"
                                                                                        : OutcomeName(outcome);
  if (on_end_) {
    // BoardRun refers to `r`, the port and the display's facts, so a callback that needs them
    // later must copy them.
    on_end_(BoardRun{port_, began, std::chrono::system_clock::now(), r, display.Facts(),
                     rom && session_.FoundMonitorRunning(), loaded});
  }
  return r;
}

}  // namespace zz::cli
