// SPDX-License-Identifier: GPL-2.0-or-later
// Wake-up handshakes: take a board out of its running firmware into its
// resident boot loader. They drive the port directly (raw byte strings,
// breaks and line changes that are not stored in the link's settings). Each
// handshake belongs to a CPU family (link/target_family.h), which runs it.
#pragma once

#include <cstdint>

#include "link/marlix_io.h"

namespace zz {

// How a variant's board is woken.
enum class WakeKind {
  kProbe38400,   // variant 10: the boot loader answers at 38400
  kWakeStringB,  // variant 9: string B at 9600 8O1
  kWakeStringA,  // variant 5: string A, then the common part
  kSync19200,    // variant 1: a listening boot loader, or the 19200 sync pair
  kCommon,       // variants 2, 3, 4, 6, 7, 8: break, wake packet, loader request
};

// Runs the handshake; true when the boot loader answered a probe or the
// loader request. `link_baud` is set to 0, or 19200 after a variant-1 sync.
bool WakeBootLoader(MarlixIO& link, WakeKind kind, std::uint32_t& link_baud);
// Purge, a 500 ms break, 150 ms pause, the wake packet.
void BreakAndWake(Port& port);
void SendWakePacket(Port& port);
// Variant 1's fast path at 19200 8N1: true when the sync pair arrived.
bool WakeSync19200(Port& port);

}  // namespace zz
