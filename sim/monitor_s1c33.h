// SPDX-License-Identifier: GPL-2.0-or-later
// Behavioural model of the monitor of images A and B (S1C33 boards): one
// polled on-chip serial channel whose rate comes from a divisor of 12.504 MHz
// (so 115200 runs 3.1 % slow), a diagnostic word at address 0, replies to
// every code (NAK for codes without a function), the firmware-header check,
// and on image B the guarded erase, the erase of one area of its erase list,
// the record store, and on both images the streamed flash programming, plain
// and packed (LZ4 blocks unpacked into RAM, a credit byte for each).
// Flash words are little-endian.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "sim/flash_driver.h"
#include "sim/monitor_base.h"

namespace zz::sim {

class MonitorS1c33 final : public MonitorBase {
 public:
  // Diagnostic codes.
  static constexpr std::uint16_t kDiagChecksum = 0x43;
  static constexpr std::uint16_t kDiagBlankHeader = 0x44;
  static constexpr std::uint16_t kDiagEmptyHeader = 0x45;
  static constexpr std::uint16_t kDiagBadMagic = 0x46;
  static constexpr std::uint16_t kDiagNoFunction = 0x61;
  static constexpr std::uint16_t kDiagBadFrame = 0x62;
  static constexpr std::uint16_t kDiagFrameChecksum = 0x63;
  static constexpr std::uint16_t kDiagBadRate = 0x64;
  static constexpr std::uint16_t kDiagNotArmed = 0x65;
  static constexpr std::uint16_t kDiagArea = 0x66;  // address or count outside what the command may touch
  static constexpr std::uint16_t kDiagNotErased = 0x72;
  static constexpr std::uint16_t kDiagWordFailed = 0x73;
  static constexpr std::uint16_t kDiagNoSlot = 0x74;
  static constexpr std::uint16_t kDiagStreamLine = 0x75;  // a stream byte timed out or was overrun
  static constexpr std::uint16_t kDiagPackedBlock = 0x76;  // a corrupt packed block, or a decoder overrun

  // CmdFlashCrc: address (4), count (4); a data reply with the CRC-32 of
  // the bytes, most significant first. Counts of 1 to kCrcMax bytes inside
  // the flash area are answered; others refused with kDiagArea.
  static constexpr std::uint32_t kCrcMax = 0x10000;

  // Times of the image's own loops on the CPU the boards carry (the
  // CPU-level board runs the same code at this clock):
  static constexpr std::int64_t kCoreHz = 25'008'000;
  // _get_byte_timeout gives up after 99,999 empty polls of 7 cycles each
  // (btst 3, jrne not taken 1, sub 1, jrne taken 2): about 28 ms.
  static constexpr Nanos kByteTimeout = 99'999LL * 7 * kNanosPerSecond / kCoreHz;
  // _crc32 takes 28 cycles a byte: ld.ub 2, xor 1, ld.w 1, two four-bit
  // steps of 9 (ld.w, and, sll, add 1 each, ld.w [] 2, srl, xor, sub 1
  // each) with their jrne (taken 2, then 1), sub 1, jrne taken 2 - about
  // 73 ms for 64 KB.
  static constexpr std::int64_t kCrcCyclesPerByte = 28;

  // `baud`: the line rate when the board starts with the monitor already
  // running (0: the monitor's own start-up rate).
  MonitorS1c33(Board& board, std::uint32_t baud);
  const char* Name() const override { return "S1C33 monitor"; }
  void Start(Nanos t) override;

  std::uint16_t DiagWord() const;
  bool EraseArmed() const { return armed_; }
  int Divisor() const { return divisor_; }  // the baud timer's reload value
  std::uint32_t Rate() const { return rate_; }  // the line's actual rate
  bool Streaming() const { return raw_; }

  // The reload value the line set-up computes for a rate.
  static int DivisorFor(std::uint32_t rate, bool image_a);
  static std::uint32_t RateOfDivisor(int divisor);

 protected:
  void Buffer(int channel, const RxChar& c) override;
  std::optional<std::uint8_t> Take() override;
  void Send(BusCursor& cpu, const std::vector<std::uint8_t>& bytes) override;
  void Serve(BusCursor& cpu) override;
  void OnBadFrame(Nanos t, FrameReceiver::Fault fault) override;
  void OnRawByte(BusCursor& cpu, std::uint8_t b) override;
  void OnRawTimeOut(BusCursor& cpu) override;
  bool RawTimesOut() const override { return true; }

 private:
  struct Command {
    std::uint8_t code;
    std::uint8_t min_len;
    bool image_a;
    bool image_b;
    void (MonitorS1c33::*handler)(BusCursor&);
  };
  static const Command kCommands[];

  void LineSetUp(Nanos t, std::uint32_t rate);
  void SetDiag(Nanos t, std::uint16_t code);
  Nanos FrameByteTimeout() const override;
  void Refuse(BusCursor& cpu, std::uint16_t code = kDiagNoFunction);  // DiagWord = code, NAK
  // The n bytes from a lie in memory the board has: RAM, on-chip registers, flash.
  bool Mapped(std::uint32_t a, std::uint32_t n) const;
  // The n bytes from a lie in the flash area this image programs and erases.
  bool InArea(std::uint32_t a, std::uint32_t n) const;
  bool EraseAll(BusCursor& cpu);
  bool StreamPayloadOk() const;
  void BeginStream(BusCursor& cpu);
  // The stream's next word, programmed while the bytes of the one after it
  // arrive.
  void StreamWord(BusCursor& cpu, std::uint16_t w);
  // The word under way has ended; false when it did not take.
  bool StreamWordTook(BusCursor& cpu);
  // Stops programming with `fault`; the rest of the count is dropped.
  void StreamFault(BusCursor& cpu, std::uint16_t fault);
  // The one answer at the end of a stream.
  void EndStream(BusCursor& cpu);

  void ReadMem(BusCursor& cpu);
  void WriteMem(BusCursor& cpu);
  void RunAt(BusCursor& cpu);
  void EraseSector(BusCursor& cpu);
  void Diag(BusCursor& cpu);
  void SetBaud(BusCursor& cpu);
  void EraseSetup(BusCursor& cpu);
  void CheckFirmware(BusCursor& cpu);
  void WriteFlashAlt(BusCursor& cpu);
  void StoreRecord(BusCursor& cpu);
  void StreamFlash(BusCursor& cpu);
  // CmdStreamPacked: blocks of LZ4 (or stored) bytes, unpacked and
  // programmed one by one; a credit byte for each block taken.
  void StreamPacked(BusCursor& cpu);
  void PackedByte(BusCursor& cpu, std::uint8_t b);
  // The block in packed_in_ is whole: unpacked, credited, programmed.
  void PackedBlock(BusCursor& cpu);
  void EraseAndStream(BusCursor& cpu);
  void EraseFlash(BusCursor& cpu);
  void FlashCrc(BusCursor& cpu);
  // Image B: one area of its erase list, named by its start, erased alone.
  void EraseListed(BusCursor& cpu);

  std::uint32_t start_baud_;
  bool image_b_;
  AmdDriver amd_;
  std::deque<std::uint8_t> fifo_;
  Nanos tx_buffer_free_ = 0;
  bool armed_ = false;
  int divisor_ = 0;
  std::uint32_t rate_ = 0;
  bool overrun_ = false;  // the UART lost a byte since the stream began
  std::uint32_t stream_left_ = 0;
  std::uint32_t stream_address_ = 0;
  std::optional<std::uint8_t> stream_low_;
  std::optional<std::uint32_t> stream_pending_;  // the word being programmed
  std::uint16_t stream_pending_word_ = 0;
  std::uint16_t stream_fault_ = 0;  // 0 while the stream programs
  // The packed stream: taking block headers and payloads (while packed_).
  bool packed_ = false;
  std::uint32_t packed_block_ = 0;      // decoded bytes of the block being received
  std::int32_t packed_payload_ = -1;    // its payload's length (-1: header still coming)
  bool packed_stored_ = false;
  std::vector<std::uint8_t> packed_in_;  // the block as received so far (header included)
};

}  // namespace zz::sim
