// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/load_cmd.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "cli/board_job.h"
#include "cli/exit_codes.h"
#include "cli/gang_load.h"
#include "cli/output_paths.h"
#include "cli/console.h"
#include "cli/port_list.h"
#include "cli/terminal_display.h"
#include "loader/load_session.h"
#include "loader/variants.h"

namespace zz::cli {
namespace {

// The output files of board `port`: as given for one board; for several,
// each with the port's name in it.
BoardFiles FilesOf(const LoadOptions& o, const std::string& port, bool one_board, bool simulated) {
  if (one_board) return {o.trace, o.sim_flash, o.output};
  return {PerBoardPath(o.trace, port), simulated ? PerBoardPath(o.sim_flash, port) : "", PerBoardPath(o.output, port)};
}

}  // namespace

int RunLoad(const LoadOptions& o, std::FILE* out, std::FILE* err) {
  std::string error;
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
  const std::vector<std::string> ports = o.ports.empty() ? std::vector<std::string>{"COM1"} : o.ports;
  const bool one_board = ports.size() == 1;
  std::vector<std::string> targets;
  std::vector<bool> simulated;
  for (const std::string& port : ports) {
    targets.push_back(map.Resolve(port));
    simulated.push_back(targets.back().starts_with("sim:"));
  }
  if (const Status distinct = DistinctPorts(ports, targets); !distinct) {
    std::fprintf(err, "zozuze-cli: %s\n", distinct.error().c_str());
    return kExitBadArguments;
  }
  // --fast needs every board simulated; --sim-flash at least one (a gang
  // writes the flash of its simulated boards).
  const auto real = std::find(simulated.begin(), simulated.end(), false);
  const bool any_simulated = std::find(simulated.begin(), simulated.end(), true) != simulated.end();
  if ((o.fast && real != simulated.end()) || (!o.sim_flash.empty() && !any_simulated)) {
    const std::string& named = real != simulated.end() ? targets[static_cast<std::size_t>(real - simulated.begin())]
                                                       : targets.front();
    std::fprintf(err, "zozuze-cli: --fast and --sim-flash need a simulated board (--port sim:N), not %s\n",
                 named.c_str());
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
  std::vector<OutputPath> outputs;
  std::vector<BoardFiles> files;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    files.push_back(FilesOf(o, ports[i], one_board, simulated[i]));
    const std::string of = one_board ? "" : " (" + ports[i] + ")";
    outputs.push_back({"--trace" + of, files.back().trace});
    outputs.push_back({"--sim-flash" + of, files.back().sim_flash});
    outputs.push_back({"-o" + of, files.back().output});
  }
  if (!one_board) {
    // The names given are the pattern of the boards' names: a folder is none.
    for (const OutputPath& given : std::vector<OutputPath>{{"--trace", o.trace}, {"--sim-flash", o.sim_flash}, {"-o", o.output}}) {
      std::error_code ec;
      if (!given.path.empty() && std::filesystem::is_directory(given.path, ec)) {
        std::fprintf(err, "zozuze-cli: %s %s: cannot be written: is a directory\n", given.option.c_str(), given.path.c_str());
        return kExitBadArguments;
      }
    }
  }
  if (const Status writable =
          CheckOutputPaths(outputs, reads_rom ? std::vector<std::string>{o.rom} : std::vector<std::string>{});
      !writable) {
    std::fprintf(err, "zozuze-cli: %s\n", writable.error().c_str());
    return kExitBadArguments;
  }

  std::vector<std::unique_ptr<BoardSlot>> slots;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    slots.push_back(std::make_unique<BoardSlot>(o, ports[i], map, files[i]));
    if (const Status prepared = slots.back()->Prepare(targets[i], simulated[i]); !prepared) {
      std::fprintf(err, "zozuze-cli: %s\n", prepared.error().c_str());
      return kExitBadArguments;
    }
  }
  StopOnSignal stop([&slots] {
    for (const auto& slot : slots) slot->Stop();
  });
  const std::function<int()> signal = [&stop] { return stop.Signal(); };

  // The ROM is read once, and checked before any port is opened: a bad file
  // fails at once and no board is touched. A read loads no ROM.
  Expected<LoadedRom::Shared> rom = LoadedRom::Shared{};
  if (reads_rom) rom = LoadedRom::ReadFor(o.rom, o.variant, true, [&stop] { return stop.Signal() != 0; });

  const OutputMode mode = o.json ? OutputMode::kJson : IsControlTerminal(out) ? OutputMode::kTerminal : OutputMode::kPlain;
  if (!one_board) return RunGang(slots, rom, mode, out, err, signal);

  BoardSlot& slot = *slots.front();
  TerminalDisplay display(out, mode, slot.GetClock());
  const BoardResult r = slot.Run(rom, display, signal, err);
  display.Result(r.outcome_name.c_str(), r.exit_code, r.message,
                 rom && r.exit_code == kExitOk ? rom->get() : nullptr, r.recovery);
  return r.exit_code;
}

}  // namespace zz::cli
