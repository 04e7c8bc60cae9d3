#include "link/marlix_io.h"

#include "link/timer.h"

namespace zz {

int CompleteFrame(std::uint8_t* buffer) {
  const int length = buffer[3];
  buffer[0] = kStx;
  buffer[1] = 0x00;
  unsigned sum = 0;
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

int MarlixIO::WaitAck(int tenths) {
  TimerT timer(GetClock());
  timer.Start(tenths);
  for (;;) {
    std::uint8_t b = 0;
    if (ReadBytes(&b, 1) == 1) {
      if (b == kAck) return kGotAck;
      if (b == kNak) return kGotNak;
      continue;  // echoes, noise, leftovers
    }
    if (timer.Expired() || GetClock().StopRequested()) return kGotNothing;
    GetPort().WaitInput(timer.DeadlineMicros());
  }
}

int MarlixIO::ProbeOnce(int tenths) {
  WriteBytes(kProbeBytes.data(), kProbeBytes.size());
  return WaitAck(tenths);
}

int MarlixIO::Probe() {
  for (int i = 0; i < kProbeAttempts; ++i) {
    if (ProbeOnce(kProbeTenths) != kGotNothing) return 1;
  }
  return 0;
}

}  // namespace zz
