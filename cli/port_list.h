// SPDX-License-Identifier: GPL-2.0-or-later
// The ports of one command: a port named twice (under any spelling that
// reaches the same line) is refused before anything starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zz::cli {

// Why two of `ports` are one port, or nullopt. `targets[i]` is what
// `ports[i]` reaches through the port map: equal targets are one port, and
// so are two device paths of one device (a link, another spelling).
std::optional<std::string> SamePortTwice(const std::vector<std::string>& ports,
                                         const std::vector<std::string>& targets);

}  // namespace zz::cli
