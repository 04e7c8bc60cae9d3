// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/monitor_s1c33.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdio>

#include "sim/command_codes.h"
#include "sim/lz4_block.h"
#include "srec/crc32.h"

namespace zz::sim {
namespace {

// Models a serial monitor in two image variants: it serves framed commands that read and write
// memory, erase and program flash, check sums and take data streams. Serve finds the handler in a
// table and refuses what the image lacks. A stream command acknowledges, then switches the base
// loop to raw bytes, which are paired into words or unpacked block by block and programmed at an
// advancing address. EndStream gives the closing answer and returns to frames. Refused commands
// leave a diagnostic word at address 0 before the NAK.
constexpr std::uint32_t kFlashBase = 0xC00000;
constexpr std::uint32_t kClock = 12504000;  // the baud timer's input clock

// Rates of CmdSetBaud codes 8 to 14 (the table in the image; 13 holds 56700).
constexpr std::uint32_t kRateTable[15] = {0, 0, 0, 0, 0, 0, 0, 0, 2400, 4800, 7200, 9600, 38400, 56700, 115200};

constexpr std::uint32_t kHeaderA = 0xC04000;
constexpr std::uint32_t kHeaderB = 0xC05000;
// A header with the plain magic passes CheckFirmware without a sum; the summed magic makes it
// compare the checksum.
constexpr std::uint32_t kMagicPlain = 0x5A5AA5A5;
constexpr std::uint32_t kMagicSummed = 0xA5A55A5A;

// Record slots lie back to back, eight of 32 bytes, ending at 0xC03000. A slot holds the inverted
// sum in its first word, the used marker in its second, and up to 28 data bytes after those four.
constexpr std::uint32_t kSlots = 0xC02F00;
constexpr int kSlotCount = 8;
constexpr std::uint32_t kSlotSize = 32;
constexpr int kSlotData = 28;

// On-chip registers: [start, end).
constexpr std::uint32_t kIo[2] = {0x40000, 0x50000};

// The flash area each image programs and erases: [start, end).
constexpr std::uint32_t kAreaA[2] = {0xC08000, 0xC80000};
// Image B's area includes its own firmware header at 0xC05000. Image A's header at 0xC04000 lies
// below its area, so InArea refuses it there.
constexpr std::uint32_t kAreaB[2] = {0xC05000, 0xC40000};

// The packed stream: decoded bytes of a full block, the header's stored
// bit, the credit byte, and the monitor's receive ring (bytes it holds
// beyond the UART's own buffer while it unpacks and programs).
constexpr std::uint32_t kPackedBlock = 4096;
constexpr std::uint16_t kPackedStored = 0x8000;
constexpr std::uint8_t kPackedCredit = 0x11;
constexpr std::size_t kPackedRing = 0x4000;

// These starts tile image A's flash area: the first two lie 32 KB apart, the others 64 KB.
constexpr std::uint32_t kImageASectors[] = {0xC08000, 0xC10000, 0xC20000, 0xC30000,
                                            0xC40000, 0xC50000, 0xC60000, 0xC70000};

// Image B's erase list: eleven 4 KB sectors, then three 64 KB blocks (the
// block erase confirms with 0x50).
struct ListedArea {
  std::uint32_t address;
  std::uint8_t confirm;
};
constexpr ListedArea kImageBList[] = {
    {0xC05000, 0x30}, {0xC06000, 0x30}, {0xC07000, 0x30}, {0xC08000, 0x30}, {0xC09000, 0x30},
    {0xC0A000, 0x30}, {0xC0B000, 0x30}, {0xC0C000, 0x30}, {0xC0D000, 0x30}, {0xC0E000, 0x30},
    {0xC0F000, 0x30}, {0xC10000, 0x50}, {0xC20000, 0x50}, {0xC30000, 0x50},
};

}  // namespace

// A row gives the command code, the shortest payload accepted, whether image A and then image B
// has the command, and the handler. Handlers read their fixed payload fields without testing the
// length, so the minimum must cover them: 8 for two 32-bit fields, 5 for an address and a length
// byte. The search stops at the first matching code, so a second row with the same code would not
// be reached.
const MonitorS1c33::Command MonitorS1c33::kCommands[] = {
    {kCmdEraseAndStream, 8, false, true, &MonitorS1c33::EraseAndStream},
    {kCmdReadMem, 5, true, true, &MonitorS1c33::ReadMem},
    {kCmdWriteMem, 4, true, true, &MonitorS1c33::WriteMem},
    {kCmdRunAt, 4, true, true, &MonitorS1c33::RunAt},
    {kCmdEraseSector, 4, true, false, &MonitorS1c33::EraseSector},
    {kCmdWriteFlash, 0, true, true, &MonitorS1c33::Diag},
    {kCmdSetBaud, 1, true, true, &MonitorS1c33::SetBaud},
    {kCmdEraseSetup, 0, false, true, &MonitorS1c33::EraseSetup},
    {kCmdCheckFirmware, 0, true, true, &MonitorS1c33::CheckFirmware},
    {kCmdWriteFlashAlt, 4, true, true, &MonitorS1c33::WriteFlashAlt},
    {kCmdStoreRecord, 0, false, true, &MonitorS1c33::StoreRecord},
    {kCmdStreamFlash, 8, true, true, &MonitorS1c33::StreamFlash},
    {kCmdFlashCrc, 8, true, true, &MonitorS1c33::FlashCrc},
    {kCmdStreamPacked, 8, true, true, &MonitorS1c33::StreamPacked},
    {kCmdEraseListed, 4, false, true, &MonitorS1c33::EraseListed},
    {kCmdEraseFlash, 0, true, true, &MonitorS1c33::EraseFlash},
};

// Any image letter other than B is treated as image A. The class must declare image_b_ before
// amd_, because members are initialised in declaration order and the flash addresses are chosen
// from it.
MonitorS1c33::MonitorS1c33(Board& board, std::uint32_t baud)
    : MonitorBase(board),
      start_baud_(baud),
      image_b_(board.Spec().image == 'B'),
      amd_{kFlashBase, image_b_ ? 0xC0AAAAu : 0xC00AAAu, image_b_ ? 0xC05554u : 0xC00554u, !image_b_} {}

// The rate must not be 0. For 9600 baud, 12504000 / 153600 gives 81, less one is 80, and
// RateOfDivisor turns that back into 9648. For 115200 the quotient 6 is kept as it is, which gives
// 111643.
int MonitorS1c33::DivisorFor(std::uint32_t rate, bool image_a) {
  int d = static_cast<int>(kClock / (16 * rate));
  // The images differ only at exactly 38400: image A takes 19 (39075 baud), image B 20 (37214
  // baud).
  if (rate <= (image_a ? 38400u : 38399u)) --d;
  return d & 0xFF;  // the reload register is one byte
}

std::uint32_t MonitorS1c33::RateOfDivisor(int divisor) {
  return static_cast<std::uint32_t>(std::lround(static_cast<double>(kClock) / (16.0 * (divisor + 1))));
}

void MonitorS1c33::LineSetUp(Nanos t, std::uint32_t rate) {
  divisor_ = DivisorFor(rate, !image_b_);
  // The channel runs at the rate the divisor really yields, not the nominal one, so the deviation
  // reaches the line.
  rate_ = RateOfDivisor(divisor_);
  board_.GetChannel(0).SetBoardFormat(t, LineSettings{rate_, Parity::kNone, 8, StopBits::kOne});
  char note[80];
  std::snprintf(note, sizeof note, "monitor: line %u baud (divisor %d, %u actual)", rate, divisor_, rate_);
  board_.Note(t, note);
}

void MonitorS1c33::Start(Nanos t) {
  armed_ = false;
  std::uint32_t rate = start_baud_;
  // Without a given start rate, image B goes by the word at address 0, where 1 selects 115200.
  // That is the same word SetDiag writes.
  if (rate == 0) rate = image_b_ && board_.Mem().Peek16(2) == 1 ? 115200 : 9600;
  LineSetUp(t, rate);
}

std::uint16_t MonitorS1c33::DiagWord() const { return board_.Mem().Peek16(0); }

void MonitorS1c33::SetDiag(Nanos t, std::uint16_t code) { board_.Mem().Write16(0, code, t); }

void MonitorS1c33::Buffer(int channel, const RxChar& c) {
  if (channel != 0) return;
  // While a packed stream runs, the monitor moves each byte into its ring.
  if (fifo_.size() >= (packed_ ? kPackedRing : board_.Options().uart_buffer)) {
    board_.Note(c.at, "monitor: receive overrun, byte lost");
    // The mark stays until the next stream begins. Stream code turns it into a line fault, because
    // a lost byte would shift the data after it.
    overrun_ = true;
    return;
  }
  fifo_.push_back(static_cast<std::uint8_t>(c.value));
}

std::optional<std::uint8_t> MonitorS1c33::Take() {
  if (fifo_.empty()) return std::nullopt;
  const std::uint8_t b = fifo_.front();
  fifo_.pop_front();
  return b;
}

void MonitorS1c33::Send(BusCursor& cpu, const std::vector<std::uint8_t>& bytes) {
  Channel& ch = board_.GetChannel(0);
  for (std::uint8_t b : bytes) {
    // Waits until the transmit buffer is empty: the byte before has moved
    // into the shift register.
    cpu.WaitUntil(tx_buffer_free_);
    // Taken before the send: this byte leaves the buffer when the shift register is done with the
    // one ahead. On an idle line that is now, so a second byte is buffered at once and a third has
    // to wait.
    tx_buffer_free_ = std::max(cpu.Now(), ch.BoardTxFreeAt());
    ch.BoardSend(cpu.Now(), b, board_.Muted());
  }
}

Nanos MonitorS1c33::FrameByteTimeout() const {
  const Nanos set = board_.Options().cpu.byte_timeout;
  return set != 0 ? set : kByteTimeout;
}

void MonitorS1c33::Refuse(BusCursor& cpu, std::uint16_t code) {
  // Written first, so the cause is in place by the time the host sees the NAK.
  SetDiag(cpu.Now(), code);
  Send(cpu, {kNak});
}

namespace {

// The n bytes from a lie in [start, end) (n = 0: a may be the end itself),
// as the image's range checks take it.
bool Within(std::uint32_t start, std::uint32_t end, std::uint32_t a, std::uint32_t n) {
  // Comparing n with end - a cannot wrap as a + n could: a = 0xC7FFFE leaves 2 bytes before
  // 0xC80000, so n = 0xFFFFFFFF is refused. The test a <= end must come first to keep the
  // subtraction from going below zero.
  return a >= start && a <= end && n <= end - a;
}

}  // namespace

bool MonitorS1c33::Mapped(std::uint32_t a, std::uint32_t n) const {
  const VariantSpec& spec = board_.Spec();
  const std::uint32_t flash_end = spec.flash_base + board_.Mem().Flash()->Size();
  // The whole range must lie in one region; one that runs from a region into the next is refused
  // even if they adjoin.
  return Within(spec.ram_base, spec.ram_base + spec.ram_size, a, n) || Within(kIo[0], kIo[1], a, n) ||
         Within(spec.flash_base, flash_end, a, n);
}

bool MonitorS1c33::InArea(std::uint32_t a, std::uint32_t n) const {
  const std::uint32_t* area = image_b_ ? kAreaB : kAreaA;
  return Within(area[0], area[1], a, n);
}

void MonitorS1c33::OnBadFrame(Nanos t, FrameReceiver::Fault fault) {
  // A bad frame gets no NAK; the diagnostic word is its only trace.
  SetDiag(t, fault == FrameReceiver::Fault::kChecksum ? kDiagFrameChecksum : kDiagBadFrame);
}

void MonitorS1c33::Serve(BusCursor& cpu) {
  const std::uint8_t cmd = frame_.Cmd();
  for (const Command& c : kCommands) {
    if (c.code != cmd) continue;
    // A command the image lacks leaves the loop and is refused just like an unknown code.
    if (!(image_b_ ? c.image_b : c.image_a)) break;
    // A frame too short for its command is refused.
    if (frame_.Len() < c.min_len) break;
    (this->*c.handler)(cpu);
    return;
  }
  Refuse(cpu);
}

void MonitorS1c33::ReadMem(BusCursor& cpu) {
  const std::uint8_t* p = frame_.Payload();
  const std::uint32_t a = BigEndian32(p);
  // A length of 0 passes for a mapped address and is answered with an empty data frame.
  if (!Mapped(a, p[4])) {
    Refuse(cpu, kDiagArea);
    return;
  }
  std::vector<std::uint8_t> data(p[4]);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = cpu.Mem().Read8(a + static_cast<std::uint32_t>(i), cpu.Now());
  }
  Send(cpu, ReplyFrame(kRspData, data));
}

void MonitorS1c33::WriteMem(BusCursor& cpu) {
  const std::uint8_t* p = frame_.Payload();
  const std::uint32_t a = BigEndian32(p);
  if (!Mapped(a, static_cast<std::uint32_t>(frame_.Len() - 4))) {
    Refuse(cpu, kDiagArea);
    return;
  }
  for (int i = 4; i < frame_.Len(); ++i) cpu.Mem().Write8(a + static_cast<std::uint32_t>(i - 4), p[i], cpu.Now());
  Send(cpu, {kAck});
}

// No ACK is sent here. If the board switches to another program, the base loop sees that after the
// handler and stops taking bytes.
void MonitorS1c33::RunAt(BusCursor& cpu) { board_.RunCode(cpu.Now(), BigEndian32(frame_.Payload()), false); }

void MonitorS1c33::EraseSector(BusCursor& cpu) {
  const std::uint32_t a = BigEndian32(frame_.Payload());
  // The address must be even with its whole word inside the area: image A takes 0xC7FFFE but not
  // 0xC80000.
  if ((a & 1u) != 0 || !InArea(a, 2)) {
    Refuse(cpu, kDiagArea);
    return;
  }
  bool hung = false;
  amd_.EraseSector(cpu, a, 0x30, a, hung);
  if (hung) {
    SetHung(cpu.Now(), "sector erase never completes");
    return;
  }
  Send(cpu, {kAck});
}

// Although the table binds this to kCmdWriteFlash, it programs nothing: it returns the two bytes
// of the diagnostic word in address order.
void MonitorS1c33::Diag(BusCursor& cpu) {
  Send(cpu, ReplyFrame(kRspDiag, {cpu.Mem().Peek8(0), cpu.Mem().Peek8(1)}));
}

void MonitorS1c33::SetBaud(BusCursor& cpu) {
  const std::uint8_t code = frame_.Payload()[0];
  // Table entries below 8 are 0 and would make DivisorFor divide by zero; codes above 14 lie past
  // its end.
  if (code < 8 || code > 14) {
    SetDiag(cpu.Now(), kDiagBadRate);
    Send(cpu, {kNak});
    return;
  }
  // Switch first; the ACK goes out at the new rate.
  LineSetUp(cpu.Now(), kRateTable[code]);
  Send(cpu, {kAck});
}

void MonitorS1c33::EraseSetup(BusCursor& cpu) {
  // Lets image B's EraseFlash run. It holds until an erase of the whole list or a new Start clears
  // it.
  armed_ = true;
  Send(cpu, {kAck});
}

void MonitorS1c33::CheckFirmware(BusCursor& cpu) {
  const std::uint32_t h = image_b_ ? kHeaderB : kHeaderA;
  const std::uint32_t magic = cpu.R32(h);
  const std::uint32_t start = cpu.R32(h + 4);
  const std::uint32_t count = cpu.R32(h + 8);
  const std::uint32_t checksum = cpu.R32(h + 12);
  std::uint16_t fault = 0;
  if (magic == 0xFFFFFFFF) {
    fault = kDiagBlankHeader;
  } else if (magic == kMagicSummed) {
    if (count == 0) {
      fault = kDiagEmptyHeader;
    } else if ((start & 3u) != 0 || !cpu.Mem().InFlash(start, 0) ||
               count > (board_.Spec().flash_base + cpu.Mem().Flash()->Size() - start) / 4) {
      fault = kDiagArea;  // the words summed must be aligned and lie in the flash chip
    } else {
      const std::uint32_t sum = cpu.Mem().SumWords32(start, count);
      // Two bus reads and a short pause (a count to 10) for every word.
      cpu.Wait(static_cast<Nanos>(count) * 12 * board_.Options().cpu.bus_access);
      // The header holds the complement of the sum: words adding up to 0x00000001 need 0xFFFFFFFE
      // here.
      if (static_cast<std::uint32_t>(~sum) != checksum) fault = kDiagChecksum;
    }
  } else if (magic != kMagicPlain) {
    fault = kDiagBadMagic;
  }
  // A passing check leaves the diagnostic word as it was, so an older code can still stand there.
  if (fault != 0) SetDiag(cpu.Now(), fault);
  Send(cpu, {fault == 0 ? kAck : kNak});
}

void MonitorS1c33::WriteFlashAlt(BusCursor& cpu) {
  const std::uint8_t* p = frame_.Payload();
  const std::uint32_t a = BigEndian32(p);
  const auto n = static_cast<std::uint32_t>(frame_.Len() - 4);
  if (!InArea(a, n)) {
    Refuse(cpu, kDiagArea);  // nothing outside the flash area is programmed
    return;
  }
  const bool ok = ProgramBytes(
      cpu, [this, &cpu](std::uint32_t at, std::uint16_t w) { return amd_.ProgramWord(cpu, at, w); }, a, p + 4, n,
      false);
  Send(cpu, {ok ? kAck : kNak});
}

void MonitorS1c33::StoreRecord(BusCursor& cpu) {
  const int n = frame_.Len();
  if (n > kSlotData || (n & 1) != 0) {
    Refuse(cpu);  // a record must fit its slot in whole words
    return;
  }
  std::uint32_t slot = 0;
  bool found = false;
  for (int i = 0; i < kSlotCount && !found; ++i) {
    slot = kSlots + static_cast<std::uint32_t>(i) * kSlotSize;
    // The marker word alone decides whether a slot is free; its sum and data are not looked at.
    found = cpu.R16(slot + 2) == 0xFFFF;
  }
  if (!found) {
    SetDiag(cpu.Now(), kDiagNoSlot);
    Send(cpu, {kNak});
    return;
  }
  const std::uint8_t* p = frame_.Payload();
  // The marker is programmed before the data and the sum last. A record that fails midway
  // therefore keeps its slot taken, and the next one goes to a later slot instead of over
  // half-written words.
  bool ok = amd_.ProgramWord(cpu, slot + 2, 0x0000);
  std::uint16_t sum = 0;
  for (int i = 0; ok && i < n; i += 2) {
    const auto w = static_cast<std::uint16_t>(p[i] | p[i + 1] << 8);
    sum = static_cast<std::uint16_t>(sum + w);
    ok = amd_.ProgramWord(cpu, slot + 4 + static_cast<std::uint32_t>(i), w);
  }
  // The inverted 16-bit sum of the data words: 0x1234 and 0x0001 add up to 0x1235, so 0xEDCA is
  // stored.
  if (ok) ok = amd_.ProgramWord(cpu, slot, static_cast<std::uint16_t>(~sum));
  if (!ok) SetDiag(cpu.Now(), kDiagWordFailed);
  Send(cpu, {ok ? kAck : kNak});
}

bool MonitorS1c33::StreamPayloadOk() const {
  const std::uint8_t* p = frame_.Payload();
  // Streams give the count first and the address second; FlashCrc takes them the other way round.
  const std::uint32_t count = BigEndian32(p);
  const std::uint32_t a = BigEndian32(p + 4);
  // A stream must be whole words of the flash area.
  return (count & 1u) == 0 && (a & 1u) == 0 && (count == 0 || InArea(a, count));
}

// The caller must have passed StreamPayloadOk, as the range is not tested again here.
void MonitorS1c33::BeginStream(BusCursor& cpu) {
  const std::uint8_t* p = frame_.Payload();
  stream_left_ = BigEndian32(p);
  stream_address_ = BigEndian32(p + 4);
  stream_low_.reset();
  stream_pending_.reset();
  stream_fault_ = 0;
  overrun_ = false;
  Send(cpu, {kAck});
  raw_ = true;
  // With nothing to receive, no raw byte would ever end the stream, so the closing ACK follows the
  // opening one at once.
  if (stream_left_ == 0) EndStream(cpu);
}

void MonitorS1c33::StreamFlash(BusCursor& cpu) {
  if (!StreamPayloadOk()) {
    Refuse(cpu, kDiagArea);
    return;
  }
  BeginStream(cpu);
}

// Waits for the word StreamWord started last and tells whether it reads back as written. With no
// word under way it returns true.
bool MonitorS1c33::StreamWordTook(BusCursor& cpu) {
  if (!stream_pending_) return true;
  const std::uint32_t a = *stream_pending_;
  const std::uint16_t w = stream_pending_word_;
  // Cleared before the poll, so that after a failure StreamFault does not wait for the same word
  // again.
  stream_pending_.reset();
  bool hung = false;
  return cpu.Poll(a, [w](std::uint16_t v) { return v == w; }, kProgramPolls, hung);
}

void MonitorS1c33::StreamWord(BusCursor& cpu, std::uint16_t w) {
  if (!StreamWordTook(cpu)) {
    StreamFault(cpu, kDiagWordFailed);
    return;
  }
  // This read must come after the wait above, since flash that is still programming returns status
  // instead of its data.
  if (cpu.R16(stream_address_) != 0xFFFF) {
    StreamFault(cpu, kDiagNotErased);
    return;
  }
  // Erased flash already reads 0xFFFF, so such a word needs no programming. Other words are only
  // started here: the CPU goes back to the line and waits for them when the next word arrives.
  if (w != 0xFFFF) {
    amd_.StartProgram(cpu, stream_address_, w);
    stream_pending_ = stream_address_;
    stream_pending_word_ = w;
  }
  stream_address_ += 2;
  // OnRawByte has already counted off both bytes of this word. No later word will wait for the
  // last one, so it is checked here before the closing answer.
  if (stream_left_ == 0) {
    if (!StreamWordTook(cpu)) stream_fault_ = kDiagWordFailed;
    EndStream(cpu);
  }
}

void MonitorS1c33::StreamFault(BusCursor& cpu, std::uint16_t fault) {
  stream_fault_ = fault;
  StreamWordTook(cpu);  // a word under way ends first
  // A fault in the last word leaves nothing to drop, so the answer goes out now. Otherwise the
  // stream stays in raw mode and drops bytes. In a packed stream the count is still above 0 here,
  // so only silence ends it.
  if (stream_left_ == 0) EndStream(cpu);
}

void MonitorS1c33::EndStream(BusCursor& cpu) {
  raw_ = false;
  packed_ = false;
  if (stream_fault_ != 0) {
    Refuse(cpu, stream_fault_);
  } else {
    Send(cpu, {kAck});
  }
}

void MonitorS1c33::OnRawByte(BusCursor& cpu, std::uint8_t b) {
  if (packed_) {
    // After a fault the bytes are dropped until the line falls silent.
    if (stream_fault_ == 0) PackedByte(cpu, b);
    return;
  }
  if (stream_fault_ != 0) {
    // Dropping the rest of the count.
    if (--stream_left_ == 0) EndStream(cpu);
    return;
  }
  if (overrun_) {
    StreamFault(cpu, kDiagStreamLine);
    return;
  }
  --stream_left_;
  if (!stream_low_) {
    stream_low_ = b;
    return;
  }
  // The first byte is the low one: 0x34 then 0x12 makes 0x1234.
  const auto w = static_cast<std::uint16_t>(*stream_low_ | b << 8);
  stream_low_.reset();
  StreamWord(cpu, w);
}

void MonitorS1c33::OnRawTimeOut(BusCursor& cpu) {
  // The first silence only records the fault below, and the base loop arms another time-out. A
  // second silence in a row lands here and sends the NAK.
  if (stream_fault_ != 0) {
    EndStream(cpu);  // the line fell silent: nothing more to drop
    return;
  }
  StreamFault(cpu, kDiagStreamLine);
}

void MonitorS1c33::StreamPacked(BusCursor& cpu) {
  // Unlike StreamFlash, a count of 0 is refused.
  if (!StreamPayloadOk() || BigEndian32(frame_.Payload()) == 0) {
    Refuse(cpu, kDiagArea);
    return;
  }
  packed_ = true;
  packed_in_.clear();
  // -1 means the next block's header is not complete yet.
  packed_payload_ = -1;
  BeginStream(cpu);
}

void MonitorS1c33::PackedByte(BusCursor& cpu, std::uint8_t b) {
  packed_in_.push_back(b);
  if (packed_payload_ < 0) {
    if (packed_in_.size() < 2) return;
    // The header: stored with the block's own length, or compressed into
    // fewer bytes than the block holds.
    const auto header = static_cast<std::uint16_t>(packed_in_[0] << 8 | packed_in_[1]);
    // Blocks are full except perhaps the last: a stream of 5000 bytes comes as 4096 and then 904.
    packed_block_ = std::min(kPackedBlock, stream_left_);
    packed_stored_ = (header & kPackedStored) != 0;
    const std::uint32_t length = header & ~kPackedStored & 0xFFFFu;
    // A full block accepts 0x9000 as its stored header and 0x0001 to 0x0FFF as compressed ones. A
    // final block of 100 bytes needs 0x8064 if stored, or a compressed length of 1 to 99.
    if (packed_stored_ ? length != packed_block_ : length == 0 || length >= packed_block_) {
      StreamFault(cpu, kDiagPackedBlock);
      return;
    }
    packed_payload_ = static_cast<std::int32_t>(length);
    return;
  }
  if (packed_in_.size() == 2 + static_cast<std::size_t>(packed_payload_)) PackedBlock(cpu);
}

void MonitorS1c33::PackedBlock(BusCursor& cpu) {
  std::vector<std::uint8_t> out(packed_block_);
  const std::uint8_t* payload = packed_in_.data() + 2;
  const bool unpacked = packed_stored_ ? (std::copy(payload, payload + packed_block_, out.begin()), true)
                                       : UnpackLz4Block(payload, static_cast<std::size_t>(packed_payload_),
                                                        out.data(), out.size());
  // The parser is reset before any exit below, so the next byte taken begins a new header.
  packed_in_.clear();
  packed_payload_ = -1;
  // Tested before the unpack result: a lost byte can spoil the unpacking too, and the line is then
  // the cause to report.
  if (overrun_) {
    StreamFault(cpu, kDiagStreamLine);  // the ring ran over: more came than the credits allowed
    return;
  }
  if (!unpacked) {
    StreamFault(cpu, kDiagPackedBlock);
    return;
  }
  // Sent before programming, so the host can send more while this block is written; those bytes
  // wait in the ring. The last block is credited too, ahead of the closing ACK.
  Send(cpu, {kPackedCredit});
  // The count and the full block size are both even, so out[i + 1] stays inside the block.
  for (std::uint32_t i = 0; i < packed_block_; i += 2, stream_address_ += 2) {
    const auto w = static_cast<std::uint16_t>(out[i] | out[i + 1] << 8);
    // Tested even where the data word is 0xFFFF, as skipping it would leave old contents in place
    // unnoticed.
    if (cpu.R16(stream_address_) != 0xFFFF) {
      StreamFault(cpu, kDiagNotErased);
      return;
    }
    if (w != 0xFFFF && !amd_.ProgramWord(cpu, stream_address_, w)) {
      StreamFault(cpu, kDiagWordFailed);
      return;
    }
  }
  // Counted in decoded bytes, and only once the whole block is programmed.
  stream_left_ -= packed_block_;
  if (stream_left_ == 0) EndStream(cpu);
}

bool MonitorS1c33::EraseAll(BusCursor& cpu) {
  board_.Note(cpu.Now(), "monitor: erase");
  bool hung = false;
  bool ok = true;
  if (image_b_) {
    for (const ListedArea& area : kImageBList) {
      if (hung) break;
      // The erase stands before && ok, so a failed sector does not keep the later ones from being
      // erased.
      ok = amd_.EraseSector(cpu, area.address, area.confirm, amd_.l, hung) && ok;
    }
    // Image B has to be armed again for the next EraseFlash, even if this erase failed or hung.
    armed_ = false;
  } else {
    for (std::uint32_t s : kImageASectors) {
      if (hung) break;
      ok = amd_.EraseSector(cpu, s, 0x30, s, hung) && ok;
    }
  }
  // A hung CPU sends nothing, so callers must test Hung() before they answer.
  if (hung) {
    SetHung(cpu.Now(), "erase never completes");
    return false;
  }
  board_.Note(cpu.Now(), "monitor: erase done");
  return ok;
}

void MonitorS1c33::EraseFlash(BusCursor& cpu) {
  if (image_b_ && !armed_) {
    SetDiag(cpu.Now(), kDiagNotArmed);
    Send(cpu, {kNak});
    return;
  }
  const bool ok = EraseAll(cpu);
  if (Hung()) return;
  Send(cpu, {ok ? kAck : kNak});
}

void MonitorS1c33::EraseListed(BusCursor& cpu) {
  const std::uint32_t a = BigEndian32(frame_.Payload());
  const auto* area = std::find_if(std::begin(kImageBList), std::end(kImageBList),
                                  [a](const ListedArea& l) { return l.address == a; });
  // The address must match an entry exactly: 0xC05000 is taken, 0xC05800 is refused although it
  // lies in the flash area.
  if (area == std::end(kImageBList)) {
    Refuse(cpu, kDiagArea);  // only where an area of the erase list starts
    return;
  }
  // Polled in the area itself: the word the whole erase polls may hold data.
  bool hung = false;
  // The entry supplies the confirm code, so 0xC10000 is erased with 0x50. Arming is neither needed
  // nor cleared here.
  const bool ok = amd_.EraseSector(cpu, a, area->confirm, a, hung);
  if (hung) {
    SetHung(cpu.Now(), "erase never completes");
    return;
  }
  Send(cpu, {ok ? kAck : kNak});
}

void MonitorS1c33::EraseAndStream(BusCursor& cpu) {
  // Checked before the erase, so a bad range is refused with the flash still intact.
  if (!StreamPayloadOk()) {
    Refuse(cpu, kDiagArea);
    return;
  }
  const bool ok = EraseAll(cpu);
  if (Hung()) return;
  // This answers for the erase alone. BeginStream then sends its own ACK, and EndStream a third
  // answer when the data is done.
  Send(cpu, {ok ? kAck : kNak});
  BeginStream(cpu);
}

void MonitorS1c33::FlashCrc(BusCursor& cpu) {
  const std::uint8_t* p = frame_.Payload();
  const std::uint32_t a = BigEndian32(p);
  const std::uint32_t count = BigEndian32(p + 4);
  // The limit also bounds the buffer allocated below.
  if (count == 0 || count > kCrcMax || !InArea(a, count)) {
    Refuse(cpu, kDiagArea);
    return;
  }
  std::vector<std::uint8_t> bytes(count);
  for (std::uint32_t i = 0; i < count; ++i) bytes[i] = cpu.Mem().Read8(a + i, cpu.Now());
  // The reads above share one moment, and the time for the whole sum is charged here. Dividing
  // last avoids rounding for each byte.
  cpu.Wait(static_cast<Nanos>(count) * kCrcCyclesPerByte * kNanosPerSecond / kCoreHz);
  const std::uint32_t crc = Crc32(bytes.data(), bytes.size());
  // The CRC goes out high byte first, unlike stream data: 0x12345678 is sent as 12 34 56 78.
  Send(cpu, ReplyFrame(kRspData, {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                                  static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)}));
}

}  // namespace zz::sim
