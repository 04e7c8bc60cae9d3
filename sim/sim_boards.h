// SPDX-License-Identifier: GPL-2.0-or-later
// The one maker of the boards behind the "sim:N" port names: both programs
// and the tests that open such names get their boards from here. Its .cpp
// also holds the makers of the programs the boards run (VariantMakers).
#pragma once

#include <string>

#include "base/expected.h"
#include "sim/board.h"

namespace zz::sim {

enum class BoardKind {
  kCpu,          // the downloaded monitor image runs on an emulated CPU (the default)
  kBehavioural,  // the monitor is a model written from the board side (the fast one, for engine tests)
};

// True when this build runs the monitor images of `family` on an emulated
// CPU (the 68k boards need the emulator library at build time).
bool CpuBoardBuiltIn(Family family);

// Whether the board `name` of `family` can be served by this build: on
// Windows only the boards whose monitors run on a built-in CPU (the 68k
// ones stay on Linux, with their behavioural stand-ins for the tests there).
Status BoardServedHere(const std::string& name, Family family);

// Options of the board of `variant`, started in its running firmware. kCpu
// gives the behavioural board where CpuBoardBuiltIn() is false.
BoardOptions SimBoardOptions(int variant, BoardKind kind = BoardKind::kCpu);

}  // namespace zz::sim
