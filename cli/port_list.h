// SPDX-License-Identifier: GPL-2.0-or-later
// The ports of one command: a port named twice (under any spelling that
// reaches the same line) is refused before anything starts.
#pragma once

#include <string>
#include <vector>

#include "base/expected.h"

namespace zz::cli {

// Nothing when every one of `ports` is a port of its own, else which two are
// one port. `targets[i]` is what `ports[i]` reaches through the port map:
// equal targets are one port, and so are two device paths of one device (a
// link, another spelling).
Status DistinctPorts(const std::vector<std::string>& ports, const std::vector<std::string>& targets);

}  // namespace zz::cli
