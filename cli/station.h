// SPDX-License-Identifier: GPL-2.0-or-later
// zozuze-cli station: a loading station that runs until it is stopped. Each
// port is a position of its own, on a thread of its own: it waits for a
// board (the port looked at, the board's wake-up tried again at a gentle
// interval), compares the board's flash with the ROM (a board that holds it
// already is "already loaded", not loaded again), loads it as `load` does
// (verify included), shows the result with the position's counts, and then
// waits until its port goes away and comes back (another board, another
// adapter) or the operator presses the position's key (1-9, then a-z).
#pragma once

#include <cstdio>
#include <string>

#include "cli/load_cmd.h"

namespace zz::cli {

// What a position looks at to tell that its board was replaced: a device
// path that names nothing has gone away; one that names another node than
// before (a new pseudo-terminal, a re-plugged adapter) is another board.
struct PortPresence {
  bool present = false;
  std::string identity;  // "" for ports that cannot be told apart (sim:N, rfc2217://)
  std::string why;       // when absent
  std::string node;      // the line it reaches (the same through any link), "" as for identity
};
PortPresence LookAtPort(const std::string& target, bool device);

// The position a key re-arms (0-based), or -1.
int PositionOfKey(char key);

// Runs the station over `o.ports` until a signal stops it; `in`: the keys
// (a terminal is put into single-key mode while the station runs). Returns
// 128 + the signal, or 2 when the arguments are wrong.
int RunStation(const LoadOptions& o, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace zz::cli
