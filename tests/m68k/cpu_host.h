// A 68k board whose monitor runs as machine code on the emulated CPU, driven
// by the scripted host of the simulator tests on a virtual clock.
#pragma once

#include <cstdint>
#include <string_view>

#include "images/monitor_images.h"
#include "sim/m68k/cpu_monitor.h"
#include "srec/sxfile.h"
#include "tests/sim/sim_host.h"

namespace zz::sim::testing {

inline char ImageOf(int variant) {
  switch (variant) {
    case 1: return 'E';
    case 5: return 'C';
    case 8: return 'F';
    default: return 'D';
  }
}

inline std::string_view ImageText(char letter) {
  for (const MonitorImage& m : BuiltInImages()) {
    if (m.letter == letter) return m.text;
  }
  return {};
}

// Writes the data records of a stored image text into the board's memory.
inline void PokeImage(Board& board, std::string_view text) {
  std::size_t i = 0;
  while (i + 4 <= text.size() && text[i] == 'S') {
    const std::size_t count = HexPair(text.data() + i + 2);
    const std::string record(text.substr(i, 4 + 2 * count));
    if (text[i + 1] == '3') {
      std::uint32_t address = 0;
      int length = 0;
      std::uint8_t data[kMaxRecordData];
      if (DecodeRecord(record.c_str(), address, length, data) == 0) {
        board.Mem().Poke(address, Bytes(data, data + length));
      }
    }
    i += record.size();
  }
}

inline BoardOptions CpuBoard(int variant, bool erased = false, CpuOptions cpu = {}) {
  BoardOptions o;
  o.variant = variant;
  o.oldFirmware = !erased;
  o.start = StartIn::kBootLoader;
  o.monitor = CpuMonitorMaker(cpu);
  return o;
}

// Builds the board with its boot loader running, loads the variant's image
// as the boot loader would, and starts it at the run address.
class CpuHost : public SimHost {
 public:
  explicit CpuHost(int variant, bool erased = false) : CpuHost(CpuBoard(variant, erased)) {}
  explicit CpuHost(const BoardOptions& options) : SimHost(options) {
    PokeImage(B(), ImageText(ImageOf(options.variant)));
    B().StartMonitor(FromMicros(Now()));
    Line(9600);
  }
  CpuMonitor68k& Cpu() { return static_cast<CpuMonitor68k&>(*B().Current()); }
};

}  // namespace zz::sim::testing
