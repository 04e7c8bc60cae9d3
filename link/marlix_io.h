// MarlixIO: the link to the target board. This part holds the packet link:
// the frame, its acknowledgement and the probe.
#pragma once

#include <array>
#include <cstdint>

#include "link/serial_io.h"

namespace zz {

constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::array<std::uint8_t, 4> kProbeBytes = {0x05, 0x0A, 0x14, 0x28};

constexpr int kPacketBufferSize = 260;
constexpr int kMaxPayload = 249;

// WaitAck results.
constexpr int kGotAck = 1;
constexpr int kGotNak = 10;
constexpr int kGotNothing = 0;

// Completes a frame in `buffer` (code at 2, length at 3, payload from 4):
// STX, 0, checksum, ETX. Returns the frame length L + 6.
int CompleteFrame(std::uint8_t* buffer);

class MarlixIO : public SerialIO {
 public:
  static constexpr int kProbeAttempts = 5;
  static constexpr int kProbeTenths = 2;

  MarlixIO(Port& port, int portIndex, std::uint32_t regBase = 0, std::uint32_t scratchAddr = 0);
  MarlixIO(Port& port, const std::string& portName, std::uint32_t regBase = 0, std::uint32_t scratchAddr = 0);
  ~MarlixIO() override = default;

  // Completes the frame in `buffer` and writes it; L + 6, or 0 on failure.
  int SendPacket(std::uint8_t* buffer);
  // 1 for ACK, 10 for NAK, 0 when neither came within `tenths`.
  int WaitAck(int tenths);
  int ProbeOnce(int tenths);
  // Up to five probes; 1 at the first ACK or NAK, 0 when all were silent.
  int Probe();

  std::uint8_t* PacketBuffer() { return packet_.data(); }
  std::uint32_t RegBase() const { return reg_base_; }
  std::uint32_t ScratchAddr() const { return scratch_addr_; }

 private:
  std::array<std::uint8_t, kPacketBufferSize> packet_{};
  std::uint32_t reg_base_;
  std::uint32_t scratch_addr_;
};

}  // namespace zz
