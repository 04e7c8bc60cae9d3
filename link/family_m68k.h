// SPDX-License-Identifier: GPL-2.0-or-later
// The CPU32 boards (variants 1 to 8): woken by a break and the loader
// request (with string A first on one board, a 19200 sync on another), their
// registers set through the boot loader with small 68000 code stubs, erased
// by a monitor that answers twice, restarted at their firmware's entry.
#pragma once

#include <cstdint>

#include "link/target_family.h"

namespace zz {

class FamilyM68k final : public TargetFamily {
 public:
  CpuFamily Family() const override { return CpuFamily::kM68k; }
  const char* Name() const override { return "68k"; }
  bool Wakes(WakeKind kind) const override;
  bool Erases(EraseReplies replies) const override;
  bool SetsUpRegisters() const override { return true; }
  bool SwitchesBeforeAnswer() const override { return false; }
  Micros WakeBound(WakeKind kind) const override;
  Micros FirstReplyBound(EraseReplies replies) const override;
  void SetUpRegisters(MarlixIO& link, const VariantProfile& profile, bool port_control_first,
                      bool stop_when_silent) const override;
  int ReadEraseStatus(MarlixIO& link, EraseReplies replies, const EraseWait& wait) const override;
  // The 68k monitors have no armed erase: `armed` is not used.
  EraseOutcome Erase(MarlixIO& link, FlashMemT& flash, EraseReplies replies, bool armed,
                     const EraseWait& wait) const override;

  // Handshake steps.
  // Purge, a 500 ms break, 150 ms pause, the wake packet.
  static void BreakAndWake(Port& port);
  static void SendWakePacket(Port& port);
  // At 19200 8N1: true when the sync pair arrived.
  static bool WakeSync19200(Port& port);

  // Register writes through the boot loader (0 or -1 as the writes give).
  // One 16-bit bus write of `value` to `reg`, by a stub loaded at `scratch`.
  static int WriteReg16(MarlixIO& link, std::uint32_t reg, std::uint32_t scratch, std::uint16_t value);
  // Mask to RegBase + 64 + 8n, then base to RegBase + 68 + 8n.
  static int WriteRegPair(MarlixIO& link, std::int8_t n, std::uint32_t base, std::uint32_t mask);
  // Option's and base's halves to 0x1F00 + 8n onwards.
  static int WriteRegQuad(MarlixIO& link, std::int8_t n, std::uint32_t base, std::uint32_t option);
  // 0x1E30 + 2n.
  static int WriteRegWord(MarlixIO& link, std::int8_t n, std::uint16_t value);

 private:
  bool WakeBoard(MarlixIO& link, WakeKind kind, std::uint32_t& link_baud) const override;
};

}  // namespace zz
