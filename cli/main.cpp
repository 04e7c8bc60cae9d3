// zozuze-cli: the load run for terminals, scripts and production lines.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <string>

#include "cli/exit_codes.h"
#include "cli/images_cmd.h"
#include "cli/load_cmd.h"
#include "cli/ports_cmd.h"
#include "cli/srec_info.h"
#include "link/port_names.h"

namespace {

std::string ExitCodeHelp() {
  std::string text = "Exit status:\n";
  for (const auto& row : zz::cli::kExitCodes) {
    char line[160];
    std::snprintf(line, sizeof line, "  %3d  %s\n", row.code, row.meaning);
    text += line;
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"ZO_Zuze flash loader: wakes the board's boot loader, downloads the monitor, erases the flash and\n"
               "uploads a ROM file of Motorola S-records."};
  app.require_subcommand(1);
  app.footer(ExitCodeHelp() +
             "\nPorts: COM1..COM20 (mapped by ZOZUZE_PORTS or --port-map, default COMn -> /dev/ttyS(n-1)),\n"
             "a device path such as /dev/ttyUSB0, or sim:N for the simulated board of variant N.");

  zz::cli::LoadOptions load;
  CLI::App* load_cmd = app.add_subcommand("load", "one complete load run: connect, monitor, erase, upload");
  load_cmd->add_option("--port", load.port, "COMn, a device path, or sim:N")->capture_default_str();
  load_cmd->add_option("--variant", load.variant, "board variant")->check(CLI::Range(1, 10))->capture_default_str();
  load_cmd->add_option("--rom", load.rom, "the ROM file (S-records)")->capture_default_str();
  load_cmd->add_flag("--restart", load.restart, "after a completed load, start the board's new firmware");
  load_cmd->add_flag("--json", load.json, "one JSON object per event");
  load_cmd->add_option("--trace", load.trace, "write every byte on the wire, with times and line settings, to FILE");
  load_cmd->add_option("--port-map", load.port_map, "COMn=DEVICE[,COMn=DEVICE...], e.g. COM3=/dev/ttyUSB0");
  load_cmd->add_flag("--fast", load.fast, "simulated board: run on virtual time instead of real time");
  load_cmd->add_option("--sim-flash", load.sim_flash, "simulated board: write its flash afterwards as S-records to FILE");

  std::string ports_map;
  CLI::App* ports_cmd = app.add_subcommand("ports", "the serial ports of this machine and the COMn map");
  ports_cmd->add_option("--port-map", ports_map, "COMn=DEVICE[,COMn=DEVICE...]");

  bool images_json = false;
  CLI::App* images_cmd = app.add_subcommand("images", "the monitor image catalogue");
  images_cmd->add_flag("--json", images_json, "as JSON");

  CLI::App* srec_cmd = app.add_subcommand("srec", "S-record file tools");
  srec_cmd->require_subcommand(1);
  std::string srec_file;
  bool srec_json = false;
  CLI::App* info_cmd = srec_cmd->add_subcommand("info", "records, data bytes, address ranges with CRC-32, errors");
  info_cmd->add_option("FILE", srec_file, "the S-record file (\"-\": standard input)")->required();
  info_cmd->add_flag("--json", srec_json, "as JSON");

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return zz::cli::kExitBadArguments;
  }

  if (*load_cmd) return zz::cli::RunLoad(load, stdout, stderr);
  if (*ports_cmd) {
    std::string error;
    zz::PortMap map = zz::PortMap::FromEnvironment(&error);
    if (!error.empty() || (!ports_map.empty() && !map.Parse(ports_map, error))) {
      std::fprintf(stderr, "zozuze-cli: %s\n", error.c_str());
      return zz::cli::kExitBadArguments;
    }
    return zz::RunPorts(map, std::cout);
  }
  if (*images_cmd) return zz::RunImages(std::cout, images_json);
  if (*info_cmd) return zz::RunSrecInfo(srec_file, srec_json, std::cout, std::cerr);
  return zz::cli::kExitBadArguments;
}
