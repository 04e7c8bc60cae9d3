// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/gang_load.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/gang_screen.h"
#include "cli/json_text.h"

namespace zz::cli {
namespace {

// Runs one thread per board slot, waits for them all, then prints a summary of their results.
// RunGang fills a vector of GangBoard in slot order, so index i means the same board in the slots,
// on the screen and in the results, and each thread writes only its own element. The table and the
// JSON event read that vector after the joins, and both take their exit status from GangExitCode.
double Seconds(Micros us) { return static_cast<double>(us) / kMicrosPerSecond; }

bool Completed(const GangBoard& b) { return b.result.exit_code == kExitOk; }

}  // namespace

// Searches in vector order, not in the order the boards ended: for statuses 0, 5, 3 the answer is
// 5 even if the third board failed first. An empty vector gives kExitOk.
int GangExitCode(const std::vector<GangBoard>& boards) {
  for (const GangBoard& b : boards) {
    if (!Completed(b)) return b.result.exit_code;
  }
  return kExitOk;
}

std::string GangTable(const std::vector<GangBoard>& boards) {
  // The starting widths are the lengths of the headings "port" and "result"; a port name of 12
  // characters widens its column to 12.
  std::size_t port_width = 4, result_width = 6;
  for (const GangBoard& b : boards) {
    port_width = std::max(port_width, b.port.size());
    result_width = std::max(result_width, b.result.outcome_name.size());
  }
  const auto row = [&](const std::string& port, const std::string& result, const std::string& bytes,
                       const std::string& time) {
    char line[512];
    std::snprintf(line, sizeof line, "%-*s  %-*s  %10s  %8s\n", static_cast<int>(port_width), port.c_str(),
                  static_cast<int>(result_width), result.c_str(), bytes.c_str(), time.c_str());
    return std::string(line);
  };
  std::string text = row("port", "result", "bytes", "time");
  std::string failed;
  std::size_t completed = 0;
  for (const GangBoard& b : boards) {
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", Seconds(b.result.elapsed));
    text += row(b.port, b.result.outcome_name, Completed(b) ? std::to_string(b.result.bytes) : "-", time);
    if (Completed(b)) {
      ++completed;
    } else {
      failed += (failed.empty() ? "" : ", ") + b.port + " (" + b.result.outcome_name + ")";
    }
  }
  text += "result: " + std::to_string(completed) + " of " + std::to_string(boards.size()) + " boards completed";
  if (!failed.empty()) text += "; failed: " + failed;
  return text + " (exit " + std::to_string(GangExitCode(boards)) + ")\n";
}

std::string GangSummaryJson(const std::vector<GangBoard>& boards) {
  std::string list;
  std::size_t completed = 0;
  for (const GangBoard& b : boards) {
    char figures[96];
    // This format ends with the brace that closes the board's object, so the code below adds none.
    // A board that did not complete reports 0 bytes here, where the table shows "-".
    std::snprintf(figures, sizeof figures, ",\"exit\":%d,\"bytes\":%llu,\"time\":%.3f}", b.result.exit_code,
                  static_cast<unsigned long long>(Completed(b) ? b.result.bytes : 0), Seconds(b.result.elapsed));
    list += std::string(list.empty() ? "" : ",") + "{\"port\":" + JsonString(b.port) +
            ",\"outcome\":" + JsonString(b.result.outcome_name) + figures;
    if (Completed(b)) ++completed;
  }
  return "{\"event\":\"summary\",\"boards\":[" + list + "],\"completed\":" + std::to_string(completed) +
         ",\"exit\":" + std::to_string(GangExitCode(boards)) + "}\n";
}

int RunGang(const std::vector<std::unique_ptr<BoardSlot>>& slots, const Expected<LoadedRom::Shared>& rom,
            OutputMode mode, std::FILE* out, std::FILE* err, const std::function<int()>& signal) {
  std::vector<GangBoard> boards;
  for (const auto& slot : slots) boards.push_back({slot->Port(), {}});
  std::vector<std::string> ports;
  for (const GangBoard& b : boards) ports.push_back(b.port);

  std::mutex out_mutex;
  std::optional<GangScreen> screen;
  if (mode == OutputMode::kTerminal) screen.emplace(out, ports, Columns(out));

  // Captures locals by reference, so the threads must be joined before RunGang returns.
  const auto run_board = [&](std::size_t i) {
    BoardSlot& slot = *slots[i];
    const Clock& clock = slot.GetClock();
    if (screen) {
      BoardRow row(*screen, i, clock);
      boards[i].result = slot.Run(rom, row, signal, out, err);
      return;
    }
    TerminalDisplay display(out, mode, clock, err);
    display.SetPort(slot.Port(), &out_mutex);
    const BoardResult& r = boards[i].result = slot.Run(rom, display, signal, out, err);
    // `rom &&` comes first because a ROM that failed to load leaves no value to take a pointer
    // from; a failed board passes nullptr too.
    display.Result(r.outcome_name.c_str(), r.exit_code, r.message,
                   rom && r.exit_code == kExitOk ? rom->get() : nullptr, r.recovery, r.packed);
  };

  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // Caught per board so that the others still run: an exception leaving this loop would destroy
    // joinable threads, which ends the program. The board without a thread gets its result here,
    // since no Run will fill it.
    try {
      threads.emplace_back(run_board, i);
    } catch (const std::system_error& e) {
      boards[i].result.exit_code = kExitInternal;
      boards[i].result.outcome_name = "not-started";
      std::fprintf(err, "zozuze-cli: %s: no thread for the board: %s\n", slots[i]->Port().c_str(), e.what());
    }
  }
  for (std::thread& t : threads) t.join();

  if (screen) screen->Finish();
  const std::string summary = mode == OutputMode::kJson ? GangSummaryJson(boards) : GangTable(boards);
  // Cleared so that a failure which sets no errno is not reported with an older one. The flush
  // matters because fputs may only fill the buffer.
  errno = 0;
  if (std::fputs(summary.c_str(), out) < 0 || std::fflush(out) != 0) NoteWriteFailure(out, err, errno);
  return GangExitCode(boards);
}

}  // namespace zz::cli
