// SPDX-License-Identifier: GPL-2.0-or-later
// One board's job on the command line (load, verify or read): its load
// session with its own stop token, the simulated board behind a sim:N name,
// its trace, the run itself and the files written afterwards. A command with
// one port runs one; a gang load runs one per port, each on its own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "base/expected.h"
#include "cli/load_cmd.h"
#include "cli/port_list.h"
#include "loader/run_watch.h"
#include "cli/sim_port.h"
#include "cli/trace_writer.h"
#include "loader/load_session.h"

namespace zz::cli {

// The output files of one board ("" where not asked for; an output of "-"
// is standard output).
struct BoardFiles {
  std::string trace;
  std::string sim_flash;
  std::string output;
};

struct BoardResult {
  LoadOutcome outcome = LoadOutcome::kRunning;
  int exit_code = 0;
  std::string outcome_name;  // "completed", "cannot-connect", "output-file-error", ...
  std::string message;       // the text of the final line
  std::uint64_t bytes = 0;   // a completed job: the ROM's bytes (read: the bytes read)
  Micros elapsed = 0;        // the job's time on the board's clock
  LoadRecovery recovery;     // frames resent and sectors repaired on the way
  PackedCount packed;        // --compress: what the packed upload came to
};

// One board's job as it ended: what its record is made of.
struct BoardRun {
  const RunPort& port;
  std::chrono::system_clock::time_point began;
  std::chrono::system_clock::time_point ended;
  const BoardResult& result;
  const RunFacts& facts;
  bool monitor_found_running;
  const LoadedRom* rom;  // none for a read, or a ROM that could not be loaded
};
using BoardEnded = std::function<void(const BoardRun&)>;

class BoardSlot {
 public:
  // `options.fast`: the board runs on a virtual clock of its own. The board
  // is of `port`'s variant.
  BoardSlot(const LoadOptions& options, const RunPort& port, const PortMap& map, BoardFiles files);
  BoardSlot(const BoardSlot&) = delete;
  BoardSlot& operator=(const BoardSlot&) = delete;

  // Makes the simulated board of a sim:N port reachable on the board's clock
  // and opens the trace, or says why not.
  Status Prepare();

  const std::string& Port() const { return port_.given; }
  // The board's clock (its displays tell the time by it).
  const Clock& GetClock() { return session_.GetClock(); }
  void Stop() { session_.Stop(); }
  // Called at the end of each Run, on its thread, once its output files are
  // written.
  void OnEnd(BoardEnded on_end) { on_end_ = std::move(on_end); }

  // The job, with the port closed at its end, then the board's output files.
  // `rom`: the ROM every board loads (none for a read), or why it cannot be
  // loaded (shown; the port is not opened). `signal`: the signal that stopped
  // the command, or 0. A read's S-records for "-" go to `out`; write faults
  // of the output files go to `err`.
  BoardResult Run(const Expected<LoadedRom::Shared>& rom, LoadDisplay& display, const std::function<int()>& signal,
                  std::FILE* out, std::FILE* err);

 private:
  // After a verify or read: the board restarted into its firmware, unless
  // the monitor is to be kept.
  void LeaveAsFound(LoadOutcome outcome, LoadDisplay& display);

  const LoadOptions& o_;
  RunPort port_;
  BoardFiles files_;
  std::unique_ptr<VirtualClock> virtual_clock_;
  LoadSession session_;
  std::unique_ptr<SimulatedPort> board_;
  std::unique_ptr<TraceWriter> trace_;
  BoardEnded on_end_;
};

}  // namespace zz::cli
