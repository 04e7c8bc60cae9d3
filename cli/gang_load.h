// SPDX-License-Identifier: GPL-2.0-or-later
// A gang load: every board of one command at once, one thread each, the ROM
// read once and shared; at the end a table of the boards' results.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/board_job.h"
#include "cli/terminal_display.h"

namespace zz::cli {

struct GangBoard {
  std::string port;
  BoardResult result;
};

// 0 when every board completed, else the status of the first failure in
// port order.
int GangExitCode(const std::vector<GangBoard>& boards);
// The table (port, result, bytes, time) and the final line, for a terminal
// or a pipe.
std::string GangTable(const std::vector<GangBoard>& boards);
// The same as one JSON event ("summary").
std::string GangSummaryJson(const std::vector<GangBoard>& boards);

// Runs every slot at once and shows the boards' progress as `mode` asks; then
// the table. Returns GangExitCode.
int RunGang(const std::vector<std::unique_ptr<BoardSlot>>& slots, const Expected<LoadedRom::Shared>& rom,
            OutputMode mode, std::FILE* out, std::FILE* err, const std::function<int()>& signal);

}  // namespace zz::cli
