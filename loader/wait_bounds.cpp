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

// The chips' longest programs: a word of the 5-volt AMD-type chips (rated
// well under half of this), a word of variant 10's chip, a 128-byte page of
// variant 8's chip.
struct ProgramRow {
  int variant;
  int unit;
  Micros worst;
};
constexpr Micros kBootChipWord = 500;
constexpr Micros kSmallChipWord = 50;
constexpr Micros kPageChipPage = 20 * kMicrosPerMilli;
constexpr ProgramRow kProgramWork[] = {
    {1, 2, kBootChipWord}, {2, 2, kBootChipWord}, {3, 2, kBootChipWord}, {4, 2, kBootChipWord},
    {5, 2, kBootChipWord}, {6, 2, kBootChipWord}, {7, 2, kBootChipWord}, {8, 128, kPageChipPage},
    {9, 2, kBootChipWord}, {10, 2, kSmallChipWord},
};
// The slowest rate a boot loader takes the monitor's frames at.
constexpr std::uint32_t kSlowestBootBaud = 9600;

// What the monitor needs beyond the erase to answer (its reply, the line).
constexpr Micros kEraseReplySlack = 2 * kSecond;
constexpr int kTickTenths = 10;


constexpr int kEmptyFrame = 6;

double LineCharMicros(std::uint32_t baud) {
  LineSettings s;
  s.baud = baud;
  s.parity = Parity::kNone;
  return s.CharMicros();
}

Micros CharMicros(std::uint32_t baud) { return static_cast<Micros>(LineCharMicros(baud)) + 1; }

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

AnswerWork AnswerWorkOf(int variant) {
  AnswerWork work;
  work.program_per_unit = kBootChipWord;
  for (const ProgramRow& r : kProgramWork) {
    if (r.variant == variant) {
      work.program_unit = r.unit;
      work.program_per_unit = r.worst;
    }
  }
  // The board's reply time, as a memory read's.
  work.reply = MemoryReadTiming::kReplyLatency;
  work.sector_erase = EraseWorkOf(variant).worst_per_sector;
  return work;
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
  // A write frame of a full chunk: 4 + 245 + 6 characters; on the command
  // line a frame into RAM at the slowest boot loader's rate.
  const bool by_work = bounds == WaitBounds::kByWork;
  const AnswerWork work = AnswerWorkOf(variant);
  const Micros block = by_work ? MarlixIO::BlockBound(work, LineCharMicros(kSlowestBootBaud), kMaxChunk + 10, 0)
                               : MarlixIO::ExchangeBound(MarlixIO::kWriteTiming, kMaxChunk + 10);
  StageBounds b{};

  b.connect = family.WakeBound(traits.wake) + MarlixIO::ProbeAtBaudBound();
  if (family.SetsUpRegisters()) {
    // The second probe, then the register writes: on the command line they
    // end at the first unanswered one, in the window each waits its turn.
    b.connect += MarlixIO::ProbeAtBaudBound() + (by_work ? block : 0);
  }
  if (finds_monitor) b.connect += MarlixIO::ProbeAtBaudBound() + AskBound(baud, 11, kReadMemMax, 0);

  // A block nobody answers; or, after the last block, the start, the speed
  // change, its pause and the check's first question.
  const Micros tail = (MarlixIO::kRunAtPauseBeforeMs + MarlixIO::kRunAtPauseAfterMs) * kMicrosPerMilli +
                      std::max(MarlixIO::ExchangeBound(MarlixIO::kSetBaudTiming, 7),
                               MarlixIO::SwitchBaudConfirmedBound()) +
                      MarlixIO::kSetBaudGiveUpTenths * kSecond / 10 + kSecond + AskBound(baud, 11, kReadMemMax, 0);
  b.download = std::max(block, tail);

  if (traits.armed_erase) {
    b.erase = MarlixIO::ExchangeBound(FamilyS1c33::kEraseSetupTiming, kEmptyFrame) +
              MarlixIO::ExchangeBound(FamilyS1c33::kEraseFlash10Timing, kEmptyFrame);
  } else {
    b.erase = MarlixIO::WriteBound(kEmptyFrame) + EraseStatusBound(variant, bounds) +
              family.FirstReplyBound(traits.erase_replies);
  }
  // As the window waits, after an erase through FlashMemT every wait for
  // an answer lasts the link's read time-out; on the command line a frame
  // waits for its characters, the chunk's program and the reply.
  b.upload = by_work ? MarlixIO::BlockBound(work, LineCharMicros(baud), kMaxChunk + 10, kMaxChunk)
                     : MarlixIO::ExchangeBound(MarlixIO::kWriteTiming, kMaxChunk + 10,
                                               traits.armed_erase ? 0 : FlashMemT::kAfterEraseTenths);
  // The first CRC question unanswered, then the read-back's first frame.
  b.verify = AskBound(baud, 14, 4, MemoryReadTiming::kCrcPer64K) + AskBound(baud, 11, kReadMemMax, 0);
  b.read = AskBound(baud, 11, kReadMemMax, 0);
  return b;
}

}  // namespace zz
