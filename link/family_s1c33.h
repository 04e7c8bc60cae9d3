// SPDX-License-Identifier: GPL-2.0-or-later
// The S1C33000 boards (variants 9 and 10): woken by string B at odd parity or
// found by a probe at 38400, no register set-up, erased by a monitor that
// answers once when the erase is done (on one board only after CmdEraseSetup
// has armed it), restarted at their firmware's entry.
#pragma once

#include <cstdint>

#include "link/target_family.h"

namespace zz {

class FamilyS1c33 final : public TargetFamily {
 public:
  CpuFamily Family() const override { return CpuFamily::kS1c33; }
  const char* Name() const override { return "S1C33"; }
  bool Wakes(WakeKind kind) const override;
  bool Erases(EraseReplies replies) const override { return replies == EraseReplies::kOneAfterErase; }
  bool SetsUpRegisters() const override { return false; }
  bool SwitchesBeforeAnswer() const override { return true; }
  Micros WakeBound(WakeKind kind) const override;
  Micros FirstReplyBound(EraseReplies) const override { return 0; }
  void SetUpRegisters(MarlixIO&, const VariantProfile&, bool, bool) const override {}
  int ReadEraseStatus(MarlixIO& link, EraseReplies replies, const EraseWait& wait) const override;
  EraseOutcome Erase(MarlixIO& link, FlashMemT& flash, EraseReplies replies, bool armed,
                     const EraseWait& wait) const override;

  // The armed erase: CmdEraseSetup, then CmdEraseFlash, each 0 when
  // acknowledged and -1 otherwise.
  // Their exchanges: CmdEraseSetup answered at once, CmdEraseFlash asked
  // for its one reply every 500 ms.
  static constexpr ExchangeTiming kEraseSetupTiming{5, 2, 5, 0};
  static constexpr ExchangeTiming kEraseFlash10Timing{5, 1, 5, 500};
  static int EraseSetup(MarlixIO& link);
  static int EraseFlash10(MarlixIO& link);

 private:
  bool WakeBoard(MarlixIO& link, WakeKind kind, std::uint32_t& link_baud) const override;
};

}  // namespace zz
