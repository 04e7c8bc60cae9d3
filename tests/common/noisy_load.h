// SPDX-License-Identifier: GPL-2.0-or-later
// A whole load (connect, monitor download, erase, upload, verify) through the
// loader into the CPU-level board of a variant whose line carries seeded
// noise, on a virtual clock, and what came of it: the outcome, whether the
// flash holds the ROM afterwards, the status texts, the time it took.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "loader/load_session.h"
#include "sim/board.h"
#include "sim/fault_spec.h"
#include "sim/sim_backend.h"
#include "sim/sim_boards.h"
#include "tests/common/seeded_rom.h"
#include "tests/common/sim_load.h"

namespace zz::testing {

// Virtual time that ends every wait once it reaches `limit`: a run that
// would wait past it ends stopped instead of running on without end.
class BoundedVirtualClock final : public Clock {
 public:
  explicit BoundedVirtualClock(Micros limit) : limit_(limit) {}
  Micros Now() const override { return now_.load(); }
  bool SleepUntil(Micros t) override {
    if (StopRequested()) return false;
    Set(std::min(t, limit_));
    return t <= limit_;
  }
  void Spend(Micros us) override { Set(now_.load() + std::max<Micros>(us, 0)); }
  bool IsVirtual() const override { return true; }
  bool StopRequested() const override { return Clock::StopRequested() || now_.load() >= limit_; }
  bool LimitReached() const { return now_.load() >= limit_; }

 private:
  void Set(Micros t) {
    Micros cur = now_.load();
    while (t > cur && !now_.compare_exchange_weak(cur, t)) {
    }
  }
  Micros limit_;
  std::atomic<Micros> now_{0};
};

struct NoisyLoad {
  int variant = 9;
  bool stream = false;
  std::string faults;  // a board fault set (ParseFaultSpec); "" for a clean line
  std::uint32_t rom_base = 0xC10000;
  std::size_t rom_size = 2048;
  Micros limit = 3600 * kMicrosPerSecond;  // virtual time after which the run is stopped
  // As the command line waits (each wait bounded by its work), or as the window.
  WaitBounds wait_bounds = WaitBounds::kByWork;
  PortTrace trace = {};  // every operation on the port as well ({}: none)
  bool compress = false;  // the packed stream (--compress)
};

// Where a load's time went: per stage (from its beginning to the next
// one's), and the sendings of block frames that failed, by what answered
// them (the time from the failed sending to its resend).
struct LoadCosts {
  static constexpr int kStages = static_cast<int>(LoadStage::kEnded) + 1;
  std::array<Micros, kStages> stage{};
  int nak = 0;
  int silent = 0;
  Micros nak_micros = 0;
  Micros silent_micros = 0;
  int early_answers = 0;  // answers dropped as come before their frame was whole
  int stream_failures = 0;  // streamed or packed ranges that ended without the monitor's ACK
  int repairs = 0;          // repair rounds (sectors erased and written again)
};

struct NoisyResult {
  LoadOutcome outcome = LoadOutcome::kRunning;
  bool flash_holds_rom = false;
  bool said_completed = false;  // "Load file completed ..." among the status texts
  bool limit_reached = false;
  std::vector<std::string> texts;
  Micros micros = 0;  // virtual time of the run
  sim::NoiseCounts to_board, to_host;
  LoadRecovery recovery;  // frames resent, sectors repaired
  LoadCosts costs;
  std::vector<std::string> notices;
  std::string packed;  // the packed upload's summary ("" when it did not pack)

  bool Mended() const { return recovery.resent_frames > 0 || recovery.repaired_sectors > 0 || recovery.whole_erases > 0; }

  // "Load file completed ..." or a completed outcome while the flash does not hold the ROM.
  bool FalseSuccess() const { return (said_completed || outcome == LoadOutcome::kCompleted) && !flash_holds_rom; }
  bool CompletedExactly() const { return outcome == LoadOutcome::kCompleted && said_completed && flash_holds_rom; }
  // Ended in a failure with its failure text (the last status text is not the completion's).
  bool FailedHonestly() const {
    return outcome != LoadOutcome::kCompleted && outcome != LoadOutcome::kRunning && !said_completed &&
           !texts.empty() && texts.back() != status::kLoadCompleted;
  }
};

// A ROM file of seeded bytes for many loads; removed with the object.
class NoisyRom {
 public:
  NoisyRom(const NoisyLoad& load, std::uint32_t seed = 0x5EED) {
    static std::atomic<int> counter{0};
    const std::string name = "zz_noisy_rom_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".rom";
    // A packed load gets bytes that pack (else every block would go stored).
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    rom_ = load.compress ? WritePackableRom(path, load.rom_base, load.rom_size, seed)
                         : WriteSeededRom(path, load.rom_base, load.rom_size, seed);
  }
  ~NoisyRom() {
    std::error_code ec;
    std::filesystem::remove(rom_.path, ec);
  }
  NoisyRom(const NoisyRom&) = delete;
  NoisyRom& operator=(const NoisyRom&) = delete;
  const SeededRom& Rom() const { return rom_; }

 private:
  SeededRom rom_;
};

// Runs the load of `rom` as the command-line front end runs it (from several
// threads at once, each load on a board and a clock of its own). A fault set
// that does not parse or apply ends the test program's run with the reason
// in the texts (outcome kRunning).
inline NoisyResult RunNoisyLoad(const NoisyLoad& load, const SeededRom& rom) {
  static std::atomic<int> counter{0};
  NoisyResult r;
  BoundedVirtualClock clock(load.limit);
  auto board = std::make_shared<sim::Board>(sim::SimBoardOptions(load.variant), 0);
  if (!load.faults.empty()) {
    const Expected<sim::FaultSpec> spec = sim::ParseFaultSpec(load.faults);
    const Status applied = spec ? sim::ApplyFaultSpec(*spec, *board) : Status(Unexpected(spec.error()));
    if (!applied) {
      r.texts.push_back("fault set: " + applied.error());
      return r;
    }
  }
  const std::string port = "sim:noisy-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  // The backend registry is not written while runs on other threads open their ports.
  static std::once_flag registered;
  std::call_once(registered, [] { sim::RegisterSimBackend(); });
  sim::AttachBoard(port, board, 0);
  {
    RecordingDisplay display;
    LoadSession session(clock, PortMap{});
    int stage = -1;
    Micros stage_from = 0;
    display.on_stage = [&](LoadStage s) {
      if (stage >= 0) r.costs.stage[static_cast<std::size_t>(stage)] += clock.Now() - stage_from;
      stage = static_cast<int>(s);
      stage_from = clock.Now();
    };
    // The failed sendings of block frames, from the notes the link leaves.
    Micros frame_sent = 0;
    session.SetPortTrace([&](const PortEvent& e) {
      if (load.trace) load.trace(e);
      if (e.kind == PortEvent::Kind::kWrite && e.bytes.size() > 4 && e.bytes[0] == kStx && e.bytes[1] == 0) {
        frame_sent = e.time;
      } else if (e.kind == PortEvent::Kind::kNote && e.text.starts_with("frame sent again")) {
        const bool nak = e.text.ends_with(": NAK");
        (nak ? r.costs.nak : r.costs.silent) += 1;
        (nak ? r.costs.nak_micros : r.costs.silent_micros) += e.time - frame_sent;
      } else if (e.kind == PortEvent::Kind::kNote && e.text.starts_with("answer ")) {
        ++r.costs.early_answers;
      }
    });
    session.SetPortName(port);
    session.NewRun(display);
    session.SetTargetVariant(load.variant);
    session.SetRomFile(rom.path);
    session.SetStream(load.stream);
    session.SetCompress(load.compress);
    session.SetWaitBounds(load.wait_bounds);
    session.SetFindsMonitor(load.wait_bounds == WaitBounds::kByWork);
    session.Run();
    r.outcome = session.Outcome();
    r.texts = display.statuses;
    r.notices = display.notices;
    for (const std::string& n : r.notices) {
      r.costs.stream_failures += n.starts_with("streamed upload of ") || n.starts_with("packed upload of ");
      r.costs.repairs += n.starts_with("verify: ");
    }
    r.recovery = session.Recovery();
    r.packed = session.PackedSummary();
  }
  r.micros = clock.Now();
  r.limit_reached = clock.LimitReached();
  // A page program may still run behind the last answer.
  board->AdvanceTo(sim::FromMicros(clock.Now()) + 100 * sim::kNanosPerMilli);
  const sim::FlashChip& flash = board->Flash();
  const std::uint32_t at = rom.base - board->Spec().flash_base;
  r.flash_holds_rom = at + rom.data.size() <= flash.Size() &&
                      std::equal(rom.data.begin(), rom.data.end(), flash.Array().begin() + at);
  r.said_completed = std::any_of(r.texts.begin(), r.texts.end(), [](const std::string& t) {
    return t.find(status::kLoadCompleted) != std::string::npos;
  });
  r.to_board = board->GetChannel(0).Noise(sim::Dir::kToBoard).Counts();
  r.to_host = board->GetChannel(0).Noise(sim::Dir::kToHost).Counts();
  sim::DetachBoard(port);
  return r;
}

}  // namespace zz::testing
