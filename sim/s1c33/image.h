// SPDX-License-Identifier: GPL-2.0-or-later
// Loading assembled code into a simulated machine's RAM.
#pragma once

#include <string>

#include "c33/assembler.h"
#include "sim/s1c33/bus.h"

namespace zz::s1c33 {

// Copies every chunk of `image` into mapped RAM. False (and `error`) when a
// chunk does not lie inside RAM.
bool LoadImage(Bus& bus, const c33::AsmResult& image, std::string* error = nullptr);

}  // namespace zz::s1c33
