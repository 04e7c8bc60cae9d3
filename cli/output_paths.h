// SPDX-License-Identifier: GPL-2.0-or-later
// Output files of the command line (--trace, --sim-flash, -o) checked before
// anything runs: none may be an input (the ROM file) or another output, and
// each must be creatable. Files are compared as the system sees them (device
// and inode; on Windows volume serial number and file index), so links and
// other spellings of a path are caught too.
#pragma once

#include <string>
#include <vector>

#include "base/expected.h"

namespace zz::cli {

struct OutputPath {
  std::string option;  // "--trace"
  std::string path;    // empty: not asked for
};

// Nothing when the outputs can be written, else why not. `inputs` are files
// that must not be overwritten ("-" for standard input is skipped).
Status CheckOutputPaths(const std::vector<OutputPath>& outputs, const std::vector<std::string>& inputs);

// A port's name as part of a file name: "/dev/ttyUSB0" -> "dev_ttyUSB0",
// "sim:9#2" -> "sim_9_2" (letters, digits, '.', '-'; runs of anything else
// become one '_').
std::string FileSafeName(const std::string& port);
// The output file of one board of several: `port` made safe goes before the
// file name's extension ("t/trace.txt", "sim:9#2" -> "t/trace.sim_9_2.txt");
// empty stays empty.
std::string PerBoardPath(const std::string& path, const std::string& port);

}  // namespace zz::cli
