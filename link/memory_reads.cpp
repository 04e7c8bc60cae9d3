// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/memory_reads.h"

#include "link/link_command.h"

namespace zz {
namespace {

// Asks the monitor for memory bytes or a CRC and hands back what its data reply carries.
// ReadMemory and FlashCrc each build the request in a local buffer, so the link's own packet
// buffer is left alone, and pass it to Ask, which sends it up to three times with a fresh deadline
// each time. ReceiveData picks the reply out of the incoming bytes. Only silence leads to a
// resend; a refusal ends the exchange at once, and the caller's output is written only on kData.
constexpr std::uint8_t kRspData = static_cast<std::uint8_t>(LinkCommand::kRspData);

void PutBigEndian(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * (3 - i)));
}

// Microseconds `chars` characters take at the link's present line settings.
Micros WireMicros(const MarlixIO& link, int chars) {
  LineSettings s;
  link.GetSettings(s);
  return static_cast<Micros>(static_cast<double>(chars) * s.CharMicros());
}

// Waits for a data reply frame of `expected` data bytes until `deadline`.
// Bytes before its STX are skipped. A NAK refuses only as the first byte of
// the answer (a monitor that refuses sends nothing else): after a start
// damaged on the way, or a head that is not the reply's, the frame is
// hunted through to the deadline, and a NAK among its data refuses nothing.
ReadReply ReceiveData(MarlixIO& link, int expected, Micros deadline, std::vector<std::uint8_t>& out) {
  Port& port = link.GetPort();
  Clock& clock = link.GetClock();
  std::vector<std::uint8_t> frame;
  const std::size_t frame_size = static_cast<std::size_t>(expected) + 6;
  bool first = true;
  for (;;) {
    std::uint8_t b = 0;
    if (port.PortRead(&b, 1) == 1) {
      const bool refusal = first && b == kNak;
      first = false;
      if (frame.empty()) {
        if (refusal) return ReadReply::kRefused;
        if (b != kStx) continue;
      }
      frame.push_back(b);
      // A frame that is not the reply wanted is dropped and the hunt goes on.
      const bool head_bad = (frame.size() == 2 && b != 0x00) || (frame.size() == 3 && b != kRspData) ||
                            (frame.size() == 4 && b != expected);
      if (head_bad) {
        frame.clear();
        continue;
      }
      if (frame.size() == frame_size) {
        unsigned sum = 0;
        for (std::size_t i = 2; i < frame_size - 2; ++i) sum += frame[i];
        if (static_cast<std::uint8_t>(sum) != frame[frame_size - 2] || frame.back() != kEtx) return ReadReply::kSilent;
        out.assign(frame.begin() + 4, frame.end() - 2);
        return ReadReply::kData;
      }
      continue;
    }
    if (clock.Now() >= deadline || clock.StopRequested()) return ReadReply::kSilent;
    port.WaitInput(deadline);
  }
}

ReadReply Ask(MarlixIO& link, std::uint8_t* packet, int expected, Micros compute, std::vector<std::uint8_t>& out) {
  Clock& clock = link.GetClock();
  for (int a = 0; a < MemoryReadTiming::kAttempts && !clock.StopRequested(); ++a) {
    link.FlushInput();
    clock.SleepMillis(MemoryReadTiming::kPauseMs);
    const int sent = packet[3] + 6;
    link.SendPacket(packet);
    // Allows line time for request and reply: reading 249 bytes takes 11 + 255 = 266 characters,
    // about 277 ms at 9600 baud 8N1, plus the 200 ms latency.
    const Micros deadline =
        clock.Now() + WireMicros(link, sent + expected + 6) + compute + MemoryReadTiming::kReplyLatency;
    const ReadReply r = ReceiveData(link, expected, deadline, out);
    if (r != ReadReply::kSilent) return r;
  }
  return ReadReply::kSilent;
}

}  // namespace

ReadReply ReadMemory(MarlixIO& link, std::uint32_t address, int count, std::vector<std::uint8_t>& out) {
  // An out-of-range count is refused here, before anything is sent; zero is allowed and expects a
  // reply without data.
  if (count < 0 || count > kReadMemMax) return ReadReply::kRefused;
  std::uint8_t packet[kPacketBufferSize] = {};
  packet[2] = static_cast<std::uint8_t>(LinkCommand::kReadMem);
  packet[3] = 5;
  PutBigEndian(packet + 4, address);
  packet[8] = static_cast<std::uint8_t>(count);
  return Ask(link, packet, count, 0, out);
}

ReadReply FlashCrc(MarlixIO& link, std::uint32_t address, std::uint32_t count, std::uint32_t& crc) {
  if (count == 0 || count > kFlashCrcMax) return ReadReply::kRefused;
  std::uint8_t packet[kPacketBufferSize] = {};
  packet[2] = static_cast<std::uint8_t>(LinkCommand::kFlashCrc);
  packet[3] = 8;
  PutBigEndian(packet + 4, address);
  PutBigEndian(packet + 8, count);
  // Multiplying before dividing keeps the fraction: 0x8000 bytes get 2 s, where dividing first
  // would give 0.
  const Micros compute = MemoryReadTiming::kCrcPer64K * static_cast<Micros>(count) / kFlashCrcMax;
  std::vector<std::uint8_t> reply;
  const ReadReply r = Ask(link, packet, 4, compute, reply);
  if (r == ReadReply::kData) {
    // The four indexes are in range because ReceiveData accepts only a reply of exactly the
    // expected length.
    crc = static_cast<std::uint32_t>(reply[0]) << 24 | static_cast<std::uint32_t>(reply[1]) << 16 |
          static_cast<std::uint32_t>(reply[2]) << 8 | reply[3];
  }
  return r;
}

}  // namespace zz
