// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/marlix_io.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "link/family_m68k.h"
#include "link/family_s1c33.h"
#include "link/port/timer.h"

namespace zz {

// Builds checksummed frames, sends them to the board and waits for one-byte answers, with the
// target commands layered on top. A command fills the link's single packet buffer through
// SetHeader and its payload bytes, then Exchange flushes, sends and waits, resending while the
// board stays silent. A NAK counts as an answer, so it is handed to the caller and does not cause
// a resend. RunAt bypasses Exchange, as it expects no reply. Register writes and the armed erase
// are passed on to the CPU families.
int CompleteFrame(std::uint8_t* buffer) {
  const int length = buffer[3];
  buffer[0] = kStx;
  buffer[1] = 0x00;
  unsigned sum = 0;
  // The sum covers code, length and payload, modulo 256. For a change to 115200 baud, 86 01 0E
  // adds up to 95, so the frame is 02 00 86 01 0E 95 03: 7 bytes for a payload of one.
  for (int i = 2; i <= 3 + length; ++i) sum += buffer[i];
  buffer[4 + length] = static_cast<std::uint8_t>(sum);
  buffer[5 + length] = kEtx;
  return length + 6;
}

MarlixIO::MarlixIO(Port& port, int portIndex, std::uint32_t regBase, std::uint32_t scratchAddr)
    : SerialIO(port, portIndex), reg_base_(regBase), scratch_addr_(scratchAddr) {}

MarlixIO::MarlixIO(Port& port, const std::string& portName, std::uint32_t regBase, std::uint32_t scratchAddr)
    : SerialIO(port, portName), reg_base_(regBase), scratch_addr_(scratchAddr) {}

int MarlixIO::SendPacket(std::uint8_t* buffer) {
  const int n = CompleteFrame(buffer);
  return WriteBytes(buffer, static_cast<std::uint16_t>(n));
}

int MarlixIO::TakeAnswer(std::uint8_t b, Micros not_before) {
  const Micros at = GetPort().LastArrival();
  if (at < not_before) {
    ++early_answers_;
    char note[128];
    std::snprintf(note, sizeof note, "answer %02X dropped: it came %.1f ms before the frame could be answered", b,
                  static_cast<double>(not_before - at) / kMicrosPerMilli);
    GetPort().Note(note);
    return kGotNothing;
  }
  return b == kAck ? kGotAck : kGotNak;
}

int MarlixIO::WaitAck(int tenths, Micros not_before) {
  TimerT timer(GetClock());
  timer.Start(tenths);
  for (;;) {
    std::uint8_t b = 0;
    if (ReadBytes(&b, 1) == 1) {
      if (b != kAck && b != kNak) continue;  // echoes, noise, leftovers
      const int r = TakeAnswer(b, not_before);
      if (r != kGotNothing) return r;
      continue;
    }
    if (timer.Expired() || GetClock().StopRequested()) return kGotNothing;
    GetPort().WaitInput(timer.DeadlineMicros());
  }
}

int MarlixIO::WaitAckUntil(Micros deadline, Micros not_before) {
  Clock& clock = GetClock();
  for (;;) {
    std::uint8_t b = 0;
    if (ReadByte(b) == 0) {
      if (b != kAck && b != kNak) continue;  // echoes, noise, leftovers
      const int r = TakeAnswer(b, not_before);
      if (r != kGotNothing) return r;
      continue;
    }
    if (clock.Now() >= deadline || clock.StopRequested()) return kGotNothing;
    GetPort().WaitInput(deadline);
  }
}

Micros MarlixIO::WireMicros(int chars) const {
  return static_cast<Micros>(static_cast<double>(chars) * GetPort().Format().CharMicros());
}

Micros MarlixIO::AnswerWait(const AnswerWork& work, double char_micros, int frame_chars, int program_bytes) {
  // The frame and the answer's own character on the wire.
  const auto wire = static_cast<Micros>(static_cast<double>(frame_chars + 1) * char_micros);
  // An odd start or end programs one unit more than the bytes fill.
  const int unit = work.program_unit > 0 ? work.program_unit : 1;
  const Micros units = program_bytes > 0 ? (program_bytes + unit - 1) / unit + 1 : 0;
  return wire + units * work.program_per_unit + work.reply;
}

Micros MarlixIO::BlockBound(const AnswerWork& work, double char_micros, int frame_chars, int program_bytes) {
  return kWriteTiming.attempts * (kWriteTiming.pause_ms * kMicrosPerMilli + WriteBound(frame_chars) +
                                  AnswerWait(work, char_micros, frame_chars, program_bytes));
}

Micros MarlixIO::WriteBound(int chars) { return Port::kWriteMicrosPerByte * chars; }

Micros MarlixIO::ExchangeBound(const ExchangeTiming& t, int frame_chars, int read_timeout_tenths) {
  const int tenths = read_timeout_tenths > kAckWaitTenths ? read_timeout_tenths : kAckWaitTenths;
  const Micros wait = tenths * kMicrosPerSecond / 10 + t.wait_pause_ms * kMicrosPerMilli;
  return t.attempts * (t.pause_ms * kMicrosPerMilli + WriteBound(frame_chars) + t.waits * wait);
}

Micros MarlixIO::ProbeBound() {
  return kProbeAttempts * (WriteBound(static_cast<int>(kProbeBytes.size())) + kProbeTenths * kMicrosPerSecond / 10);
}

Micros MarlixIO::EarliestAnswer(Micros sent_at, int bytes) const {
  const double chars = static_cast<double>(bytes + 1) * (1.0 - kRateTolerance);
  return sent_at + static_cast<Micros>(chars * GetPort().Format().CharMicros());
}

int MarlixIO::ProbeOnce(int tenths) {
  WriteBytes(kProbeBytes.data(), kProbeBytes.size());
  return WaitAck(tenths);
}

int MarlixIO::Probe() {
  for (int i = 0; i < kProbeAttempts; ++i) {
    // A NAK is as good as an ACK here: either one shows that something is listening at this speed.
    if (ProbeOnce(kProbeTenths) != kGotNothing) return 1;
  }
  return 0;
}

}  // namespace zz

namespace zz {
namespace {

void PutBigEndian(std::uint8_t* at, std::uint32_t value, int bytes) {
  // Shifting instead of copying makes the result independent of the host's byte order: 0x1234 in
  // two bytes gives 12 34.
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
}

}  // namespace

void MarlixIO::SetHeader(LinkCommand command, int length) {
  packet_[2] = static_cast<std::uint8_t>(command);
  packet_[3] = static_cast<std::uint8_t>(length);
}

int MarlixIO::Attempt(const ExchangeTiming& t, int program_bytes) {
  FlushInput();
  GetClock().SleepMillis(t.pause_ms);
  const Micros sent_at = GetClock().Now();
  SendPacket(packet_.data());
  const int frame = packet_[3] + 6;
  const Micros earliest = EarliestAnswer(sent_at, frame);
  if (answer_work_ && program_bytes >= 0) {
    // One wait for what the frame's work needs; a write that took longer
    // than its characters on the wire still leaves the board its reply time.
    const double char_micros = GetPort().Format().CharMicros();
    const Micros deadline = std::max(sent_at + AnswerWait(*answer_work_, char_micros, frame, program_bytes),
                                     GetClock().Now() + answer_work_->reply);
    return WaitAckUntil(deadline, earliest);
  }
  for (int w = 0; w < t.waits; ++w) {
    if (t.wait_pause_ms > 0) GetClock().SleepMillis(t.wait_pause_ms);
    const int r = WaitAck(kAckWaitTenths, earliest);
    if (r != kGotNothing) return r;
  }
  return kGotNothing;
}

int MarlixIO::Exchange(const ExchangeTiming& t) { return ExchangeByWork(t, -1); }

int MarlixIO::ExchangeByWork(const ExchangeTiming& t, int program_bytes) {
  for (int a = 0; a < t.attempts; ++a) {
    const int r = Attempt(t, program_bytes);
    if (r != kGotNothing) return r;
    if (GetClock().StopRequested()) break;
  }
  return kGotNothing;
}

int MarlixIO::SendBlockFrame() {
  const auto command = static_cast<LinkCommand>(packet_[2]);
  const bool programs = command == LinkCommand::kWriteFlash || command == LinkCommand::kWriteFlashAlt;
  int r = kGotNothing;
  for (int a = 0; a < kWriteTiming.attempts; ++a) {
    if (a > 0) {
      ++resent_frames_;
      const char* name = LinkCommandName(packet_[2]);
      const std::uint32_t address = static_cast<std::uint32_t>(packet_[4]) << 24 |
                                    static_cast<std::uint32_t>(packet_[5]) << 16 |
                                    static_cast<std::uint32_t>(packet_[6]) << 8 | packet_[7];
      char note[128];
      std::snprintf(note, sizeof note, "frame sent again (%d of %d): %s 0x%06X, %d bytes: %s", a + 1,
                    kWriteTiming.attempts, name != nullptr ? name : "?", address, packet_[3] - 4,
                    r == kGotNak ? "NAK" : "no answer");
      GetPort().Note(note);
    }
    r = Attempt(kWriteTiming, programs ? packet_[3] - 4 : 0);
    if (r == kGotAck || GetClock().StopRequested()) break;
  }
  return r;
}

int MarlixIO::WriteBlock(std::uint32_t address, int count, const void* source, int width, LinkCommand command,
                         const RefusedFn& on_refused) {
  const int element = width == 16 ? 2 : width == 32 ? 4 : 1;
  const auto* src = static_cast<const std::uint8_t*>(source);
  bool refused = false;
  while (count > 0) {
    const int chunk = count < kMaxChunk ? count : kMaxChunk;
    SetHeader(command, chunk + 4);
    PutBigEndian(&packet_[4], address, 4);
    std::uint8_t* out = &packet_[8];
    if (element == 1) {
      std::memcpy(out, src, static_cast<std::size_t>(chunk));
    } else {
      // 16- and 32-bit values are held as host integers and go on the line
      // most significant byte first.
      for (int i = 0; i + element <= chunk; i += element) {
        std::uint32_t v = 0;
        if (element == 2) {
          std::uint16_t h = 0;
          std::memcpy(&h, src + i, 2);
          v = h;
        } else {
          std::memcpy(&v, src + i, 4);
        }
        PutBigEndian(out + i, v, element);
      }
    }
    const int r = SendBlockFrame();
    if (r == kGotNothing) return -1;  // earlier chunks stay written
    if (r == kGotNak) {
      refused = true;
      if (on_refused) on_refused(address, chunk);
    }
    address += static_cast<std::uint32_t>(chunk);
    src += chunk;
    count -= chunk;
  }
  return refused ? kBlockRefused : 0;
}

int MarlixIO::WriteMem(std::uint32_t address, int count, const void* source, int width) {
  return WriteBlock(address, count, source, width, LinkCommand::kWriteMem);
}

int MarlixIO::WriteFlash(std::uint32_t address, int count, const void* source, int width, const RefusedFn& on_refused) {
  return WriteBlock(address, count, source, width, LinkCommand::kWriteFlash, on_refused);
}

int MarlixIO::WriteFlashAlt(std::uint32_t address, int count, const void* source, int width,
                            const RefusedFn& on_refused) {
  return WriteBlock(address, count, source, width, LinkCommand::kWriteFlashAlt, on_refused);
}

int MarlixIO::RunAt(std::uint32_t address) {
  SetHeader(LinkCommand::kRunAt, 4);
  PutBigEndian(&packet_[4], address, 4);
  FlushInput();
  GetClock().SleepMillis(kRunAtPauseBeforeMs);
  SendPacket(packet_.data());
  // No reply: the target calls the code, which may never return.
  GetClock().SleepMillis(kRunAtPauseAfterMs);
  return 0;
}

int MarlixIO::EraseSector(std::uint32_t address, LinkCommand command) {
  SetHeader(command, 4);
  PutBigEndian(&packet_[4], address, 4);
  FlushInput();
  GetClock().SleepMillis(kWriteTiming.pause_ms);
  const Micros sent_at = GetClock().Now();
  SendPacket(packet_.data());
  // Once: a sector erase whose answer was lost is found out by the check
  // that follows it.
  const int frame = packet_[3] + 6;
  const Micros earliest = EarliestAnswer(sent_at, frame);
  if (answer_work_ && answer_work_->sector_erase > 0) {
    const Micros deadline = sent_at + WireMicros(frame + 1) + answer_work_->sector_erase + answer_work_->reply;
    return WaitAckUntil(deadline, earliest) == kGotAck ? 0 : -1;
  }
  return WaitAck(kSectorEraseTenths, earliest) == kGotAck ? 0 : -1;
}

// Only the board is told of the new rate; the host's side of the line stays as it is until
// SetHostBaud is called.
int MarlixIO::SetTargetBaud(std::uint32_t baud) {
  SetHeader(LinkCommand::kSetBaud, 1);
  packet_[4] = BaudCode(baud);
  if (Exchange(kSetBaudTiming) != kGotNothing) return 0;
  SleepTenths(GetClock(), kSetBaudGiveUpTenths);
  return -1;
}

int MarlixIO::SwitchBaudConfirmed(std::uint32_t baud) {
  SetHeader(LinkCommand::kSetBaud, 1);
  packet_[4] = BaudCode(baud);
  Port& port = GetPort();
  const LineSettings before = port.Format();
  for (int a = 0; a < kSetBaudTiming.attempts; ++a) {
    FlushInput();
    GetClock().SleepMillis(kSetBaudTiming.pause_ms);
    const Micros sent_at = GetClock().Now();
    SendPacket(packet_.data());
    // A write may return while the frame's last characters still wait in
    // the adapter or the UART: they would go at the new speed. The line
    // changes once the frame has had its time on the wire and a margin.
    const int frame = packet_[3] + 6;
    GetClock().SleepUntil(sent_at + WireMicros(frame) + kSwitchMarginMs * kMicrosPerMilli);
    SetHostBaud(baud);
    if (ProbeOnce(kAckWaitTenths) != kGotNothing) return 0;
    // The frame did not reach the monitor: back to the line it listens on
    // (as the wake-up left it, not the stored settings).
    port.ConfigurePort(before.baud, static_cast<std::uint16_t>(before.parity), before.dataBits,
                       static_cast<std::uint16_t>(before.stopBits));
    if (GetClock().StopRequested()) break;
  }
  SleepTenths(GetClock(), kSetBaudGiveUpTenths);
  return -1;
}

Micros MarlixIO::SwitchBaudConfirmedBound() {
  constexpr int kSetBaudFrame = 7;
  const Micros attempt = (kSetBaudTiming.pause_ms + kSwitchMarginMs) * kMicrosPerMilli + WriteBound(kSetBaudFrame) +
                         WriteBound(static_cast<int>(kProbeBytes.size())) + kAckWaitTenths * kMicrosPerSecond / 10;
  return kSetBaudTiming.attempts * attempt + kSetBaudGiveUpTenths * kMicrosPerSecond / 10;
}

int MarlixIO::SetHostBaud(std::uint32_t baud) {
  LineSettings s;
  // The present settings are read first so that parity, data bits and stop bits survive the change
  // of speed.
  GetSettings(s);
  s.baud = baud;
  ApplySettings(s);
  return 0;
}

std::uint32_t MarlixIO::ProbeAtBaud(std::uint32_t baud) {
  // Unlike SetHostBaud this forces 8N1 as well, and the line stays at these settings even when the
  // probe fails.
  ApplySettings(LineSettings{baud, Parity::kNone, 8, StopBits::kOne});
  FlushInput();
  GetClock().SleepMillis(kProbeAtBaudPauseMs);
  return Probe() != 0 ? baud : kSilentBaud;
}

int MarlixIO::WriteReg16(std::uint32_t reg, std::uint32_t scratch, std::uint16_t value) {
  return FamilyM68k::WriteReg16(*this, reg, scratch, value);
}

int MarlixIO::WriteRegPair(std::int8_t n, std::uint32_t base, std::uint32_t mask) {
  return FamilyM68k::WriteRegPair(*this, n, base, mask);
}

int MarlixIO::WriteRegQuad(std::int8_t n, std::uint32_t base, std::uint32_t option) {
  return FamilyM68k::WriteRegQuad(*this, n, base, option);
}

int MarlixIO::WriteRegWord(std::int8_t n, std::uint16_t value) { return FamilyM68k::WriteRegWord(*this, n, value); }

int MarlixIO::EraseSetup() { return FamilyS1c33::EraseSetup(*this); }

int MarlixIO::EraseFlash10() { return FamilyS1c33::EraseFlash10(*this); }

int WriteRegByte(MarlixIO& link, std::uint32_t address, std::uint8_t value) {
  return link.WriteMem(address, 1, &value, 8);
}

}  // namespace zz
