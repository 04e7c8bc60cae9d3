// SPDX-License-Identifier: GPL-2.0-or-later
// `srec info`: what an S-record file holds, and every fault in it, by the
// same reader and verdict (srec/image.h) as the load.
#pragma once

#include <ostream>
#include <string>

namespace zz {

// Prints the summary of the file at `path` ("-": standard input) to `out`
// (plain text, or one JSON object). Returns 0 for a file without faults, 1
// for a file with faults, 2 when the file cannot be read (a message goes to
// `err`).
int RunSrecInfo(const std::string& path, bool json, std::ostream& out, std::ostream& err);

}  // namespace zz
