// SPDX-License-Identifier: GPL-2.0-or-later
// Behavioural model of the monitor of images C, D, E and F (68k boards): two
// DUART channels with interrupt-driven 256-byte receive and transmit rings
// (a received byte that laps the reader overwrites one not yet taken; a full
// transmit ring makes the sender wait for room), the channel in
// use (_PORT) following the channel that delivered the last byte, frames
// hunted on either channel, and the command table with each image's flash
// driver. Image E clears parts of the serial EEPROM before its command loop.
// Images C, D and E take the packed stream (CmdStreamPacked): its channel's
// bytes go straight to the stream while it runs, which decodes the blocks
// one by one as they are whole, credits each once decoded, programs it, and
// ends with ACK, or after a fault with NAK once the line has been silent.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "sim/flash_driver.h"
#include "sim/monitor_base.h"

namespace zz::sim {

// The DUART's rate for a clock-select code (0: no rate a loader can use).
std::uint32_t DuartRate(std::uint8_t code);

class Monitor68k final : public MonitorBase {
 public:
  // `baud`: the rate channel A runs at when the board starts with the monitor
  // already running (0: the monitor's own start-up, 9600 on both channels).
  Monitor68k(Board& board, std::uint32_t baud);
  const char* Name() const override { return "68k monitor"; }
  void Start(Nanos t) override;

  int Port() const { return port_; }
  std::uint8_t ClockCode(int channel) const { return csr_[static_cast<std::size_t>(channel)]; }

 protected:
  void Buffer(int channel, const RxChar& c) override;
  std::optional<std::uint8_t> Take() override;
  void Send(BusCursor& cpu, const std::vector<std::uint8_t>& bytes) override;
  void Serve(BusCursor& cpu) override;
  Nanos FrameByteTimeout() const override;

 private:
  struct Ring {
    std::array<std::uint8_t, 256> buf{};
    std::uint8_t r = 0;
    std::uint8_t w = 0;
    bool Empty() const { return r == w; }
  };
  struct Transmitter {
    Ring ring;
    std::optional<std::uint8_t> holding;
    Nanos shift_end = 0;
  };
  void TxService(int channel, Nanos t);
  void SetClock(int channel, Nanos t, std::uint8_t code);
  bool ProgramWord(BusCursor& cpu, std::uint32_t a, std::uint16_t w);
  void WriteFlash(BusCursor& cpu, const std::uint8_t* p, int len);
  void EraseFlash(BusCursor& cpu);
  // CmdFlashCrc: the CRC-32 of n flash bytes at a, or NAK.
  void FlashCrc(BusCursor& cpu, std::uint32_t a, std::uint32_t n);
  void EepromStep(BusCursor& cpu);

  // CmdStreamPacked (monitor_68k_packed.cpp).
  struct Packed {
    bool active = false;
    int channel = 0;
    std::uint32_t address = 0;  // the next block's first word
    std::uint32_t left = 0;     // bytes the blocks not yet programmed decode to
    std::uint32_t rx_left = 0;  // bytes the blocks not yet whole decode to
    std::uint32_t need = 2;     // header or payload bytes the block coming in still needs
    bool in_header = true;
    std::vector<std::uint8_t> coming;         // the block coming in: header and payload
    std::deque<std::vector<std::uint8_t>> whole;  // blocks whole, not yet decoded
    std::uint32_t held = 0;  // bytes in the monitor's ring: the block decoding and on
    bool rx_fault = false;   // a fault of the line: nothing more credited
    bool fault = false;      // a fault of a block: nothing more programmed
    bool waiting = false;    // polling for the next block
    bool draining = false;   // dropping bytes until the line is silent
    Nanos quiet_from = 0;    // the silence counts from here
    std::uint64_t silence_seq = 0;
  };
  void StreamPacked(BusCursor& cpu, std::uint32_t address, std::uint32_t count);
  void PackedByte(Nanos t, std::uint8_t b);
  void PackedAwait(Nanos t);
  void PackedBlock(Nanos t);
  void PackedBlockDone(Nanos t, std::uint32_t n);
  void PackedDrain(Nanos t);
  void PackedArmSilence();
  void PackedEnd(Nanos t);
  Packed packed_;

  std::uint32_t start_baud_;
  char image_;
  AmdDriver amd_;
  PageDriver page_;
  // Status polls before a read of image F's page chip.
  static constexpr int kReadArrayPolls = 200000;
  void ReadArray(BusCursor& cpu);
  std::array<Ring, 2> rx_;
  std::array<Transmitter, 2> tx_;
  std::array<std::uint8_t, 2> csr_{0xB, 0xB};
  int port_ = 0;
  // CmdSetBaud waits for the transmitter of this channel to drain.
  int pending_channel_ = -1;
  std::uint8_t pending_code_ = 0;
  bool crc_table_made_ = false;  // the monitor makes its CRC table on first use
};

}  // namespace zz::sim
