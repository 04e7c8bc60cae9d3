// A variant-9 or -10 board whose monitor is the stored image running on the
// CPU simulator, reached through a scripted host on a virtual clock.
#pragma once

#include <algorithm>
#include <string_view>

#include "images/monitor_images.h"
#include "sim/cpu_monitor_s1c33.h"
#include "sim/s1c33/machine.h"
#include "srec/sxfile.h"
#include "tests/sim/sim_host.h"

namespace zz::sim::testing {

const Bytes kProbe{0x05, 0x0A, 0x14, 0x28};
const Bytes kAck{0x06};
const Bytes kNak{0x15};

inline std::string_view ImageText(char letter) {
  for (const MonitorImage& m : BuiltInImages()) {
    if (m.letter == letter) return m.text;
  }
  return {};
}

// Copies the data records of a stored image text into the board's memory.
inline void PokeImage(Board& board, std::string_view text) {
  std::size_t pos = 0;
  while (pos + 4 <= text.size() && text.substr(pos, 2) == "S3") {
    const int count = HexPair(text.data() + pos + 2);
    const std::uint32_t address = Hex8ToU32(text.data() + pos + 4);
    Bytes data;
    for (int i = 0; i < count - 5; ++i) data.push_back(HexPair(text.data() + pos + 12 + 2 * i));
    board.Mem().Poke(address, data);
    pos += 4 + 2 * static_cast<std::size_t>(count);
  }
}

inline BoardOptions CpuBoardOptions(int variant, bool old_firmware = true) {
  BoardOptions o;
  o.variant = variant;
  o.start = StartIn::kBootLoader;
  o.oldFirmware = old_firmware;
  o.cpuMonitor = true;
  return o;
}

// The board with its image loaded and started as the boot loader starts it.
class CpuBoard : public SimHost {
 public:
  explicit CpuBoard(int variant, bool old_firmware = true) : SimHost(CpuBoardOptions(variant, old_firmware)) {
    PokeImage(B(), ImageText(variant == 10 ? 'B' : 'A'));
    B().RunCode(FromMicros(Now()), 0x800, true);
    Line(variant == 10 ? 115200 : 9600);
    Wait(1 * kMs);
  }
  CpuMonitorS1c33& Cpu() { return dynamic_cast<CpuMonitorS1c33&>(*B().Current()); }
  // DiagWord as the host reads it: code 0x84 and its RspDiag frame.
  int DiagOverTheLine() {
    const Bytes r = Exchange(Frame(0x84));
    if (r.size() != 8 || r[0] != 0x02 || r[2] != 0x94 || r[3] != 0x02 || r[7] != 0x03) return -1;
    if (static_cast<std::uint8_t>(0x94 + 0x02 + r[4] + r[5]) != r[6]) return -1;
    return r[4] | r[5] << 8;
  }
  void ClearDiag() { Exchange(Frame(0x81, Addr(0, {0, 0}))); }
};

}  // namespace zz::sim::testing
