// SPDX-License-Identifier: GPL-2.0-or-later
// Output files of the command line (--trace, --sim-flash, -o) checked before
// anything runs: none may be an input (the ROM file) or another output, none
// may be a port of the run (the text would go onto the serial line), and each
// must be creatable. Files are compared as the system sees them (device and
// inode; on Windows volume serial number and file index), so links and other
// spellings of a path are caught too; a COMn name is the port it reaches.
// A file that must not be half-written is written whole under a temporary
// name and then renamed into place.
#pragma once

#include <string>
#include <vector>

#include <string_view>

#include "base/expected.h"
#include "cli/port_list.h"

namespace zz::cli {

struct OutputPath {
  std::string option;  // "--trace"
  std::string path;    // empty: not asked for; "-" standard output (not checked)
  bool refuse_existing = false;  // a file that exists is not overwritten
  bool regular_only = false;     // only a regular file (or a new one)
};

// Nothing when the outputs can be written, else why not. `inputs` are files
// that must not be overwritten ("-" for standard input is skipped); `ports`
// are the run's ports, `map` the port map that COMn names reach them by.
Status CheckOutputPaths(const std::vector<OutputPath>& outputs, const std::vector<std::string>& inputs,
                        const std::vector<RunPort>& ports = {}, const PortMap& map = {});

// The record file `db` (--record) and the files SQLite makes and deletes
// beside it while it writes (its journal; a WAL database's log and shared
// memory), named after the file a link leads to: none may be an input or
// another output either.
std::vector<OutputPath> RecordFileOutputs(const std::string& db);

// Writes `text` to a temporary file beside `path` and renames it to `path`
// (the file a link names, when `path` is one): `path` holds either what it
// held before or all of `text`, never a part.
Status WriteWholeFile(const std::string& path, std::string_view text);

// A port's name as part of a file name: "/dev/ttyUSB0" -> "dev_ttyUSB0",
// "sim:9#2" -> "sim_9_2" (letters, digits, '.', '-'; runs of anything else
// become one '_').
std::string FileSafeName(const std::string& port);
// The output file of one board of several: `port` made safe goes before the
// file name's extension ("t/trace.txt", "sim:9#2" -> "t/trace.sim_9_2.txt");
// empty stays empty.
std::string PerBoardPath(const std::string& path, const std::string& port);

}  // namespace zz::cli
