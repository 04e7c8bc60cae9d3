// SPDX-License-Identifier: GPL-2.0-or-later
// A whole load run (connect, monitor download, erase, upload, restart)
// through the project's loader against a CPU-level S1C33 board, on a
// virtual clock.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "c33/assembler.h"
#include "loader/engine.h"
#include "loader/load_session.h"
#include "sim/board.h"
#include "sim/sim_backend.h"
#include "tests/sim/sim_host.h"
#include "tools/s1c33_image.h"

namespace zz::sim::testing {

namespace fs = std::filesystem;

class RecordingDisplay final : public SilentLoadDisplay {
 public:
  std::vector<std::string> statuses;
  std::vector<std::string> notices;
  std::vector<int> positions;
  bool restart_enabled = false;
  void ShowStatus(const std::string& text) override { statuses.push_back(text); }
  void EnableRestart() override { restart_enabled = true; }
  void Notice(const std::string& text) override { notices.push_back(text); }
  void SetProgressPosition(int position) override { positions.push_back(position); }
};

// The ROM of a load: bytes by address.
using RomBytes = std::map<std::uint32_t, std::uint8_t>;

inline std::string ExampleSource(const std::string& name) {
  std::ifstream in(std::string(ZZ_SOURCE_DIR) + "/examples/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The test firmware of the variant, plus `filler` bytes of seeded data from
// `filler_at` on.
inline RomBytes TestRom(int variant, std::uint32_t filler_at, std::uint32_t filler) {
  RomBytes rom;
  const std::string name = variant == 10 ? "hello_s1c33_v10.s" : "hello_s1c33_v9.s";
  const c33::AsmResult r = c33::Assemble(ExampleSource(name), name);
  for (const c33::Chunk& c : r.chunks) {
    for (std::size_t i = 0; i < c.bytes.size(); ++i) rom[c.address + static_cast<std::uint32_t>(i)] = c.bytes[i];
  }
  std::uint32_t x = 0x2545F491;
  for (std::uint32_t i = 0; i < filler; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    rom[filler_at + i] = static_cast<std::uint8_t>(x);
  }
  return rom;
}

// Writes the ROM as S3 records of up to 32 bytes, one per line.
inline void WriteRom(const RomBytes& rom, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "S0030000FC\n";
  auto it = rom.begin();
  while (it != rom.end()) {
    const std::uint32_t start = it->first;
    std::vector<std::uint8_t> data;
    while (it != rom.end() && it->first == start + data.size() && data.size() < 32) data.push_back((it++)->second);
    out << S3Record(start, data.data(), static_cast<int>(data.size())) << "\n";
  }
  out << "S70500000000FA\n";
}

class LoadOnCpuBoard {
 public:
  // `cpu`: false gives the board with the behavioural monitor (comparisons).
  // `images`: the monitor images the loader holds (unset: the built-in ones).
  explicit LoadOnCpuBoard(int variant, bool cpu = true, ImageLookup images = BuiltInImageLookup())
      : variant_(variant), images_(std::move(images)) {
    BoardOptions o;
    o.variant = variant;
    o.cpu_monitor = cpu;
    board_ = std::make_shared<Board>(o, 0);
    name_ = "sim:cpu-load-" + std::to_string(variant) + "-" + std::to_string(counter_++);
    RegisterSimBackend();
    AttachBoard(name_, board_, 0);
    fs::create_directories(dir_);
  }
  ~LoadOnCpuBoard() {
    DetachBoard(name_);
    fs::remove_all(dir_);
  }

  // Runs the load of `rom`; true when it completed.
  bool Load(const RomBytes& rom) {
    const std::string path = (dir_ / "mx.rom").string();
    WriteRom(rom, path);
    session_ = std::make_unique<LoadSession>(clock_, PortMap(), images_);
    session_->SetPortName(name_);
    session_->NewRun(display_);
    session_->SetTargetVariant(variant_);
    session_->SetRomFile(path);
    session_->SetFlashMapCheck(flash_map_check_);
    session_->SetVerify(verify_);
    session_->SetStream(stream_);
    return session_->Run() == LoadOutcome::kCompleted;
  }
  // Off: the loader sends what its own flash-map check would refuse, so the
  // monitor's refusal shows.
  void SetFlashMapCheck(bool on) { flash_map_check_ = on; }
  void SetVerify(bool on) { verify_ = on; }
  void SetStream(bool on) { stream_ = on; }
  void Restart() { session_->RestartReceiver(); }

  Board& B() {
    board_->AdvanceTo(FromMicros(clock_.Now()));
    return *board_;
  }
  VirtualClock& Clock() { return clock_; }
  RecordingDisplay& Display() { return display_; }
  LoadSession& Run() { return *session_; }
  LoadEngine& Engine() { return session_->Engine(); }

 private:
  static inline int counter_ = 0;
  int variant_;
  ImageLookup images_;
  VirtualClock clock_;
  std::shared_ptr<Board> board_;
  std::string name_;
  fs::path dir_ = fs::temp_directory_path() / ("zz_cpu_load_" + std::to_string(::getpid()) + "_" + std::to_string(counter_));
  RecordingDisplay display_;
  std::unique_ptr<LoadSession> session_;
  bool flash_map_check_ = true;
  bool verify_ = true;
  bool stream_ = false;
};

}  // namespace zz::sim::testing
