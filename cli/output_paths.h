// Output files of the command line (--trace, --sim-flash, -o) checked before
// anything runs: none may be an input (the ROM file) or another output, and
// each must be creatable. Files are compared as the system sees them (device
// and inode; on Windows volume serial number and file index), so links and
// other spellings of a path are caught too.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zz::cli {

struct OutputPath {
  const char* option;  // "--trace"
  std::string path;    // empty: not asked for
};

// Why the outputs cannot be written, or nullopt. `inputs` are files that must
// not be overwritten ("-" for standard input is skipped).
std::optional<std::string> CheckOutputPaths(const std::vector<OutputPath>& outputs,
                                            const std::vector<std::string>& inputs);

}  // namespace zz::cli
