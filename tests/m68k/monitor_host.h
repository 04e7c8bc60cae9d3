// SPDX-License-Identifier: GPL-2.0-or-later
// A 68k board of either kind with its monitor running, driven by the scripted
// host of the simulator tests on a virtual clock: the board starts in its boot
// loader, gets the variant's image written into RAM as the boot loader would,
// and starts it at the run address. The behavioural board ignores the image.
#pragma once

#include <cstdint>
#include <string_view>

#include "images/monitor_images.h"
#include "sim/m68k/cpu_monitor.h"
#include "sim/sim_boards.h"
#include "srec/sxfile.h"
#include "tests/sim/sim_host.h"

namespace zz::sim::testing {

inline char ImageOf(int variant) { return FindVariant(variant)->image; }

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

// The board of `variant` of `kind` in its boot loader; `erased`: no old firmware.
inline BoardOptions MonitorBoard(int variant, BoardKind kind, bool erased = false) {
  BoardOptions o = SimBoardOptions(variant, kind);
  o.old_firmware = !erased;
  o.start = StartIn::kBootLoader;
  return o;
}

inline const char* KindName(BoardKind kind) { return kind == BoardKind::kCpu ? "cpu" : "behavioural"; }

class MonitorHost : public SimHost {
 public:
  MonitorHost(int variant, BoardKind kind, bool erased = false) : MonitorHost(MonitorBoard(variant, kind, erased)) {}
  explicit MonitorHost(const BoardOptions& options) : SimHost(options) {
    PokeImage(B(), ImageText(ImageOf(options.variant)));
    B().StartMonitor(FromMicros(Now()));
    Line(9600);
  }
  // The CPU-level board's CPU; nullptr on the behavioural board.
  CpuMonitor68k* Cpu() { return dynamic_cast<CpuMonitor68k*>(B().Current()); }
};

}  // namespace zz::sim::testing
