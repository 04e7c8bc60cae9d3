// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/monitor_68k.h"

#include <cstdio>

#include "sim/command_codes.h"
#include "sim/cpu32_timing.h"
#include "srec/crc32.h"

namespace zz::sim {
namespace {

constexpr std::uint32_t kFlashBase = 0x400000;
constexpr std::uint32_t kU = 0x40AAAA;
constexpr std::uint32_t kL = 0x405554;

// Integration module and board registers the monitor writes.
constexpr std::uint32_t kClockSynth = 0xFFF004;
constexpr std::uint32_t kModuleConfig = 0xFFF000;
constexpr std::uint32_t kSysProtect = 0xFFF021;
constexpr std::uint32_t kAutovector = 0xFFF006;
constexpr std::uint32_t kPortBDir = 0xFFF01D;
constexpr std::uint8_t kEepromDataBit = 0x04;

// Image C erases these sectors for CmdEraseFlash, in this order.
constexpr std::uint32_t kImageCSectors[] = {0x400000, 0x404000, 0x420000, 0x430000, 0x440000, 0x450000,
                                            0x460000, 0x470000, 0x480000, 0x490000, 0x4A0000, 0x4B0000,
                                            0x4C0000, 0x4D0000, 0x4E0000, 0x4F0000};

// Image F programs one page of 128 data bytes per CmdWriteFlash.
constexpr int kPageBytes = 128;

// CmdFlashCrc checks at most this many bytes.
constexpr std::uint32_t kCrcMax = 0x10000;

// The flash each image may program, erase and check, [from, to): image C's
// chip holds 0x406000-0x41FFFF, which its boards never erase, and image F's
// chip is larger than the 512 KB its boards' ROM image fills.
struct FlashArea {
  std::uint32_t from;
  std::uint32_t to;
};
struct ImageAreas {
  char image;
  FlashArea areas[2];  // an empty second area: none
};
constexpr ImageAreas kImageAreas[] = {
    {'C', {{0x400000, 0x406000}, {0x420000, 0x500000}}},
    {'D', {{0x400000, 0x480000}, {0, 0}}},
    {'E', {{0x400000, 0x480000}, {0, 0}}},
    {'F', {{0x400000, 0x480000}, {0, 0}}},
};

// The `n` bytes from `a` lie inside one flash area of the image.
bool InFlashArea(char image, std::uint32_t a, std::uint64_t n) {
  const std::uint64_t end = std::uint64_t{a} + n;
  for (const ImageAreas& row : kImageAreas) {
    if (row.image != image) continue;
    for (const FlashArea& area : row.areas) {
      if (a >= area.from && end <= area.to) return true;
    }
  }
  return false;
}

// DUART clock-select rates (baud-rate set 1); 0xD to 0xF take timer and
// external clocks, which these boards do not provide.
constexpr std::uint32_t kDuartRates[16] = {50,   110,  134,  200,  300,   600, 1200, 1050,
                                           2400, 4800, 7200, 9600, 38400, 0,   0,    0};

std::uint8_t CodeForRate(std::uint32_t baud) {
  for (std::uint8_t c = 0; c < 16; ++c) {
    if (kDuartRates[c] == baud) return c;
  }
  return 0xB;
}

}  // namespace

std::uint32_t DuartRate(std::uint8_t code) { return kDuartRates[code & 0x0F]; }

Monitor68k::Monitor68k(Board& board, std::uint32_t baud)
    : MonitorBase(board),
      start_baud_(baud),
      image_(board.Spec().image),
      amd_{kFlashBase, kU, kL, board.Spec().image != 'C'},
      page_{kFlashBase, kU, kL, 100 * board.Options().cpu.bus_access} {}

Nanos Monitor68k::FrameByteTimeout() const {
  const Nanos set = board_.Options().cpu.byte_timeout;
  return set != 0 ? set : kMonitor68kByteTimeout;
}

void Monitor68k::SetClock(int channel, Nanos t, std::uint8_t code) {
  csr_[static_cast<std::size_t>(channel)] = code;
  board_.GetChannel(channel).SetBoardFormat(t, LineSettings{DuartRate(code), Parity::kNone, 8, StopBits::kOne});
}

void Monitor68k::Start(Nanos t) {
  BusCursor cpu = Cpu(t);
  cpu.Mem().Write16(kClockSynth, 0xA206, cpu.Now());
  cpu.Mem().Write16(kModuleConfig, 0x6208, cpu.Now());
  cpu.Mem().Write8(kSysProtect, 0x44, cpu.Now());
  cpu.Mem().Write8(kAutovector, 0x48, cpu.Now());
  SetClock(0, t, start_baud_ != 0 ? CodeForRate(start_baud_) : 0xB);
  SetClock(1, t, 0xB);
  if (image_ == 'E' && board_.Eeprom() != nullptr) EepromStep(cpu);
  port_ = 0;
  Finish(cpu);
}

void Monitor68k::Buffer(int channel, const RxChar& c) {
  if (packed_.active && channel == packed_.channel) {
    // The stream reads its channel's DUART itself.
    PackedByte(c.at, static_cast<std::uint8_t>(c.value));
    return;
  }
  // The interrupt handler stores every character the DUART hands over.
  Ring& r = rx_[static_cast<std::size_t>(channel)];
  r.buf[r.w++] = static_cast<std::uint8_t>(c.value);
}

std::optional<std::uint8_t> Monitor68k::Take() {
  if (rx_[static_cast<std::size_t>(port_)].Empty()) {
    // _get_byte_timeout switches the channel after every empty poll.
    if (rx_[static_cast<std::size_t>(1 - port_)].Empty()) return std::nullopt;
    port_ = 1 - port_;
  }
  Ring& r = rx_[static_cast<std::size_t>(port_)];
  return r.buf[r.r++];
}

void Monitor68k::Send(BusCursor& cpu, const std::vector<std::uint8_t>& bytes) {
  Transmitter& x = tx_[static_cast<std::size_t>(port_)];
  for (std::uint8_t b : bytes) {
    // A full ring (255 bytes) waits until the transmitter has taken one.
    while (static_cast<std::uint8_t>(x.ring.w + 1) == x.ring.r) {
      cpu.WaitUntil(x.shift_end);
      TxService(port_, cpu.Now());
    }
    x.ring.buf[x.ring.w++] = b;
    TxService(port_, cpu.Now());
  }
}

void Monitor68k::TxService(int channel, Nanos t) {
  Transmitter& x = tx_[static_cast<std::size_t>(channel)];
  auto pull = [&x] {
    if (!x.holding && !x.ring.Empty()) x.holding = x.ring.buf[x.ring.r++];
  };
  pull();
  if (x.holding && x.shift_end <= t) {
    const Nanos end = board_.GetChannel(channel).BoardSend(t, *x.holding, board_.Muted());
    x.holding.reset();
    x.shift_end = end;
    pull();
    board_.Schedule(end, [this, channel, end] { TxService(channel, end); });
    return;
  }
  if (!x.holding && x.ring.Empty() && x.shift_end <= t && pending_channel_ == channel) {
    // The transmitter is empty: the rate changes, and what the channel
    // received but the loop has not taken is dropped.
    SetClock(channel, t, pending_code_);
    rx_[static_cast<std::size_t>(channel)].r = 0;
    rx_[static_cast<std::size_t>(channel)].w = 0;
    pending_channel_ = -1;
    char note[64];
    std::snprintf(note, sizeof note, "monitor: channel %c at %u baud", 'A' + channel, DuartRate(pending_code_));
    board_.Note(t, note);
    busy_until_ = t;
    Pump(t);
  }
}

bool Monitor68k::ProgramWord(BusCursor& cpu, std::uint32_t a, std::uint16_t w) {
  return amd_.ProgramWord(cpu, a, w);
}

void Monitor68k::WriteFlash(BusCursor& cpu, const std::uint8_t* p, int len) {
  const std::uint32_t a = BigEndian32(p);
  if (image_ == 'F') {
    // One page program of the 128 bytes after the address.
    if ((a & 1u) != 0 || !InFlashArea(image_, a, kPageBytes)) {
      Send(cpu, {kNak});
      return;
    }
    std::uint16_t words[kPageBytes / 2];
    for (int i = 0; i < kPageBytes / 2; ++i) {
      words[i] = static_cast<std::uint16_t>(p[4 + 2 * i] << 8 | p[5 + 2 * i]);
    }
    Send(cpu, {page_.ProgramPage(cpu, a, words) ? kAck : kNak});
    return;
  }
  const auto n = static_cast<std::uint32_t>(len - 4);
  const std::uint32_t first = a & ~1u;
  const std::uint32_t end = (a + n + 1) & ~1u;
  if (n > 0 && !InFlashArea(image_, first, end - first)) {
    // Only the flash area is programmed; a block reaching outside it is refused.
    Send(cpu, {kNak});
    return;
  }
  const bool ok = ProgramBytes(
      cpu, [this, &cpu](std::uint32_t at, std::uint16_t w) { return ProgramWord(cpu, at, w); }, a, p + 4, n, true);
  Send(cpu, {ok ? kAck : kNak});
}

void Monitor68k::ReadArray(BusCursor& cpu) {
  // Image F's page chip answers reads with its status word after a page
  // program: wait (bounded) until it is ready, then back to the array. The
  // AMD chips read the array once an operation has ended.
  if (image_ != 'F') return;
  for (int polls = 0; polls < kReadArrayPolls && (page_.ReadStatus(cpu) & 0x80) == 0; ++polls) {
  }
  page_.Reset(cpu);
}

void Monitor68k::FlashCrc(BusCursor& cpu, std::uint32_t a, std::uint32_t n) {
  if (n == 0 || n > kCrcMax || !InFlashArea(image_, a, n)) {
    Send(cpu, {kNak});
    return;
  }
  if (!crc_table_made_) {
    cpu.Wait(kMonitor68kCrcTableNanos);
    crc_table_made_ = true;
  }
  ReadArray(cpu);
  std::vector<std::uint8_t> bytes(n);
  for (std::uint32_t i = 0; i < n; ++i) bytes[i] = cpu.Mem().Read8(a + i, cpu.Now());
  cpu.Wait(static_cast<Nanos>(n) * kMonitor68kCrcNanosPerByte);
  const std::uint32_t crc = Crc32(bytes.data(), bytes.size());
  Send(cpu, ReplyFrame(kRspData, {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                                  static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)}));
}

void Monitor68k::EraseFlash(BusCursor& cpu) {
  Send(cpu, {kAck});
  board_.Note(cpu.Now(), "monitor: erase");
  bool hung = false;
  bool ok = true;
  if (image_ == 'C') {
    for (std::uint32_t s : kImageCSectors) ok = amd_.EraseSector(cpu, s, 0x30, s, hung) && ok;
  } else if (image_ == 'F') {
    ok = page_.EraseChip(cpu, hung);
  } else {
    ok = amd_.EraseChip(cpu, hung);
  }
  if (hung) {
    SetHung(cpu.Now(), "erase never completes");
    return;
  }
  board_.Note(cpu.Now(), "monitor: erase done");
  Send(cpu, {ok ? kAck : kNak});
}

void Monitor68k::Serve(BusCursor& cpu) {
  const std::uint8_t cmd = frame_.Cmd();
  const int len = frame_.Len();
  const std::uint8_t* p = frame_.Payload();
  // A frame too short for its command is dropped like any bad frame.
  switch (cmd) {
    case kCmdReadMem: {
      if (len < 5) return;
      ReadArray(cpu);
      const std::uint32_t a = BigEndian32(p);
      std::vector<std::uint8_t> data(p[4]);
      for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = cpu.Mem().Read8(a + static_cast<std::uint32_t>(i), cpu.Now());
      }
      Send(cpu, ReplyFrame(kRspData, data));
      return;
    }
    case kCmdWriteMem: {
      if (len < 4) return;
      const std::uint32_t a = BigEndian32(p);
      for (int i = 4; i < len; ++i) cpu.Mem().Write8(a + static_cast<std::uint32_t>(i - 4), p[i], cpu.Now());
      Send(cpu, {kAck});
      return;
    }
    case kCmdRunAt:
      if (len < 4) return;
      board_.RunCode(cpu.Now(), BigEndian32(p), false);
      return;
    case kCmdEraseSector: {
      if (len < 4) return;
      const std::uint32_t a = BigEndian32(p) & ~1u;
      if (image_ == 'F' || !InFlashArea(image_, a, 2)) {
        // Image F's sector erase sequence is not one its chip knows; and only
        // sectors of the flash area are erased.
        Send(cpu, {kNak});
        return;
      }
      bool hung = false;
      amd_.EraseSector(cpu, a, 0x30, a, hung);
      if (hung) {
        SetHung(cpu.Now(), "sector erase never completes");
        return;
      }
      Send(cpu, {kAck});
      return;
    }
    case kCmdWriteFlash:
      if (len < (image_ == 'F' ? 4 + kPageBytes : 4)) return;
      WriteFlash(cpu, p, len);
      return;
    case kCmdSetBaud:
      if (len < 1) return;
      Send(cpu, {kAck});
      pending_channel_ = port_;
      pending_code_ = p[0];
      SetBusy(kNever);
      TxService(port_, cpu.Now());
      return;
    case kCmdWriteFlashAlt:
      Send(cpu, ReplyFrame(kRspData, {}));
      return;
    case kCmdFlashCrc:
      if (len < 8) return;
      FlashCrc(cpu, BigEndian32(p), BigEndian32(p + 4));
      return;
    case kCmdStreamPacked: {
      if (image_ == 'F' || len < 8) return;
      // Whole words of one flash area.
      const std::uint32_t count = BigEndian32(p);
      const std::uint32_t a = BigEndian32(p + 4);
      if (count == 0 || (count & 1u) != 0 || (a & 1u) != 0 || !InFlashArea(image_, a, count)) {
        Send(cpu, {kNak});
        return;
      }
      StreamPacked(cpu, a, count);
      return;
    }
    case kCmdEraseFlash:
      EraseFlash(cpu);
      return;
    default:
      return;  // no function: dropped
  }
}

// ---------------------------------------------------------------------------
// Image E: the serial EEPROM on DUART outputs OP4 (select) and OP6 (clock)
// and port B bit 2 (data, both directions).

namespace {

class EepromPort {
 public:
  EepromPort(BusCursor& cpu, SerialEeprom& rom, Nanos access) : cpu_(cpu), rom_(rom), access_(access) {}

  void Select(bool on) {
    rom_.Select(on, cpu_.Now());
    cpu_.Wait(access_);
  }
  void Pulse() {
    rom_.Clock(true, cpu_.Now());
    cpu_.Wait(access_);
    rom_.Clock(false, cpu_.Now());
    cpu_.Wait(access_);
  }
  void Drive() { Direction(0x007E, true); }
  void Listen() { Direction(0x007A, false); }
  void SendBits(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      rom_.SetDataIn(((value >> i) & 1u) != 0);
      cpu_.Wait(access_);
      Pulse();
    }
  }
  void Instruction(std::uint32_t op, std::uint32_t field) { SendBits(1u << 12 | op << 10 | (field & 0x3FF), 13); }

  std::uint16_t Read(std::uint32_t word_address) {
    Select(false);
    Pulse();
    Select(true);
    Drive();
    Instruction(0b10, word_address);
    Listen();
    std::uint16_t v = 0;
    for (int i = 0; i < 16; ++i) {
      rom_.Clock(true, cpu_.Now());
      cpu_.Wait(access_);
      v = static_cast<std::uint16_t>(v << 1 | (rom_.DataOut(cpu_.Now()) ? 1 : 0));
      rom_.Clock(false, cpu_.Now());
      cpu_.Wait(access_);
    }
    Select(false);
    return v;
  }

  void Write(std::uint32_t word_address, std::uint16_t value) {
    Select(true);
    Drive();
    Instruction(0b00, 0b11u << 8);  // write enable
    Select(false);
    Select(true);
    Instruction(0b01, word_address);
    SendBits(value, 16);
    Select(false);
    Select(true);
    Listen();
    // Poll the data line for ready, at most 50,000 times.
    const Nanos poll = 2 * access_;
    for (int i = 0; i < 50000 && !rom_.DataOut(cpu_.Now()); ++i) cpu_.Wait(poll);
    Select(false);
  }

 private:
  void Direction(std::uint16_t reg, bool out) {
    Memory& m = cpu_.Mem();
    m.Write16(0x1E38, 0x0A05, cpu_.Now());
    m.Write16(0x1E36, reg, cpu_.Now());
    m.Write16(0x1E38, 0x0000, cpu_.Now());
    const int dir = m.Reg8(kPortBDir) < 0 ? 0 : m.Reg8(kPortBDir);
    m.Write8(kPortBDir, static_cast<std::uint8_t>(out ? dir | kEepromDataBit : dir & ~kEepromDataBit), cpu_.Now());
    cpu_.Wait(4 * access_);
  }

  BusCursor& cpu_;
  SerialEeprom& rom_;
  Nanos access_;
};

}  // namespace

void Monitor68k::EepromStep(BusCursor& cpu) {
  EepromPort port(cpu, *board_.Eeprom(), board_.Options().cpu.bus_access);
  const int n = port.Read(0);
  const int m = port.Read(3);
  if (n > 25 || m > 4096) {
    board_.Note(cpu.Now(), "monitor: EEPROM left alone");
    return;
  }
  // Signed bounds: a count of 0 or 1 clears nothing in the first range.
  for (int a = 8; a < 2 * n - 2; a += 2) port.Write(static_cast<std::uint32_t>(a / 2), 0xFFFF);
  for (int a = m; a < 0x100; a += 2) port.Write(static_cast<std::uint32_t>(a / 2), 0xFFFF);
  board_.Note(cpu.Now(), "monitor: EEPROM cleared");
}

}  // namespace zz::sim
