// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/wakeup.h"

#include "link/family_m68k.h"
#include "link/target_family.h"

namespace zz {

// Lets callers run wake-up steps without naming a CPU family: a handshake goes to the family that
// claims its kind, the port-level steps straight to the 68k family.
bool WakeBootLoader(MarlixIO& link, WakeKind kind, std::uint32_t& link_baud) {
  return FamilyWaking(kind).Wake(link, kind, link_baud);
}

void BreakAndWake(Port& port) { FamilyM68k::BreakAndWake(port); }

void SendWakePacket(Port& port) { FamilyM68k::SendWakePacket(port); }

bool WakeSync19200(Port& port) { return FamilyM68k::WakeSync19200(port); }

}  // namespace zz
