// SPDX-License-Identifier: GPL-2.0-or-later
// A whole load run through the loader against a 68k board that runs the
// real monitor image on its emulated CPU, on a virtual clock.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "loader/load_session.h"
#include "srec/sxfile.h"
#include "tests/common/seeded_rom.h"
#include "tests/m68k/monitor_host.h"

namespace zz::sim::testing {

class RecordingDisplay final : public SilentLoadDisplay {
 public:
  void ShowStatus(const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

using Rom = zz::testing::SeededRom;

inline Rom MakeRom(int variant, std::uint32_t base, std::size_t size) {
  const std::string name = "m68k_rom_" + std::to_string(::getpid()) + "_" + std::to_string(variant) + ".rom";
  return zz::testing::WriteSeededRom((std::filesystem::temp_directory_path() / name).string(), base, size,
                                     0x1234u + static_cast<std::uint32_t>(variant));
}

struct LoadResult {
  LoadOutcome outcome = LoadOutcome::kRunning;
  std::vector<std::string> texts;
  Micros virtualMicros = 0;
};

// Connect, download, erase and upload, as the command-line front end runs them.
inline LoadResult RunLoad(Board& board, const std::string& port, int variant, const std::string& romFile) {
  LoadResult result;
  VirtualClock clock;
  RecordingDisplay display;
  LoadSession session(clock, PortMap{});
  session.SetPortName(port);
  session.NewRun(display);
  session.SetTargetVariant(variant);
  session.SetRomFile(romFile);
  session.Run();
  // The last page program may still run behind the final ACK.
  clock.SleepMillis(100);
  board.AdvanceTo(FromMicros(clock.Now()));
  result.outcome = session.Outcome();
  result.texts = display.texts;
  result.virtualMicros = clock.Now();
  return result;
}

}  // namespace zz::sim::testing
