// SPDX-License-Identifier: GPL-2.0-or-later
#include "loader/wait_bounds.h"

#include <algorithm>

#include "link/family_s1c33.h"
#include "link/marlix_io.h"
#include "link/memory_reads.h"
#include "link/target_family.h"
#include "loader/variants.h"

namespace zz {
namespace {

constexpr Micros kSecond = kMicrosPerSecond;

// The chips' worst cases: the 5-volt bottom-boot chips of the 68k boards and
// of variant 9 take up to 8 s a sector; variant 10's 4 KB-sector chip up to
// 25 ms a sector or 64 KB block; variant 8's page-programmed chip erases
// whole, up to 20 s.
constexpr Micros kBootChipSector = 8 * kSecond;
constexpr Micros kSmallSector = 25 * kMicrosPerMilli;
constexpr Micros kPageChip = 20 * kSecond;

// The sectors each monitor erases: images D and E the whole 512 KB chip
// (11 sectors), image C 16 sectors, image F its chip at once, image A the 8
// sectors above the boot area, image B 11 sectors and 3 blocks.
struct EraseRow {
  int variant;
  EraseWork work;
};
constexpr EraseRow kEraseWork[] = {
    {1, {11, kBootChipSector}}, {2, {11, kBootChipSector}}, {3, {11, kBootChipSector}}, {4, {11, kBootChipSector}},
    {5, {16, kBootChipSector}}, {6, {11, kBootChipSector}}, {7, {11, kBootChipSector}}, {8, {1, kPageChip}},
    {9, {8, kBootChipSector}},  {10, {14, kSmallSector}},
};

// What the monitor needs beyond the erase to answer (its reply, the line).
constexpr Micros kEraseReplySlack = 2 * kSecond;
constexpr int kTickTenths = 10;


constexpr int kEmptyFrame = 6;

Micros CharMicros(std::uint32_t baud) {
  LineSettings s;
  s.baud = baud;
  s.parity = Parity::kNone;
  return static_cast<Micros>(s.CharMicros()) + 1;
}

// One CmdReadMem or CmdFlashCrc question asked with every attempt unanswered.
Micros AskBound(std::uint32_t baud, int sent, int expected, Micros compute) {
  return MemoryReadTiming::kAttempts * (MemoryReadTiming::kPauseMs * kMicrosPerMilli + MarlixIO::WriteBound(sent) +
                                        CharMicros(baud) * (sent + expected + 6) + compute +
                                        MemoryReadTiming::kReplyLatency);
}

}  // namespace

EraseWork EraseWorkOf(int variant) {
  for (const EraseRow& r : kEraseWork) {
    if (r.variant == variant) return r.work;
  }
  return {11, kBootChipSector};
}

EraseWait EraseWaitOf(int variant, WaitBounds bounds) {
  EraseWait wait;
  if (bounds == WaitBounds::kSpecified) return wait;
  const EraseWork work = EraseWorkOf(variant);
  const Micros total = work.sectors * work.worst_per_sector + kEraseReplySlack;
  constexpr Micros tick = kTickTenths * kSecond / 10;
  wait.attempts = static_cast<int>((total + tick - 1) / tick);
  wait.tenths = kTickTenths;
  return wait;
}

Micros EraseStatusBound(int variant, WaitBounds bounds) {
  const EraseWait wait = EraseWaitOf(variant, bounds);
  return wait.attempts * wait.tenths * kSecond / 10;
}

StageBounds StageBoundsOf(int variant, WaitBounds bounds, bool finds_monitor) {
  const VariantTraits& traits = TraitsOf(variant);
  const TargetFamily& family = FamilyOf(traits.family);
  const std::uint32_t baud = traits.monitor_baud;
  // A write frame of a full chunk: 4 + 245 + 6 characters.
  const Micros block = MarlixIO::ExchangeBound(MarlixIO::kWriteTiming, kMaxChunk + 10);
  StageBounds b{};

  b.connect = family.WakeBound(traits.wake) + MarlixIO::ProbeAtBaudBound();
  if (family.SetsUpRegisters()) {
    // The second probe, then the register writes: on the command line they
    // end at the first unanswered one, in the window each waits its turn.
    b.connect += MarlixIO::ProbeAtBaudBound() + (bounds == WaitBounds::kByWork ? block : 0);
  }
  if (finds_monitor) b.connect += MarlixIO::ProbeAtBaudBound() + AskBound(baud, 11, kReadMemMax, 0);

  // A block nobody answers; or, after the last block, the start, the speed
  // change, its pause and the check's first question.
  const Micros tail = (MarlixIO::kRunAtPauseBeforeMs + MarlixIO::kRunAtPauseAfterMs) * kMicrosPerMilli +
                      MarlixIO::ExchangeBound(MarlixIO::kSetBaudTiming, 7) +
                      MarlixIO::kSetBaudGiveUpTenths * kSecond / 10 + kSecond + AskBound(baud, 11, kReadMemMax, 0);
  b.download = std::max(block, tail);

  if (traits.armed_erase) {
    b.erase = MarlixIO::ExchangeBound(FamilyS1c33::kEraseSetupTiming, kEmptyFrame) +
              MarlixIO::ExchangeBound(FamilyS1c33::kEraseFlash10Timing, kEmptyFrame);
  } else {
    b.erase = MarlixIO::WriteBound(kEmptyFrame) + EraseStatusBound(variant, bounds) +
              family.FirstReplyBound(traits.erase_replies);
  }
  // After an erase through FlashMemT every wait for an answer lasts the
  // link's read time-out.
  b.upload = MarlixIO::ExchangeBound(MarlixIO::kWriteTiming, kMaxChunk + 10,
                                     traits.armed_erase ? 0 : FlashMemT::kAfterEraseTenths);
  // The first CRC question unanswered, then the read-back's first frame.
  b.verify = AskBound(baud, 14, 4, MemoryReadTiming::kCrcPer64K) + AskBound(baud, 11, kReadMemMax, 0);
  b.read = AskBound(baud, 11, kReadMemMax, 0);
  return b;
}

}  // namespace zz
