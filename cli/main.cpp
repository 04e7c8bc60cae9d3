// SPDX-License-Identifier: GPL-2.0-or-later
// zozuze-cli: the load run for terminals, scripts and production lines.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <string>
#include <utility>

#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/images_cmd.h"
#include "cli/load_cmd.h"
#include "cli/ports_cmd.h"
#ifdef ZZ_HAVE_RECORDS
#include "cli/records_cmd.h"
#include "cli/station.h"
#endif
#include "cli/srec_info.h"
#include "link/port/port_names.h"
#include "zz_version.h"

namespace {

// Turns the command line into one job and returns that job's exit status. main declares the
// subcommands and binds their options to local structures, lets CLI11 parse once, then hands the
// structure of the chosen subcommand to its runner. load, verify and read share one structure
// type, one set of board options and one runner, RunLoad; the job field and the options each one
// declares set them apart. Everything must be registered before the parse, and the bound variables
// must outlive it, because CLI11 writes through references to them. The record and station
// commands exist only in builds with ZZ_HAVE_RECORDS.
std::string ExitCodeHelp() {
  std::string text = "Exit status:\n";
  for (const auto& row : zz::cli::kExitCodes) {
    // snprintf cuts a row that does not fit instead of overrunning the buffer, and the line break
    // would be the first thing lost. For codes of up to three digits, 8 of the 159 usable
    // characters go to spaces, code and line break, which leaves 151 for the meaning.
    char line[160];
    std::snprintf(line, sizeof line, "  %3d  %s\n", row.code, row.meaning);
    text += line;
  }
  return text;
}

#ifdef _WIN32
constexpr const char* kPortsHelp =
    "\nPorts: any COMn of this machine (COM1, COM25, ...; remapped by ZOZUZE_PORTS or --port-map),\n"
    "or sim:9 and sim:10 for the simulated S1C33 boards (the 68k ones run on Linux only).";
#else
// Starts with a line break although the text of ExitCodeHelp already ends with one: together they
// leave a blank line between the two parts of the footer. It ends without one, so whatever main
// appends has to bring its own.
constexpr const char* kPortsHelp =
    "\nPorts: COM1..COM20 (mapped by ZOZUZE_PORTS or --port-map, default COMn -> /dev/ttyS(n-1)),\n"
    "a device path such as /dev/ttyUSB0, rfc2217://HOST:PORT for a network serial server (RFC 2217),\n"
    "or sim:N for the simulated board of variant N.";
#endif

// An empty name names no file and no port: refused at once.
const CLI::Validator kNamed(
    [](std::string& name) { return name.empty() ? std::string("an empty name names nothing") : std::string(); },
    "NAME");

}  // namespace

int main(int argc, char** argv) {
  zz::cli::IgnoreBrokenPipe();
  CLI::App app{"ZO_Zuze flash loader: wakes the board's boot loader, downloads the monitor, erases the flash and\n"
               "uploads a ROM file of Motorola S-records."};
  // Exactly one subcommand: none, or two at once, is a parse error. The dispatch after the parse
  // relies on this, since it runs the first match and returns.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("zozuze-cli ") + ZZ_VERSION);
  app.footer(ExitCodeHelp() + kPortsHelp +
             "\nSeveral --port options load every board at once; --trace, --sim-flash and -o then name one\n"
             "file per board, the port's name added before the extension (trace.sim_9_1.txt).");

  // The options every job on a board shares.
  const auto board_options = [](CLI::App* cmd, zz::cli::LoadOptions& o) {
    // Collects into a vector, one value for each --port. Without allow_extra_args(false) a vector
    // option would also take the plain words that follow it, so "--port COM1 COM2" would pass as
    // two ports instead of being refused.
    cmd->add_option("--port", o.ports,
                    "COMn, a device path, rfc2217://HOST:PORT or sim:N (default COM1); give --port again for each further board: "
                    "all load at once (sim:N#1, sim:N#2, ... for several simulated boards of variant N)")
        ->allow_extra_args(false)
        ->check(kNamed);
    // The range 1 to 10 is also written in the station command and, as kFirstVariant and
    // kLastVariant, in cli/port_list.cpp, where it checks "@N" and "sim:N". A new variant has to
    // be added in all of these places.
    cmd->add_option("--variant", o.variant, "board variant (a port may carry its own: --port /dev/ttyUSB0@2)")
        ->check(CLI::Range(1, 10))
        ->capture_default_str();
    cmd->add_flag("--json", o.json, "one JSON object per event");
    // An empty FILE must be refused here: further on an empty path means "not asked for" and
    // CheckOutputPaths skips it, so --trace "" from a script with an unset variable would
    // otherwise quietly write no trace.
    cmd->add_option("--trace", o.trace, "write every byte on the wire, with times and line settings, to FILE")
        ->check(kNamed);
    cmd->add_option("--port-map", o.port_map, "COMn=DEVICE[,COMn=DEVICE...], e.g. COM3=/dev/ttyUSB0");
    cmd->add_flag("--fast", o.fast, "simulated board: run on virtual time instead of real time");
    cmd->add_option("--sim-flash", o.sim_flash, "simulated board: write its flash afterwards as S-records to FILE")
        ->check(kNamed);
  };

  // Each command on a board has a structure of its own, so board_options can bind the same option
  // names several times without one command's values or defaults reaching another. They are locals
  // of main because CLI11 keeps references to their fields until app.parse fills them.
  zz::cli::LoadOptions load;
  CLI::App* load_cmd = app.add_subcommand("load", "one complete load run: connect, monitor, erase, upload, verify");
  board_options(load_cmd, load);
  load_cmd->add_option("--rom", load.rom, "the ROM file (S-records; - for standard input)")
      ->capture_default_str()
      ->check(kNamed);
  load_cmd->add_flag("--allow-missing-end", load.allow_missing_end,
                     "load a ROM file that has no end record (S7, S8 or S9), knowing it may be cut off");
  load_cmd->add_flag("--restart", load.restart, "after a completed load, start the board's new firmware");
  // The leading "!" makes this a negated flag: giving --no-verify stores false in load.verify.
  // Left out, the flag does not touch the field, which keeps its default.
  load_cmd->add_flag("!--no-verify", load.verify, "skip reading the flash back after the upload");
  load_cmd->add_flag("--stream", load.stream,
                     "variants 9 and 10: stream each ROM range at the wire's speed instead of sending blocks");
  load_cmd->add_flag("--compress", load.compress,
                     "send each ROM range as LZ4-packed blocks that the monitor unpacks and programs as they arrive "
                     "(not on variant 8)");
  load_cmd->add_option("--record", load.record,
                       "write one row per board into the record DB: a SQLite file, or postgresql://... (the password "
                       "in ~/.pgpass or PGPASSWORD, never in the URL)")
      ->check(kNamed);
  // Kept as text so that IsMember can check the word and the help can show the default. It becomes
  // the boolean erase_touched only after the parse, together with --skip-same.
  std::string erase_mode = "whole";
  load_cmd->add_option("--erase", erase_mode,
                       "whole: the monitor's whole erase; touched: only the flash sectors the ROM touches, the others "
                       "keep what they hold (not on variant 8)")
      ->check(CLI::IsMember({"whole", "touched"}))
      ->capture_default_str();
  load_cmd->add_flag("--skip-same", load.skip_same,
                     "erase and write only the touched sectors that do not hold their part of the ROM already (their "
                     "CRC-32 asked first; implies --erase touched)");

  zz::cli::LoadOptions verify;
  // Set by hand, not by an option: verify goes through the same RunLoad as load, and this field is
  // what tells it which job to do.
  verify.job = zz::cli::BoardJob::kVerify;
  CLI::App* verify_cmd =
      app.add_subcommand("verify", "connect and compare the board's flash with a ROM file; nothing is written");
  board_options(verify_cmd, verify);
  verify_cmd->add_option("--rom", verify.rom, "the ROM file (S-records; - for standard input)")
      ->capture_default_str()
      ->check(kNamed);
  verify_cmd->add_flag("--allow-missing-end", verify.allow_missing_end,
                       "compare with a ROM file that has no end record (S7, S8 or S9)");
  const char* keep_help = "leave the monitor running at its speed (the next command finds it) instead of restarting the "
                          "board into its firmware";
  verify_cmd->add_flag("--keep-monitor", verify.keep_monitor, keep_help);
  verify_cmd->add_option("--record", verify.record, "write one row per board into the record DB (as load --record)")
      ->check(kNamed);

  zz::cli::LoadOptions read;
  read.job = zz::cli::BoardJob::kRead;
  CLI::App* read_cmd = app.add_subcommand("read", "connect and write the board's flash from ADDR to ADDR as S-records");
  board_options(read_cmd, read);
  // A missing --from, --to or -o is a parse error, so read never reaches RunLoad without a range
  // and a place to write to.
  read_cmd->add_option("--from", read.from, "the first address (0x... or decimal)")->required();
  read_cmd->add_option("--to", read.to, "the last address (inclusive)")->required();
  read_cmd->add_option("-o,--output", read.output,
                       "the S-record file to write, a new one unless --force (- for standard output; every other "
                       "line then goes to standard error)")
      ->required()
      ->check(kNamed);
  read_cmd->add_flag("--force", read.force, "let -o overwrite an existing file (never the ROM file mx.rom)");
  read_cmd->add_flag("--keep-monitor", read.keep_monitor, keep_help);

  std::string ports_map;
  CLI::App* ports_cmd = app.add_subcommand(
      "ports", "the serial ports of this machine (device, by-id and by-path links, driver, USB identity) and the COMn map");
  ports_cmd->add_option("--port-map", ports_map, "COMn=DEVICE[,COMn=DEVICE...]");
  bool ports_json = false;
  ports_cmd->add_flag("--json", ports_json, "as JSON");

  bool images_json = false;
  CLI::App* images_cmd = app.add_subcommand("images", "the monitor image catalogue");
  images_cmd->add_flag("--json", images_json, "as JSON");

  CLI::App* srec_cmd = app.add_subcommand("srec", "S-record file tools");
  srec_cmd->require_subcommand(1);
  std::string srec_file;
  bool srec_json = false;
  CLI::App* info_cmd = srec_cmd->add_subcommand("info", "records, data bytes, address ranges with CRC-32, errors");
  // "-" stands for standard input and is passed on to RunSrecInfo as it is. The option is
  // positional because its name has no leading dashes.
  info_cmd->add_option("FILE", srec_file, "the S-record file (\"-\": standard input)")->required();
  info_cmd->add_flag("--json", srec_json, "as JSON");

#ifdef ZZ_HAVE_RECORDS
  zz::cli::RecordsOptions records;
  CLI::App* records_cmd =
      app.add_subcommand("records", "the record of loads (--record DB): listed or exported, with a summary at the end");
  records_cmd->add_option("--db", records.db, "the record: a SQLite file or postgresql://... (default: ZOZUZE_RECORD)")
      ->check(kNamed);
  records_cmd->add_option("--since", records.since,
                          "only loads begun then or later: 2027-01-03, 2027-01-03T10:00 (local time; a final Z: UTC), or "
                          "30m, 2h, 7d ago");
  records_cmd->add_option("--port", records.port, "only the loads on this port");
  records_cmd->add_option("--rom", records.rom, "only the loads of this ROM file (its path or its name)");
  records_cmd->add_flag("--failed", records.failed, "only the loads that failed");
  // Declared option by option instead of through board_options: here --port is required, and
  // --trace, --fast and --sim-flash are not offered. An option added to board_options therefore
  // does not appear here by itself.
  zz::cli::LoadOptions station;
  CLI::App* station_cmd = app.add_subcommand(
      "station", "a loading station: each board loaded as it is plugged in, until Ctrl-C or SIGTERM");
  station_cmd->add_option("--port", station.ports,
                          "a position's port (give --port for each position; key 1-9, then a-z, re-arms it)")
      ->required()
      ->allow_extra_args(false)
      ->check(kNamed);
  station_cmd->add_option("--variant", station.variant, "board variant (a port may carry its own: PORT@N)")
      ->check(CLI::Range(1, 10))
      ->capture_default_str();
  station_cmd->add_option("--rom", station.rom, "the ROM file (S-records)")->capture_default_str()->check(kNamed);
  station_cmd->add_flag("--allow-missing-end", station.allow_missing_end, "load a ROM file that has no end record");
  station_cmd->add_flag("--restart", station.restart, "after a completed load, start the board's new firmware");
  station_cmd->add_flag("--stream", station.stream, "variants 9 and 10: stream each ROM range");
  station_cmd->add_flag("--json", station.json, "one JSON object per board and per change of a position");
  station_cmd->add_option("--port-map", station.port_map, "COMn=DEVICE[,COMn=DEVICE...]");
  station_cmd->add_option("--record", station.record, "write one row per board into the record DB (as load --record)")
      ->check(kNamed);

  bool records_csv = false, records_json = false;
  auto* csv = records_cmd->add_flag("--csv", records_csv, "as CSV (the summary on standard error)");
  // Giving both --csv and --json is a parse error, so the choice of format after the parse never
  // has to rank one above the other.
  records_cmd->add_flag("--json", records_json, "one JSON object per load, then the summary")->excludes(csv);
#endif

  // --help and --version also leave the parse as exceptions. Their type, CLI::Success, derives
  // from CLI::ParseError, so it has to be caught first; in the other order, asking for help would
  // end with the status for bad arguments.
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Called for the message it prints. The number it returns is CLI11's own and is dropped, so
    // that scripts see a code from the table in the help.
    app.exit(e);
    return zz::cli::kExitBadArguments;
  }

  // An App converts to true when its subcommand was on the command line. The loop finds the one
  // that was and fills in what the parse could not; if none of the three was used, control falls
  // through to the commands below.
  for (auto [cmd, options] : {std::pair{load_cmd, &load}, std::pair{verify_cmd, &verify}, std::pair{read_cmd, &read}}) {
    if (!*cmd) continue;
    // The value alone cannot show whether --variant was typed or is the default. ResolvePort needs
    // the difference: "--port sim:9" alone takes variant 9 from the board, while "--port sim:9
    // --variant 3" is refused as a contradiction.
    options->variant_given = cmd->count("--variant") > 0;
    options->version = ZZ_VERSION;
    // --skip-same works sector by sector, so it turns on the touched erase whatever --erase says:
    // with erase_mode still at "whole", "load --skip-same" gives true. The comparison with &load
    // keeps the result false for verify and read, which have no --erase.
    options->erase_touched = options == &load && (erase_mode == "touched" || load.skip_same);
    return zz::cli::RunLoad(*options, stdout, stderr);
  }
  if (*ports_cmd) {
    zz::Expected<zz::PortMap> map = zz::PortMap::FromEnvironment();
    if (map && !ports_map.empty()) {
      // --port-map is parsed into the map that came from the environment, not into an empty one. A
      // fault in either ends up in `map`, so the single test below reports both; when the
      // environment's map is already bad, --port-map is not looked at.
      if (zz::Status given = map->Parse(ports_map); !given) map = zz::Unexpected(given.error());
    }
    if (!map) {
      std::fprintf(stderr, "zozuze-cli: %s\n", map.error().c_str());
      return zz::cli::kExitBadArguments;
    }
    return zz::RunPorts(*map, std::cout, ports_json);
  }
#ifdef ZZ_HAVE_RECORDS
  if (*station_cmd) {
    // station does not pass through the loop above, so it has to set these two fields itself.
    station.variant_given = station_cmd->count("--variant") > 0;
    station.version = ZZ_VERSION;
    return zz::cli::RunStation(station, stdin, stdout, stderr);
  }
  if (*records_cmd) {
    records.format = records_csv    ? zz::cli::RecordsFormat::kCsv
                     : records_json ? zz::cli::RecordsFormat::kJson
                                    : zz::cli::RecordsFormat::kTable;
    return zz::cli::RunRecords(records, stdout, stderr);
  }
#endif
  if (*images_cmd) return zz::RunImages(std::cout, images_json);
  // Testing info_cmd is enough: srec requires a subcommand and info is its only one, so a bare
  // "srec" has already failed in the parse.
  if (*info_cmd) return zz::RunSrecInfo(srec_file, srec_json, std::cout, std::cerr);
  // Not reached while each subcommand has a branch above, because the parse insists on one. A
  // command added without a branch would end here with the status for bad arguments.
  return zz::cli::kExitBadArguments;
}
