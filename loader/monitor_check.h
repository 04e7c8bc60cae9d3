// SPDX-License-Identifier: GPL-2.0-or-later
// The monitor's code in the board's RAM against the image it was downloaded
// from, read back through the running monitor (CmdReadMem): the boot loader
// promises no answer that would tell a damaged download, so the monitor
// itself shows what it runs. The same check tells whether a monitor found
// running is the variant's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/marlix_io.h"
#include "loader/rom_span.h"

namespace zz {

struct MonitorCheck {
  enum class Kind {
    kMatch,     // every byte of the image as downloaded
    kDiffers,   // `address` holds `read` where the image has `expected`
    kNoAnswer,  // the monitor did not answer the read at `address`
  };
  Kind kind = Kind::kMatch;
  std::uint32_t address = 0;
  std::uint8_t expected = 0;
  std::uint8_t read = 0;
  std::uint32_t bytes = 0;  // bytes read back
};

// Reads every span of `image` back and compares; stops at the first
// difference or silence.
MonitorCheck CheckMonitorCode(MarlixIO& link, const std::vector<RomSpan>& image);

// What the check found, for the operator ("" for a match).
std::string MonitorCheckText(const MonitorCheck& check, char image);

}  // namespace zz
