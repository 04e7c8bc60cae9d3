// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/load_cmd.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "cli/board_job.h"
#include "cli/exit_codes.h"
#include "cli/gang_load.h"
#include "cli/load_record.h"
#include "cli/output_paths.h"
#include "cli/console.h"
#include "cli/port_list.h"
#include "cli/terminal_display.h"
#include "loader/load_session.h"
#include "loader/packed_upload.h"
#include "loader/variants.h"
#include "records/record_store.h"

namespace zz::cli {
namespace {

// The output files of board `port`: as given for one board; for several,
// each with the port's name in it.
BoardFiles FilesOf(const LoadOptions& o, const RunPort& port, bool one_board) {
  if (one_board) return {o.trace, o.sim_flash, o.output};
  return {PerBoardPath(o.trace, port.given), port.simulated ? PerBoardPath(o.sim_flash, port.given) : "",
          PerBoardPath(o.output, port.given)};
}

// The variants of `ports`, each once, in port order.
std::vector<int> VariantsOf(const std::vector<RunPort>& ports) {
  std::vector<int> variants;
  for (const RunPort& p : ports) {
    if (std::find(variants.begin(), variants.end(), p.variant) == variants.end()) variants.push_back(p.variant);
  }
  return variants;
}

// Why the arguments cannot run, or nothing.
Status CheckArguments(const LoadOptions& o, const std::vector<RunPort>& ports) {
  const bool one_board = ports.size() == 1;
  // --fast needs every board simulated; --sim-flash at least one (a gang
  // writes the flash of its simulated boards).
  const auto real = std::find_if(ports.begin(), ports.end(), [](const RunPort& p) { return !p.simulated; });
  const bool any_simulated = std::any_of(ports.begin(), ports.end(), [](const RunPort& p) { return p.simulated; });
  if ((o.fast && real != ports.end()) || (!o.sim_flash.empty() && !any_simulated)) {
    const std::string& named = real != ports.end() ? real->target : ports.front().target;
    return Unexpected("--fast and --sim-flash need a simulated board (--port sim:N), not " + named);
  }
  if (o.erase_touched || o.skip_same) {
    // A board whose monitor cannot erase a sector alone would have to lose
    // everything: refused before any port is opened.
    for (const int variant : VariantsOf(ports)) {
      if (!SectorEraseCommandOf(variant)) {
        return Unexpected(std::string(o.skip_same ? "--skip-same" : "--erase touched") + ": variant " +
                          std::to_string(variant) +
                          "'s monitor cannot erase a sector alone (its flash layout is not settled); load it with the "
                          "whole erase");
      }
    }
  }
  if (o.compress) {
    // Packed blocks need a monitor that unpacks them: refused before any
    // port is opened.
    for (const int variant : VariantsOf(ports)) {
      if (!HasPackedStream(variant)) {
        return Unexpected("--compress: variant " + std::to_string(variant) +
                          "'s monitor cannot unpack a packed stream; load it without --compress");
      }
    }
    if (!PackingAvailable()) return Unexpected("--compress: this build has no LZ4 compressor");
  }
  if (o.job == BoardJob::kRead) {
    if (o.to < o.from) {
      return Unexpected("read: --to " + HexAddress(o.to) + " lies below --from " + HexAddress(o.from));
    }
    // Outside the flash a monitor's read can fault (unmapped addresses).
    for (const int variant : VariantsOf(ports)) {
      if (!InFlashMap(variant, o.from, o.to - o.from + 1)) {
        return Unexpected("read: " + HexAddress(o.from) + "-" + HexAddress(o.to) + " lies outside the flash of variant " +
                          std::to_string(variant) + " (" + FlashMapText(variant) + ")");
      }
    }
    if (o.output == "-" && !one_board) {
      return Unexpected("read: -o - writes one board's flash to standard output; a gang needs a file name");
    }
  }
  if (!one_board) {
    // The names given are the pattern of the boards' names: a folder is none.
    for (const OutputPath& given : std::vector<OutputPath>{{"--trace", o.trace}, {"--sim-flash", o.sim_flash}, {"-o", o.output}}) {
      std::error_code ec;
      if (!given.path.empty() && std::filesystem::is_directory(given.path, ec)) {
        return Unexpected(given.option + " " + given.path + ": cannot be written: is a directory");
      }
    }
  }
  return {};
}

}  // namespace

int RunLoad(const LoadOptions& o, std::FILE* out, std::FILE* err) {
  Expected<PortMap> environment = PortMap::FromEnvironment();
  if (!environment) {
    std::fprintf(err, "zozuze-cli: %s\n", environment.error().c_str());
    return kExitBadArguments;
  }
  PortMap map = *std::move(environment);
  if (Status given = o.port_map.empty() ? Status() : map.Parse(o.port_map); !given) {
    std::fprintf(err, "zozuze-cli: --port-map: %s\n", given.error().c_str());
    return kExitBadArguments;
  }
  std::vector<RunPort> ports;
  for (const std::string& name : o.ports.empty() ? std::vector<std::string>{"COM1"} : o.ports) {
    Expected<RunPort> port = ResolvePort(name, map, o.variant, o.variant_given);
    if (!port) {
      std::fprintf(err, "zozuze-cli: %s\n", port.error().c_str());
      return kExitBadArguments;
    }
    ports.push_back(*std::move(port));
  }
  const bool one_board = ports.size() == 1;
  if (const Status distinct = DistinctPorts(ports); !distinct) {
    std::fprintf(err, "zozuze-cli: %s\n", distinct.error().c_str());
    return kExitBadArguments;
  }
  if (const Status fit = CheckArguments(o, ports); !fit) {
    std::fprintf(err, "zozuze-cli: %s\n", fit.error().c_str());
    return kExitBadArguments;
  }
  const bool reads_rom = o.job != BoardJob::kRead;
  std::vector<OutputPath> outputs;
  std::vector<BoardFiles> files;
  for (const RunPort& port : ports) {
    files.push_back(FilesOf(o, port, one_board));
    const std::string of = one_board ? "" : " (" + port.given + ")";
    outputs.push_back({"--trace" + of, files.back().trace});
    outputs.push_back({"--sim-flash" + of, files.back().sim_flash});
    // A read's output is a new file unless --force, and a regular one.
    outputs.push_back({"-o" + of, files.back().output, !o.force, true});
  }
  // A record file is never the ROM or another output of the run.
  if (!o.record.empty() && !records::IsServerUrl(o.record)) {
    for (OutputPath& f : RecordFileOutputs(o.record)) outputs.push_back(std::move(f));
  }
  // The ROM of the working folder a load takes by default is never
  // overwritten, whatever the command reads.
  std::vector<std::string> inputs = {LoadOptions{}.rom};
  if (reads_rom) inputs.push_back(o.rom);
  if (const Status writable = CheckOutputPaths(outputs, inputs, ports, map); !writable) {
    std::fprintf(err, "zozuze-cli: %s\n", writable.error().c_str());
    return kExitBadArguments;
  }

  // The record is opened before anything is loaded: one it cannot use is
  // refused now.
  std::unique_ptr<RunRecord> record;
  if (!o.record.empty()) {
    const bool verify_only = o.job == BoardJob::kVerify;
    Expected<std::unique_ptr<RunRecord>> opened =
        RunRecord::Open(o.record, verify_only ? "verify" : "load", o.version, o.rom, verify_only || o.verify, err);
    if (!opened) {
      std::fprintf(err, "zozuze-cli: %s\n", opened.error().c_str());
      return kExitBadArguments;
    }
    record = *std::move(opened);
  }

  std::vector<std::unique_ptr<BoardSlot>> slots;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    slots.push_back(std::make_unique<BoardSlot>(o, ports[i], map, files[i]));
    if (const Status prepared = slots.back()->Prepare(); !prepared) {
      std::fprintf(err, "zozuze-cli: %s\n", prepared.error().c_str());
      return kExitBadArguments;
    }
    if (record) slots.back()->OnEnd([&record](const BoardRun& run) { record->Record(run); });
  }
  StopOnSignal stop([&slots] {
    for (const auto& slot : slots) slot->Stop();
  });
  const std::function<int()> signal = [&stop] { return stop.Signal(); };

  // The ROM is read once, and checked before any port is opened: a bad file
  // fails at once and no board is touched. A read loads no ROM.
  Expected<LoadedRom::Shared> rom = LoadedRom::Shared{};
  if (reads_rom) {
    rom = LoadedRom::ReadFor(o.rom, VariantsOf(ports), true, [&stop] { return stop.Signal() != 0; },
                             o.allow_missing_end);
    // A ROM that passed has no other fault: only the missing end is left.
    const SrecProblem* cut = rom ? (*rom)->Image().FirstFault() : nullptr;
    if (cut != nullptr && cut->fault == SrecFault::kNoEnd) {
      std::fprintf(err, "zozuze-cli: note: %s; taken as it stands (--allow-missing-end)\n",
                   DescribeSrecProblem((*rom)->Name(), *cut).c_str());
    }
  }

  // With the S-records on standard output every other line goes to
  // standard error.
  std::FILE* lines = o.job == BoardJob::kRead && o.output == "-" ? err : out;
  const OutputMode mode = o.json ? OutputMode::kJson : IsControlTerminal(lines) ? OutputMode::kTerminal : OutputMode::kPlain;
  if (!one_board) return RunGang(slots, rom, mode, lines, err, signal);

  BoardSlot& slot = *slots.front();
  TerminalDisplay display(lines, mode, slot.GetClock(), err);
  const BoardResult r = slot.Run(rom, display, signal, out, err);
  display.Result(r.outcome_name.c_str(), r.exit_code, r.message,
                 rom && r.exit_code == kExitOk ? rom->get() : nullptr, r.recovery, r.packed);
  return r.exit_code;
}

}  // namespace zz::cli
