// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/family_s1c33.h"

#include <array>

namespace zz {
namespace {

// --- wake-up ---------------------------------------------------------------------

// String B followed in memory by five zero bytes: the source of the three
// overlapping writes.
constexpr std::array<std::uint8_t, 10> kStringB = {0x10, 0x1E, 0x4D, 0x10, 0x03, 0, 0, 0, 0, 0};
constexpr std::uint16_t kStringBLength = 5;
constexpr std::size_t kStringBWindows = 3;

constexpr std::uint32_t kStringBBaud = 9600;
constexpr std::uint32_t kProbeBaud = 38400;
constexpr std::uint16_t kNoParity = 0;
constexpr std::uint16_t kOddParity = 1;

// String B: pause after the line change, after each window, before the
// probe at 8N1, before the repeat at 8O1; probes after the repeat.
constexpr int kStringBSettleMillis = 100;
constexpr int kAfterWindowMillis = 50;
constexpr int kBeforeProbeMillis = 100;
constexpr int kBeforeRepeatMillis = 500;
constexpr int kProbesAfterRepeat = 5;
// The probe at 38400: pause after the line change.
constexpr int kProbeSettleMillis = 100;

void Line(Port& port, std::uint32_t baud, std::uint16_t parity) { port.ConfigurePort(baud, parity, 8, 0); }

void WriteStringB(Port& port, std::size_t offset) { port.PortWrite(kStringB.data() + offset, kStringBLength); }

bool ProbeAt38400(MarlixIO& link) {
  Line(link.GetPort(), kProbeBaud, kNoParity);
  link.GetClock().SleepMillis(kProbeSettleMillis);
  return link.Probe() != 0;
}

bool WakeWithStringB(MarlixIO& link) {
  Port& port = link.GetPort();
  Clock& clock = port.GetClock();
  Line(port, kStringBBaud, kOddParity);
  clock.SleepMillis(kStringBSettleMillis);
  // Three overlapping 5-byte windows over string B and its trailing zeros.
  for (std::size_t offset = 0; offset < kStringBWindows; ++offset) {
    WriteStringB(port, offset);
    clock.SleepMillis(kAfterWindowMillis);
  }
  Line(port, kStringBBaud, kNoParity);
  clock.SleepMillis(kBeforeProbeMillis);
  if (link.Probe() != 0) return true;
  Line(port, kStringBBaud, kOddParity);
  clock.SleepMillis(kBeforeRepeatMillis);
  WriteStringB(port, 0);
  for (int i = 0; i < kProbesAfterRepeat; ++i) {
    if (link.Probe() != 0) return true;
  }
  return false;
}

using WakeFn = bool (*)(MarlixIO&);
struct WakeEntry {
  WakeKind kind;
  WakeFn wake;
};
constexpr WakeEntry kWakeUps[] = {
    {WakeKind::kWakeStringB, WakeWithStringB},
    {WakeKind::kProbe38400, ProbeAt38400},
};

// --- erase -----------------------------------------------------------------------

}  // namespace

Micros FamilyS1c33::WakeBound(WakeKind kind) const {
  constexpr Micros ms = kMicrosPerMilli;
  const Micros window = MarlixIO::WriteBound(kStringBLength);
  switch (kind) {
    case WakeKind::kProbe38400: return kProbeSettleMillis * ms + MarlixIO::ProbeBound();
    case WakeKind::kWakeStringB:
      return kStringBSettleMillis * ms + kStringBWindows * (window + kAfterWindowMillis * ms) + kBeforeProbeMillis * ms +
             MarlixIO::ProbeBound() + kBeforeRepeatMillis * ms + window + kProbesAfterRepeat * MarlixIO::ProbeBound();
    default: return 0;
  }
}

bool FamilyS1c33::Wakes(WakeKind kind) const { return FindWakeEntry(kWakeUps, kind) != nullptr; }

bool FamilyS1c33::WakeBoard(MarlixIO& link, WakeKind kind, std::uint32_t&) const {
  const WakeEntry* e = FindWakeEntry(kWakeUps, kind);
  return e != nullptr && e->wake(link);
}

int FamilyS1c33::ReadEraseStatus(MarlixIO& link, EraseReplies, const EraseWait& wait) const {
  // The only reply comes when the erase is done, however long it takes:
  // wait for it as long as a two-reply monitor's status is waited for.
  Clock& clock = link.GetClock();
  const Micros sent = clock.Now();
  for (int i = 0; i < wait.attempts && !clock.StopRequested(); ++i) {
    const int r = link.WaitAck(wait.tenths);
    if (r != kGotNothing) return r == kGotAck ? kEraseDone : kEraseFailed;
    if (wait.tick) wait.tick(clock.Now() - sent);
  }
  return kEraseSilent;
}

int FamilyS1c33::EraseSetup(MarlixIO& link) {
  link.SetHeader(LinkCommand::kEraseSetup, 0);
  // Only an ACK arms the erase: a NAK or silence is a failure.
  return link.Exchange(kEraseSetupTiming) == kGotAck ? 0 : -1;
}

int FamilyS1c33::EraseFlash10(MarlixIO& link) {
  link.SetHeader(LinkCommand::kEraseFlash, 0);
  // A silent monitor is not an erased flash.
  return link.Exchange(kEraseFlash10Timing) == kGotAck ? 0 : -1;
}

EraseOutcome FamilyS1c33::Erase(MarlixIO& link, FlashMemT& flash, EraseReplies replies, bool armed,
                                const EraseWait& wait) const {
  if (!armed) return flash.EraseFlash(replies, wait) == kEraseDone ? EraseOutcome::kErased : EraseOutcome::kNotErased;
  if (EraseSetup(link) < 0) return EraseOutcome::kSetupNotAcked;
  if (EraseFlash10(link) < 0) return EraseOutcome::kEraseNotAcked;
  return EraseOutcome::kErased;
}

}  // namespace zz
