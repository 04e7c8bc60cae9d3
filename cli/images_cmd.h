// SPDX-License-Identifier: GPL-2.0-or-later
// `images`: the monitor image catalogue of this program.
#pragma once

#include <ostream>
#include <span>

#include "images/monitor_images.h"

namespace zz {

// For each image A..F: the variants that use it, its run address, whether it
// is built in, and for a built image its text length, CRC-32, S3 record count,
// data bytes and lowest and highest address. Plain text, or one JSON object.
// Returns 0, or 1 when a built image breaks its stored form (the table then
// names the fault).
int RunImages(std::ostream& out, bool json);

// The same over a given set of built images.
int RunImages(std::span<const MonitorImage> built, std::ostream& out, bool json);

}  // namespace zz
