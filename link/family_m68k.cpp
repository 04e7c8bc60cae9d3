// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/family_m68k.h"

#include <array>

#include "link/variant_profile.h"

namespace zz {
namespace {

// --- wake-up ---------------------------------------------------------------------

// Byte strings the running firmware understands (DLE ... DLE ETX), and what
// comes back.
constexpr std::array<std::uint8_t, 4> kWakePacket = {0x10, 0x27, 0x10, 0x03};
constexpr std::array<std::uint8_t, 5> kStringA = {0x10, 0x3F, 0x8C, 0x10, 0x03};
constexpr std::array<std::uint8_t, 5> kLoaderRequest = {0x10, 0x1E, 0x54, 0x10, 0x03};
constexpr std::array<std::uint8_t, 2> kLoaderEcho = {0x2A, 0x2A};
constexpr std::array<std::uint8_t, 2> kSyncPair = {0x00, 0x6E};

constexpr std::uint32_t kWakeBaud = 9600;
constexpr std::uint32_t kSyncBaud = 19200;

// Break and wake packet.
constexpr int kBreakMillis = 500;
constexpr int kAfterBreakMillis = 150;
constexpr int kAfterRepeatBreakMillis = 50;
// Loader request: attempts, the pause before its echo is polled, the polls.
constexpr int kLoaderRequestAttempts = 5;
constexpr int kBeforeEchoMillis = 100;
constexpr int kEchoPolls = 1002;
// String A goes ahead of the loader request.
constexpr int kAfterStringAMillis = 50;
// A boot loader that answers this many probes in a row already listens.
constexpr int kListeningProbes = 5;
// The 19200 sync: the pause before it, the pause before the pair is polled,
// the polls between repeated breaks and the polls in all.
constexpr int kBeforeSyncMillis = 1000;
constexpr int kBeforeSyncPollMillis = 200;
constexpr long kSyncPollsPerBreak = 100000;
constexpr long kSyncPollLimit = 200001;

void Line(Port& port, std::uint32_t baud) { port.ConfigurePort(baud, 0, 8, 0); }

template <std::size_t N>
void Write(Port& port, const std::array<std::uint8_t, N>& bytes) {
  port.PortWrite(bytes.data(), static_cast<std::uint16_t>(N));
}

// Matches received bytes against a two-byte pattern: a byte equal to the next
// expected one advances the match, any other sets it back to the start (and
// is not tried again as a first byte).
class PairMatcher {
 public:
  explicit PairMatcher(const std::array<std::uint8_t, 2>& pattern) : pattern_(pattern) {}
  bool Feed(std::uint8_t b) {
    matched_ = (b == pattern_[matched_]) ? matched_ + 1 : 0;
    return matched_ == 2;
  }

 private:
  const std::array<std::uint8_t, 2>& pattern_;
  std::size_t matched_ = 0;
};

// The part every 68k board ends with: break and wake packet (unless a 19200
// sync succeeded), then the loader request until the echo comes.
bool LoaderRequest(MarlixIO& link, std::uint32_t& link_baud) {
  Port& port = link.GetPort();
  Clock& clock = port.GetClock();
  if (link_baud != kSyncBaud) {
    port.PurgeRx();
    Line(port, kWakeBaud);
    FamilyM68k::BreakAndWake(port);
  }
  // The match is kept across attempts: a 0x2A at the end of one attempt lets
  // a single 0x2A complete the next.
  PairMatcher echo(kLoaderEcho);
  for (int attempt = 0; attempt < kLoaderRequestAttempts; ++attempt) {
    port.PurgeRx();
    Write(port, kLoaderRequest);
    clock.SleepMillis(kBeforeEchoMillis);
    for (int poll = 0; poll < kEchoPolls; ++poll) {
      std::uint8_t b = 0;
      if (port.PortRead(&b, 1) == 1 && echo.Feed(b)) return true;
    }
    if (clock.StopRequested()) return false;
  }
  return false;
}

bool WakeWithStringA(MarlixIO& link, std::uint32_t& link_baud) {
  Port& port = link.GetPort();
  Line(port, kWakeBaud);
  Write(port, kStringA);
  port.GetClock().SleepMillis(kAfterStringAMillis);
  return LoaderRequest(link, link_baud);
}

bool WakeListeningOrSync(MarlixIO& link, std::uint32_t& link_baud) {
  Port& port = link.GetPort();
  Line(port, kWakeBaud);
  int answered = 0;
  while (answered < kListeningProbes && link.Probe() != 0) ++answered;
  if (answered == kListeningProbes) return true;  // the boot loader already listens
  port.GetClock().SleepMillis(kBeforeSyncMillis);
  Line(port, kSyncBaud);
  if (FamilyM68k::WakeSync19200(port)) link_baud = kSyncBaud;
  return LoaderRequest(link, link_baud);
}

using WakeFn = bool (*)(MarlixIO&, std::uint32_t&);
struct WakeEntry {
  WakeKind kind;
  WakeFn wake;
};
constexpr WakeEntry kWakeUps[] = {
    {WakeKind::kSync19200, WakeListeningOrSync},
    {WakeKind::kWakeStringA, WakeWithStringA},
    {WakeKind::kCommon, LoaderRequest},
};

// --- register set-up -------------------------------------------------------------

// The stub around the value: MOVEA.L #reg,A0; MOVEA.L #scratch,A1;
// MOVE.W (A1),(A0); RTS. It runs from the word after the value.
constexpr std::uint16_t kMoveaA0 = 0x207C;
constexpr std::uint16_t kMoveaA1 = 0x227C;
constexpr std::uint16_t kMoveWordA1ToA0 = 0x3091;
constexpr std::uint16_t kRts = 0x4E75;
constexpr std::uint32_t kStubEntryOffset = 2;

constexpr std::uint32_t kRegPairOffset = 64;
constexpr std::uint32_t kRegQuadBase = 0x1F00;
constexpr std::uint32_t kRegWordBase = 0x1E30;
constexpr std::uint32_t kByteRegOffset = 0x11;

// Fixed start-up writes around the profile.
constexpr std::uint32_t kPortControlReg = 0x1E0A;
constexpr std::uint16_t kPortControlValue = 0x0C00;
constexpr std::uint32_t kSystemRegs[2][2] = {{0xFFF004, 0xA206}, {0xFFF000, 0x6208}};
constexpr std::uint32_t kStartBytes[2][2] = {{0xFFF021, 0x44}, {0xFFF006, 0x48}};
// The word register at 0x1E38 holds 0x0A05 while the others are written.
constexpr std::int8_t kBracketWord = 4;
constexpr std::uint16_t kBracketOpen = 0x0A05;
constexpr std::uint16_t kBracketClose = 0x0000;

// --- erase -----------------------------------------------------------------------

// The first reply only says the erase began: waited for, then up to six more
// short waits after a pause.
constexpr int kFirstReplyTenths = 10;
constexpr int kSlowFirstReplyTenths = 20;
constexpr int kMoreFirstReplyWaits = 6;
constexpr int kMoreFirstReplyPauseMs = 100;
constexpr int kMoreFirstReplyTenths = 5;

int StatusOf(std::uint8_t b) { return b == kAck ? kEraseDone : b == kNak ? kEraseFailed : kEraseOddReply; }

}  // namespace

Micros FamilyM68k::WakeBound(WakeKind kind) const {
  constexpr Micros ms = kMicrosPerMilli;
  const Micros break_and_wake = (kBreakMillis + kAfterBreakMillis) * ms + MarlixIO::WriteBound(kWakePacket.size());
  const Micros request = break_and_wake + kLoaderRequestAttempts * (MarlixIO::WriteBound(kLoaderRequest.size()) +
                                                                     kBeforeEchoMillis * ms + kEchoPolls * kEmptyReadBound);
  const Micros repeats = (kSyncPollLimit - 1) / kSyncPollsPerBreak;
  const Micros sync = kListeningProbes * MarlixIO::ProbeBound() + kBeforeSyncMillis * ms + break_and_wake +
                      kBeforeSyncPollMillis * ms + kSyncPollLimit * kEmptyReadBound +
                      repeats * ((kBreakMillis + kAfterRepeatBreakMillis) * ms + MarlixIO::WriteBound(kWakePacket.size()));
  switch (kind) {
    case WakeKind::kSync19200: return sync + request;
    case WakeKind::kWakeStringA: return MarlixIO::WriteBound(kStringA.size()) + kAfterStringAMillis * ms + request;
    case WakeKind::kCommon: return request;
    default: return 0;
  }
}

bool FamilyM68k::Wakes(WakeKind kind) const { return FindWakeEntry(kWakeUps, kind) != nullptr; }

bool FamilyM68k::WakeBoard(MarlixIO& link, WakeKind kind, std::uint32_t& link_baud) const {
  const WakeEntry* e = FindWakeEntry(kWakeUps, kind);
  return e != nullptr && e->wake(link, link_baud);
}

void FamilyM68k::SendWakePacket(Port& port) { Write(port, kWakePacket); }

void FamilyM68k::BreakAndWake(Port& port) {
  port.PurgeRx();
  port.SendBreak(kBreakMillis);
  port.GetClock().SleepMillis(kAfterBreakMillis);
  SendWakePacket(port);
}

bool FamilyM68k::WakeSync19200(Port& port) {
  Clock& clock = port.GetClock();
  port.PurgeRx();
  port.SendBreak(kBreakMillis);
  clock.SleepMillis(kAfterBreakMillis);
  SendWakePacket(port);
  clock.SleepMillis(kBeforeSyncPollMillis);
  PairMatcher sync(kSyncPair);
  for (long poll = 1; poll <= kSyncPollLimit; ++poll) {
    std::uint8_t b = 0;
    if (port.PortRead(&b, 1) == 1 && sync.Feed(b)) return true;
    if (poll % kSyncPollsPerBreak == 0 && poll < kSyncPollLimit) {
      port.SendBreak(kBreakMillis);
      clock.SleepMillis(kAfterRepeatBreakMillis);
      SendWakePacket(port);
    }
    if (clock.StopRequested()) return false;
  }
  return false;
}

int FamilyM68k::WriteReg16(MarlixIO& link, std::uint32_t reg, std::uint32_t scratch, std::uint16_t value) {
  const std::uint16_t stub[9] = {
      value,
      kMoveaA0,
      static_cast<std::uint16_t>(reg >> 16),
      static_cast<std::uint16_t>(reg),
      kMoveaA1,
      static_cast<std::uint16_t>(scratch >> 16),
      static_cast<std::uint16_t>(scratch),
      kMoveWordA1ToA0,
      kRts,
  };
  const int r = link.WriteMem(scratch, sizeof stub, stub, 16);
  if (r != 0) return r;
  link.RunAt(scratch + kStubEntryOffset);
  return 0;
}

int FamilyM68k::WriteRegPair(MarlixIO& link, std::int8_t n, std::uint32_t base, std::uint32_t mask) {
  const std::uint32_t at = link.RegBase() + kRegPairOffset + static_cast<std::uint32_t>(8 * n);
  const int r = link.WriteMem(at, 4, &mask, 32);
  if (r != 0) return r;
  return link.WriteMem(at + 4, 4, &base, 32);
}

int FamilyM68k::WriteRegQuad(MarlixIO& link, std::int8_t n, std::uint32_t base, std::uint32_t option) {
  const std::uint32_t at = kRegQuadBase + static_cast<std::uint32_t>(8 * n);
  const std::uint16_t halves[4] = {static_cast<std::uint16_t>(option >> 16), static_cast<std::uint16_t>(option),
                                   static_cast<std::uint16_t>(base >> 16), static_cast<std::uint16_t>(base)};
  for (int i = 0; i < 4; ++i) {
    const int r = WriteReg16(link, at + static_cast<std::uint32_t>(2 * i), link.ScratchAddr(), halves[i]);
    if (r != 0) return r;
  }
  return 0;
}

int FamilyM68k::WriteRegWord(MarlixIO& link, std::int8_t n, std::uint16_t value) {
  return WriteReg16(link, kRegWordBase + static_cast<std::uint32_t>(2 * n), link.ScratchAddr(), value);
}

void FamilyM68k::SetUpRegisters(MarlixIO& link, const VariantProfile& p, bool port_control_first,
                                bool stop_when_silent) const {
  const std::uint32_t scratch = p.ScratchAddr;
  // Each write in the board's order; after one that nobody answered, none
  // more when told to stop there.
  bool silent = false;
  const auto write = [&](auto&& one) {
    if (!silent && one() == -1) silent = stop_when_silent;
  };
  if (port_control_first) write([&] { return WriteReg16(link, kPortControlReg, scratch, kPortControlValue); });
  for (const auto& r : kSystemRegs) write([&] { return WriteReg16(link, r[0], scratch, static_cast<std::uint16_t>(r[1])); });
  for (const auto& b : kStartBytes) write([&] { return WriteRegByte(link, b[0], static_cast<std::uint8_t>(b[1])); });
  for (int n = 0; n < 4; ++n) {
    if (p.Regions[n].present) {
      write([&] { return WriteRegPair(link, static_cast<std::int8_t>(n), p.Regions[n].base, p.Regions[n].mask); });
    }
  }
  for (int k = 0; k < 8; ++k) {
    if (p.ByteRegs[k].present) {
      write([&] {
        return WriteRegByte(link, p.RegBase + kByteRegOffset + static_cast<std::uint32_t>(2 * k), p.ByteRegs[k].value);
      });
    }
  }
  write([&] { return WriteRegWord(link, kBracketWord, kBracketOpen); });
  for (int k = 0; k < 4; ++k) {
    if (p.WordRegs[k].present) write([&] { return WriteRegWord(link, static_cast<std::int8_t>(k), p.WordRegs[k].value); });
  }
  write([&] { return WriteRegWord(link, kBracketWord, kBracketClose); });
  for (int n = 0; n < 8; ++n) {
    if (p.RegGroups[n].present) {
      write([&] {
        return WriteRegQuad(link, static_cast<std::int8_t>(n), p.RegGroups[n].base, p.RegGroups[n].option);
      });
    }
  }
}

bool FamilyM68k::Erases(EraseReplies replies) const {
  return replies == EraseReplies::kTwo || replies == EraseReplies::kTwoSlowFirst;
}

Micros FamilyM68k::FirstReplyBound(EraseReplies replies) const {
  const int first = replies == EraseReplies::kTwoSlowFirst ? kSlowFirstReplyTenths : kFirstReplyTenths;
  return (first + kMoreFirstReplyWaits * kMoreFirstReplyTenths) * kMicrosPerSecond / 10 +
         kMoreFirstReplyWaits * kMoreFirstReplyPauseMs * kMicrosPerMilli;
}

int FamilyM68k::ReadEraseStatus(MarlixIO& link, EraseReplies replies, const EraseWait& wait) const {
  Clock& clock = link.GetClock();
  const Micros sent = clock.Now();
  // The first ACK only says the erase began: a reply time, whatever the
  // bound of the status. Its outcome is not used.
  int r = link.WaitAck(replies == EraseReplies::kTwoSlowFirst ? kSlowFirstReplyTenths : kFirstReplyTenths);
  for (int i = 0; i < kMoreFirstReplyWaits && r == kGotNothing; ++i) {
    clock.SleepMillis(kMoreFirstReplyPauseMs);
    r = link.WaitAck(kMoreFirstReplyTenths);
  }
  link.SetReadTimeout(wait.tenths);
  for (int i = 0; i < wait.attempts && !clock.StopRequested(); ++i) {
    std::uint8_t status[5] = {};
    if (link.ReadBytes(status, 1) >= 1) return StatusOf(status[0]);
    if (wait.tick) wait.tick(clock.Now() - sent);
  }
  return kEraseSilent;
}

EraseOutcome FamilyM68k::Erase(MarlixIO&, FlashMemT& flash, EraseReplies replies, bool, const EraseWait& wait) const {
  return flash.EraseFlash(replies, wait) == kEraseDone ? EraseOutcome::kErased : EraseOutcome::kNotErased;
}

}  // namespace zz
